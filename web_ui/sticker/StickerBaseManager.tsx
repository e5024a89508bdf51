// The creator centre's library of sticker bases kept by the web service: batch add (each picture
// made a 512 x 512 PNG in the page), labels, the default base, deletion.
import { useEffect, useRef, useState } from 'preact/hooks';
import { dialog, failureText, invoke } from '../bridge';
import { RetryNotice } from '../frame/RetryNotice';
import { showToast } from '../frame/toast';
import { getLastPickImageDir, rememberPickImageDir } from '../gallery/icon_ops';
import { blobToDataUrl } from '../service/client';
import { stickerBaseApi, type StickerBaseItem } from '../service/endpoints';
import { normaliseBaseImage, thumbnailOf } from './compose';
import { fileNameOf } from './preset_logic';
import './sticker.css';

export const MAX_BASES_PER_UPLOAD = 50;

/** A file name without its last extension. */
export function baseNameOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function isBasePicture(file: { name: string; type: string }): boolean {
  return file.type.startsWith('image/') || /\.(png|jpe?g|webp|bmp)$/i.test(file.name);
}

export function deletionToastText(answer: { deleted?: unknown[]; failed?: unknown[] }): { text: string; type: 'success' | 'error' } {
  const d = (answer.deleted ?? []).length;
  const f = (answer.failed ?? []).length;
  return f ? { text: `已删除 ${d} 张底图，${f} 张失败`, type: 'error' } : { text: `已删除 ${d} 张底图`, type: 'success' };
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');

export function StickerBaseManager() {
  const [list, setList] = useState<StickerBaseItem[]>([]);
  const [pictures, setPictures] = useState<Record<string, string>>({});
  const [loading, setLoading] = useState(true);
  // The service's failure to give the list: shown instead of an empty library.
  const [failure, setFailure] = useState('');
  const [busy, setBusy] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [editing, setEditing] = useState<{ id: string; name: string; style: string; color: string } | null>(null);
  const busyRef = useRef(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const load = async () => {
    setLoading(true);
    let items: StickerBaseItem[] = [];
    try {
      items = (await stickerBaseApi.list())?.items ?? [];
    } catch (e) {
      if (!alive.current) return;
      setFailure(failureText(e, '读取底图失败'));
      setLoading(false);
      return;
    }
    if (!alive.current) return;
    setFailure('');
    setList(items);
    setSelection(new Set());
    setLoading(false);
    for (const b of items) {
      void stickerBaseApi
        .fileUrl(b.fileKey)
        .then((url) => (url ? thumbnailOf(b.fileKey, url, 320) : ''))
        .then((url) => {
          if (alive.current && url) setPictures((m) => ({ ...m, [b.fileKey]: url }));
        });
    }
  };
  useEffect(() => void load(), []);

  const run = async (work: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const add = async (pictures: Array<{ name: string; dataUrl: string }>) => {
    if (busyRef.current || pictures.length === 0) return;
    if (pictures.length > MAX_BASES_PER_UPLOAD) {
      showToast('一次最多上传 50 张', 'error');
      return;
    }
    await run(async () => {
      try {
        const images = [];
        for (const p of pictures) images.push({ name: baseNameOf(p.name), dataUrl: await normaliseBaseImage(p.dataUrl) });
        const answer = await stickerBaseApi.upload(images);
        showToast(`已添加 ${(answer?.items ?? []).length} 张底图`, 'success');
        void load();
      } catch (e) {
        const m = messageOf(e);
        showToast(m ? `添加失败：${m}` : '添加底图失败', 'error');
      }
    });
  };

  const choose = async () => {
    if (busyRef.current) return;
    try {
      const answer = await dialog.open({
        multiple: true,
        defaultPath: getLastPickImageDir(),
        filters: [{ name: '底图图片', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] }],
        title: '选择底图图片（可多选）',
      });
      const paths = dialog.selectedPaths(answer);
      if (paths.length === 0) return;
      rememberPickImageDir(paths[0]);
      const read = [];
      for (const p of paths) read.push({ name: fileNameOf(p) || '底图', dataUrl: await invoke<string>('read_image_data_url', { path: p }) });
      await add(read);
    } catch (e) {
      const m = failureText(e, '');
      showToast(m ? `读取失败：${m}` : '读取图片失败', 'error');
    }
  };

  const drop = async (e: DragEvent) => {
    e.preventDefault();
    setDragOver(false);
    if (busyRef.current) return;
    const files = [...(e.dataTransfer?.files ?? [])].filter(isBasePicture);
    if (files.length === 0) {
      showToast('只支持图片文件（PNG / JPG / WebP / BMP）', 'error');
      return;
    }
    try {
      const read = [];
      for (const f of files) {
        try {
          read.push({ name: f.name, dataUrl: await blobToDataUrl(f) });
        } catch {
          throw new Error('读取图片失败');
        }
      }
      await add(read);
    } catch (err) {
      showToast(messageOf(err) || '读取图片失败', 'error');
    }
  };

  const remove = (ids: string[]) =>
    ids.length === 0
      ? Promise.resolve()
      : run(async () => {
          try {
            const t = deletionToastText(await stickerBaseApi.remove(ids));
            showToast(t.text, t.type);
            void load();
          } catch (e) {
            showToast(messageOf(e) || '删除失败', 'error');
          }
        });

  const makeDefault = (id: string) =>
    run(async () => {
      try {
        await stickerBaseApi.setDefault(id);
        showToast('已设为默认底图', 'success');
        void load();
      } catch (e) {
        showToast(messageOf(e) || '设置默认失败', 'error');
      }
    });

  const saveEdit = () =>
    editing &&
    run(async () => {
      try {
        await stickerBaseApi.update(editing.id, { name: editing.name, style: editing.style, color: editing.color });
        showToast('底图信息已保存', 'success');
        setEditing(null);
        void load();
      } catch (e) {
        showToast(messageOf(e) || '保存失败', 'error');
      }
    });

  const allSelected = list.length > 0 && list.every((b) => selection.has(b.id));
  const toggle = (id: string) =>
    setSelection((s) => {
      const n = new Set(s);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });

  return (
    <div class="base-manager" data-view="sticker-bases">
      <div class="base-head">
        <div>
          <h3 class="base-title">
            底图管理器 {!failure && !loading && <small>· {list.length} 张</small>}
          </h3>
          <p class="base-sub">可以上传多张不同风格、不同颜色的底图，用户在贴图编辑器里切换使用；每张都会转换成 512 x 512 的 PNG。</p>
        </div>
        <div class="base-actions">
          <button type="button" class="sticker-btn primary" data-action="base-add" disabled={busy} onClick={() => void choose()}>
            {busy ? '处理中…' : '添加底图（可多选）'}
          </button>
          <button type="button" class="sticker-btn danger" data-action="base-delete-selected" disabled={busy || selection.size === 0} onClick={() => void remove([...selection])}>
            删除选中{selection.size ? `（${selection.size}）` : ''}
          </button>
        </div>
      </div>
      <div
        class={`base-drop ${dragOver ? 'is-over' : ''}`}
        data-drop="bases"
        onClick={() => void choose()}
        onDragOver={(e) => {
          e.preventDefault();
          setDragOver(true);
        }}
        onDragLeave={() => setDragOver(false)}
        onDrop={(e) => void drop(e)}
      >
        把图片拖到这里批量上传，或点击选择（PNG / JPG / WebP / BMP）
      </div>
      <label class="base-select-all">
        <input type="checkbox" checked={allSelected} onChange={() => setSelection(allSelected ? new Set() : new Set(list.map((b) => b.id)))} />
        全选{selection.size ? ` 已选 ${selection.size} 张` : ''}
      </label>
      {failure ? (
        <RetryNotice text={failure} onRetry={load} action="bases-retry" />
      ) : loading ? (
        <div class="sticker-muted base-note">加载中…</div>
      ) : list.length === 0 ? (
        <div class="sticker-muted base-note">底图库还是空的，点上方「添加底图」或把图片拖进来。</div>
      ) : (
        <div class="base-grid">
          {list.map((b) => {
            const pic = pictures[b.fileKey];
            return (
              <div key={b.id} class={`base-card ${selection.has(b.id) ? 'is-selected' : ''}`} data-base-card={b.id} data-base-name={b.name}>
                <div class="base-picture">
                  {pic ? <img src={pic} alt={b.name} draggable={false} decoding="async" /> : <span class="sticker-muted">加载中…</span>}
                  <input type="checkbox" class="base-check" checked={selection.has(b.id)} onChange={() => toggle(b.id)} />
                  {b.isDefault && <span class="base-default">默认</span>}
                </div>
                <div class="base-name" title={b.name}>
                  {b.name}
                </div>
                <div class="base-tags">
                  {b.style && <span class="base-tag">{b.style}</span>}
                  {b.color && <span class="base-tag">{b.color}</span>}
                </div>
                <div class="base-card-actions">
                  <button type="button" class="sticker-btn" data-action="base-edit" onClick={() => setEditing({ id: b.id, name: b.name, style: b.style ?? '', color: b.color ?? '' })}>
                    编辑
                  </button>
                  {!b.isDefault && (
                    <button type="button" class="sticker-btn" data-action="base-default" disabled={busy} onClick={() => void makeDefault(b.id)}>
                      设为默认
                    </button>
                  )}
                  <button type="button" class="sticker-btn danger" data-action="base-delete" onClick={() => void remove([b.id])}>
                    删
                  </button>
                </div>
              </div>
            );
          })}
        </div>
      )}
      {editing && (
        <div class="sticker-modal-backdrop" data-esc-overlay="true" onClick={(e) => e.target === e.currentTarget && setEditing(null)}>
          <div class="sticker-modal" data-dialog="base-edit">
            <h3>编辑底图信息</h3>
            <label class="sticker-field">
              名称
              <input maxLength={60} value={editing.name} data-field="base-name" onInput={(e) => setEditing({ ...editing, name: (e.target as HTMLInputElement).value })} />
            </label>
            <label class="sticker-field">
              样式标签（如：卡通 / 简约 / 国风）
              <input maxLength={60} placeholder="可留空" value={editing.style} data-field="base-style" onInput={(e) => setEditing({ ...editing, style: (e.target as HTMLInputElement).value })} />
            </label>
            <label class="sticker-field">
              颜色标签（如：红色 / 蓝色 / 深色）
              <input maxLength={60} placeholder="可留空" value={editing.color} data-field="base-color" onInput={(e) => setEditing({ ...editing, color: (e.target as HTMLInputElement).value })} />
            </label>
            <div class="sticker-modal-actions">
              <button type="button" class="sticker-btn" onClick={() => setEditing(null)}>
                取消
              </button>
              <button type="button" class="sticker-btn primary" data-action="base-edit-save" disabled={busy} onClick={() => void saveEdit()}>
                保存
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
