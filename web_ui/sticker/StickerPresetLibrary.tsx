// The wall of photos under the sticker editor: the local preset folder and the service's shared
// library, with attributions, and (for administrators in the creator centre) management.
import { createPortal } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { convertFileSrc, dialog, failureText, invoke, openWithSystem } from '../bridge';
import { bindEscapeKey, ESC_DIALOG } from '../frame/escape';
import { showToast } from '../frame/toast';
import { getLastPickImageDir, rememberPickImageDir } from '../gallery/icon_ops';
import { fetchStickerPresetFile, stickerPresetApi } from '../service/endpoints';
import { shrinkToJpeg, thumbnailOf } from './compose';
import {
  categoryChips,
  countDeletion,
  deletionParts,
  deletionToast,
  fileNameOf,
  folderDeletionArgs,
  hiddenSharedNamesOf,
  localPresets,
  mergePresets,
  presetCategory,
  sharedPresets,
  sourceSiteName,
  uploadableFiles,
  uploadToast,
  type LocalListing,
  type StickerPreset,
} from './preset_logic';

export interface StickerPresetLibraryProps {
  selectedPath: string | null;
  placePhoto: (path: string, dataUrl: string | null, token: number) => void;
  newPhotoToken: () => number;
  latestPhotoToken: () => number;
  clearPhoto: () => void;
  managementOffered: boolean;
  isAdmin: boolean;
  canEditMeta: boolean;
  adminSlot: HTMLElement | null;
  refreshSlot: HTMLElement | null;
  /** Called after each load with a way to get a shared preset's picture by path. */
  onLoaded?: (lookup: (path: string) => Promise<string>) => void;
}

export function openExternalUrl(text: string): void {
  if (!/^https?:\/\//i.test(text)) return;
  void openWithSystem(text).catch(() => {
    try {
      window.open(text, '_blank', 'noopener,noreferrer');
    } catch {
      // nothing more to try
    }
  });
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');

export function StickerPresetLibrary(p: StickerPresetLibraryProps) {
  const [list, setList] = useState<StickerPreset[]>([]);
  const [dir, setDir] = useState<string | null>(null);
  const [deleted, setDeleted] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState('all');
  const [managing, setManaging] = useState(false);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [editing, setEditing] = useState<{ preset: StickerPreset; author: string; source: string } | null>(null);
  const [toDelete, setToDelete] = useState<StickerPreset[] | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [urls, setUrls] = useState<Record<string, string>>({});
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const sources = useRef<{ shared: StickerPreset[]; local: StickerPreset[]; deleted: Set<string> }>({ shared: [], local: [], deleted: new Set() });
  const latestList = useRef<StickerPreset[]>([]);

  const rebuild = () => {
    const merged = mergePresets(sources.current.shared, sources.current.local, sources.current.deleted);
    latestList.current = merged;
    setList(merged);
    setDeleted(new Set(sources.current.deleted));
  };

  const load = (force: boolean) => {
    const local = invoke<LocalListing>('list_sticker_presets')
      .then((l) => {
        if (!alive.current) return;
        setDir(l.dir ?? null);
        sources.current.deleted = hiddenSharedNamesOf(l.meta ?? {});
        sources.current.local = localPresets(l, (f) => convertFileSrc(f));
        rebuild();
      })
      .catch((e) => {
        if (!alive.current) return;
        sources.current.local = [];
        rebuild();
        showToast(failureText(e, '读取预选图片失败'), 'error');
      });
    const shared = stickerPresetApi
      .list(force)
      .then((a) => {
        if (!alive.current) return;
        sources.current.shared = sharedPresets(a?.items ?? []);
        rebuild();
      })
      .catch(() => {
        if (!alive.current) return;
        sources.current.shared = [];
        rebuild();
      });
    void Promise.all([local, shared]).then(() => {
      if (!alive.current) return;
      p.onLoaded?.(async (path) => {
        const preset = latestList.current.find((x) => x.path === path);
        return preset?.fileKey ? fetchStickerPresetFile(preset.fileKey) : '';
      });
    });
  };
  useEffect(() => load(false), []);

  const shown = filter === 'all' ? list : list.filter((x) => presetCategory(x.name) === filter);
  const chips = categoryChips(list);
  const metaEditable = p.canEditMeta;

  const place = async (preset: StickerPreset) => {
    const token = p.newPhotoToken();
    if (preset.origin === 'shared' && preset.fileKey) {
      const url = await fetchStickerPresetFile(preset.fileKey);
      if (token !== p.latestPhotoToken()) return; // a newer click took over
      if (!url) {
        showToast('共享图片加载失败', 'error');
        return;
      }
      p.placePhoto(preset.path, url, token);
      return;
    }
    p.placePhoto(preset.path, null, token);
  };

  const toggle = (path: string) =>
    setSelection((s) => {
      const n = new Set(s);
      if (n.has(path)) n.delete(path);
      else n.add(path);
      return n;
    });

  // ---- attribution ----
  const saveMeta = async () => {
    if (!editing) return;
    const author = editing.author.trim();
    const source = editing.source.trim();
    try {
      if (editing.preset.origin === 'shared') {
        await stickerPresetApi.saveMeta(editing.preset.serverId ?? '', author, source);
        stickerPresetApi.clearCache();
      } else {
        await invoke('save_sticker_preset_meta', { fileName: editing.preset.name, author, source });
      }
      load(true);
      setEditing(null);
      showToast('署名已保存', 'success');
    } catch (e) {
      const m = messageOf(e);
      showToast(m ? `保存署名失败：${m}` : '保存署名失败', 'error');
    }
  };

  // ---- deletion ----
  const runDelete = async () => {
    if (deleting || !toDelete || toDelete.length === 0) return;
    setDeleting(true);
    try {
      const parts = deletionParts(toDelete);
      const [sharedAnswer, localAnswer] = await Promise.all([
        parts.shared.length
          ? stickerPresetApi.remove(parts.shared.map((x) => x.serverId!)).catch((e) => (e instanceof Error ? e : new Error(String(e))))
          : Promise.resolve({ deleted: [], failed: [] }),
        parts.local.length || parts.shared.length
          ? invoke<{ deleted: string[]; failed: unknown[]; sharedDeleted?: string[] }>('delete_sticker_presets', folderDeletionArgs(parts)).catch(
              (e) => new Error(failureText(e, '删除失败')),
            )
          : Promise.resolve({ deleted: [], failed: [] }),
      ]);
      const outcome = countDeletion(parts, sharedAnswer, localAnswer);
      if (p.selectedPath && outcome.done.has(p.selectedPath)) p.clearPhoto();
      stickerPresetApi.clearCache();
      load(true);
      setSelection(new Set());
      setToDelete(null);
      const t = deletionToast(outcome.done.size, outcome.failures);
      showToast(t.text, t.type);
    } catch (e) {
      const m = messageOf(e);
      showToast(m ? `删除失败：${m}` : '删除失败', 'error');
    } finally {
      setDeleting(false);
    }
  };

  // ---- administrator actions ----
  const uploadShared = async () => {
    if (uploading) return;
    try {
      const answer = await dialog.open({
        multiple: true,
        defaultPath: getLastPickImageDir(),
        filters: [{ name: '图片文件', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] }],
        title: '选择图片上传到共享图库（可多选）',
      });
      const paths = dialog.selectedPaths(answer);
      if (paths.length === 0) return;
      const { keep, skipped } = uploadableFiles(paths, deleted);
      rememberPickImageDir(paths[0]);
      if (keep.length === 0) {
        showToast('所选图片都已删除过，未重复上传', 'error');
        return;
      }
      setUploading(true);
      let ok = 0;
      let failed = 0;
      let lastError = '';
      for (const path of keep) {
        try {
          const data = await invoke<string>('read_image_data_url', { path });
          const jpeg = await shrinkToJpeg(data);
          await stickerPresetApi.upload(fileNameOf(path) || '共享素材', jpeg);
          ok++;
        } catch (e) {
          failed++;
          lastError = messageOf(e) || '未知错误';
        }
      }
      stickerPresetApi.clearCache();
      load(true);
      const t = uploadToast(ok, skipped, failed, lastError);
      showToast(t.text, t.type);
    } catch (e) {
      const m = messageOf(e);
      showToast(m ? `选择图片失败：${m}` : '选择图片失败', 'error');
    } finally {
      if (alive.current) setUploading(false);
    }
  };

  const openFolder = async () => {
    try {
      let path = dir;
      if (!path) {
        path = (await invoke<LocalListing>('list_sticker_presets')).dir;
        setDir(path);
      }
      await invoke('reveal_path', { path });
    } catch (e) {
      showToast(failureText(e, '打开文件夹失败'), 'error');
    }
  };

  const refreshButton = (
    <button type="button" class="sticker-icon-btn" data-action="preset-refresh" title="刷新列表（含服务器共享图库）" onClick={() => load(true)}>
      ⟳
    </button>
  );
  const adminActions = p.managementOffered && (
    <span class="sticker-group">
      {p.isAdmin && (
        <>
          <button
            type="button"
            class="sticker-btn"
            data-action="preset-upload-shared"
            disabled={uploading}
            title="上传的图片进入服务器共享图库，所有电脑都会显示，并带上署名"
            onClick={() => void uploadShared()}
          >
            {uploading ? '上传中…' : '上传共享图'}
          </button>
          <button type="button" class="sticker-btn" data-action="preset-open-folder" title={dir ?? '打开预选图文件夹'} onClick={() => void openFolder()}>
            打开预选图文件夹
          </button>
        </>
      )}
      {list.length > 0 && (
        <button
          type="button"
          class={`sticker-btn ${managing ? 'is-on' : ''}`}
          data-action="preset-manage"
          onClick={() => {
            setManaging((m) => !m);
            setSelection(new Set());
          }}
        >
          {managing ? '完成' : '管理'}
        </button>
      )}
    </span>
  );

  const allSelected = shown.length > 0 && shown.every((x) => selection.has(x.path));
  const selectedShown = shown.filter((x) => selection.has(x.path));

  return (
    <div class="preset-library" data-preset-library="true">
      {p.refreshSlot && createPortal(refreshButton, p.refreshSlot)}
      {p.adminSlot && adminActions && createPortal(adminActions, p.adminSlot)}
      {chips.length > 0 && (
        <div class="preset-chips">
          {chips.map((c) => (
            <button
              key={c.key}
              type="button"
              class={`preset-chip ${filter === c.key ? 'is-current' : ''}`}
              data-chip={c.key}
              onClick={() => {
                setFilter(c.key);
                setSelection(new Set());
              }}
            >
              {c.label} {c.count}
            </button>
          ))}
        </div>
      )}
      {shown.length === 0 ? (
        <div class="preset-empty">
          <div class="preset-empty-glyph">🖼</div>
          <div class="preset-empty-title">还没有预选图片</div>
          <p class="preset-empty-help">
            管理员可以用「上传共享图」把图片放进服务器共享图库；也可以把可自由使用的照片放进本地预选图文件夹；「上传本地图片」可直接使用任意本地图片，效果会在右侧替换预览里实时显示。
          </p>
        </div>
      ) : (
        <div class="preset-wall">
          {shown.map((preset) => {
            const placed = preset.path === p.selectedPath;
            const selected = selection.has(preset.path);
            const hasAttribution = !!(preset.author || preset.source);
            return (
              <div
                key={preset.path}
                role="button"
                tabIndex={0}
                class={`preset-card ${placed && !managing ? 'is-placed' : ''} ${managing && selected ? 'is-selected' : ''}`}
                title={preset.name}
                data-preset={preset.name}
                data-origin={preset.origin}
                onClick={() => (managing ? toggle(preset.path) : void place(preset))}
              >
                <PresetThumbnail
                  preset={preset}
                  url={preset.url || urls[preset.path] || ''}
                  placed={placed}
                  onUrl={(u) => setUrls((m) => ({ ...m, [preset.path]: u }))}
                />
                {placed && !managing && <span class="preset-placed-badge">✓</span>}
                {managing && (
                  <>
                    <input
                      type="checkbox"
                      class="preset-check"
                      checked={selected}
                      title={selected ? '取消勾选' : '勾选此图'}
                      onClick={(e) => {
                        e.stopPropagation();
                        toggle(preset.path);
                      }}
                    />
                    <button
                      type="button"
                      class="preset-delete-one"
                      title="删除这张图片"
                      data-action="preset-delete-one"
                      onClick={(e) => {
                        e.stopPropagation();
                        setToDelete([preset]);
                      }}
                    >
                      ✕
                    </button>
                  </>
                )}
                <div class="preset-attribution" title={metaEditable ? '悬停查看署名，点 ✎ 编辑' : '作者/来源署名'} onClick={(e) => e.stopPropagation()}>
                  {hasAttribution ? (
                    <>
                      {preset.author && <span class="preset-author">{preset.author}</span>}
                      {preset.source && (
                        <a
                          class="preset-source"
                          href="#"
                          title={`打开来源网站：${preset.source}`}
                          onClick={(e) => {
                            e.preventDefault();
                            openExternalUrl(preset.source);
                          }}
                        >
                          {sourceSiteName(preset.source)} ↗
                        </a>
                      )}
                      {metaEditable && (
                        <button type="button" class="preset-edit" title="编辑作者/来源署名" onClick={() => setEditing({ preset, author: preset.author, source: preset.source })}>
                          ✎
                        </button>
                      )}
                    </>
                  ) : metaEditable ? (
                    <button type="button" class="preset-edit-wide" onClick={() => setEditing({ preset, author: '', source: '' })}>
                      ✎ 点击标注作者/来源
                    </button>
                  ) : (
                    <span>未标注作者/来源</span>
                  )}
                </div>
              </div>
            );
          })}
        </div>
      )}
      {managing && shown.length > 0 && (
        <div class="preset-manage-bar">
          <button type="button" class="sticker-btn" onClick={() => setSelection(allSelected ? new Set() : new Set(shown.map((x) => x.path)))}>
            {allSelected ? '取消全选' : '全选'}
          </button>
          <span>
            已选 {selection.size} 张{filter !== 'all' ? `（当前分类 ${selectedShown.length} 张）` : ''}
          </span>
          <button type="button" class="sticker-btn danger" disabled={selectedShown.length === 0} data-action="preset-delete-selected" onClick={() => setToDelete(selectedShown)}>
            删除选中
          </button>
        </div>
      )}
      {editing && (
        <AttributionDialog
          editing={editing}
          onChange={(f) => setEditing((e) => (e ? { ...e, ...f } : e))}
          onCancel={() => setEditing(null)}
          onSave={() => void saveMeta()}
        />
      )}
      {toDelete && (
        <PresetDeleteDialog presets={toDelete} deleting={deleting} onCancel={() => !deleting && setToDelete(null)} onConfirm={() => void runDelete()} />
      )}
    </div>
  );
}

function PresetThumbnail({ preset, url, placed, onUrl }: { preset: StickerPreset; url: string; placed: boolean; onUrl: (u: string) => void }) {
  const box = useRef<HTMLDivElement | null>(null);
  const [missing, setMissing] = useState(false);
  useEffect(() => {
    if (url || !preset.fileKey || preset.origin !== 'shared') return;
    let live = true;
    const fetchIt = () =>
      void fetchStickerPresetFile(preset.fileKey!)
        .then((u) => (u ? thumbnailOf(preset.fileKey!, u, 340) : ''))
        .then((u) => {
          if (!live) return;
          if (u) onUrl(u);
          else setMissing(true);
        });
    if (typeof IntersectionObserver === 'undefined' || !box.current) {
      fetchIt();
      return () => {
        live = false;
      };
    }
    const io = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          io.disconnect();
          fetchIt();
        }
      },
      { rootMargin: '240px' },
    );
    io.observe(box.current);
    return () => {
      live = false;
      io.disconnect();
    };
  }, [preset.path, url]);
  if (url)
    return <img class="preset-img" src={url} alt={preset.name} draggable={false} loading="lazy" decoding="async" style={{ opacity: placed ? 1 : 0.92 }} />;
  return (
    <div ref={box} class="preset-loading">
      {missing ? '图片暂不可用' : '加载中…'}
    </div>
  );
}

function AttributionDialog(p: {
  editing: { preset: StickerPreset; author: string; source: string };
  onChange: (f: { author?: string; source?: string }) => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  bindEscapeKey(p.onCancel, { priority: ESC_DIALOG });
  const { preset } = p.editing;
  return (
    <div class="sticker-modal-backdrop" data-esc-overlay="true" onClick={(e) => e.target === e.currentTarget && p.onCancel()}>
      <div class="sticker-modal" data-dialog="preset-attribution">
        <h3>标注图片署名</h3>
        <div class="preset-meta-name">
          <span title={preset.name}>{preset.name}</span>
          <span class="preset-badge">{preset.origin === 'shared' ? '服务器共享图库' : '仅本机'}</span>
        </div>
        <label class="sticker-field">
          照片作者
          <input autoFocus value={p.editing.author} placeholder="例：@photographer" onInput={(e) => p.onChange({ author: (e.target as HTMLInputElement).value })} />
        </label>
        <label class="sticker-field">
          来源网站
          <input
            value={p.editing.source}
            placeholder="例：Unsplash"
            onInput={(e) => p.onChange({ source: (e.target as HTMLInputElement).value })}
            onKeyDown={(e) => e.key === 'Enter' && p.onSave()}
          />
        </label>
        <div class="sticker-modal-actions">
          <button type="button" class="sticker-btn" onClick={p.onCancel}>
            取消
          </button>
          <button type="button" class="sticker-btn primary" data-action="preset-meta-save" onClick={p.onSave}>
            保存
          </button>
        </div>
      </div>
    </div>
  );
}

function PresetDeleteDialog(p: { presets: StickerPreset[]; deleting: boolean; onCancel: () => void; onConfirm: () => void }) {
  bindEscapeKey(p.onCancel, { priority: ESC_DIALOG });
  const anyShared = p.presets.some((x) => x.origin === 'shared');
  return (
    <div class="sticker-modal-backdrop" data-esc-overlay="true" onClick={(e) => e.target === e.currentTarget && p.onCancel()}>
      <div class="sticker-modal" data-dialog="preset-delete">
        <h3>删除图片</h3>
        <p>
          确定删除这 {p.presets.length} 张图片吗？
          <span class="sticker-danger-text">
            删除后无法恢复，也不会再重新出现。{anyShared ? ' 其中共享图会从服务器移除，所有电脑都不再显示。' : ''}
          </span>
        </p>
        <div class="preset-delete-list">
          {p.presets.map((x) => (
            <div key={x.path}>
              · {x.name}（{x.origin === 'shared' ? '共享图库，所有电脑同步删除' : '仅本机'}）
            </div>
          ))}
        </div>
        <div class="sticker-modal-actions">
          <button type="button" class="sticker-btn" disabled={p.deleting} onClick={p.onCancel}>
            取消
          </button>
          <button type="button" class="sticker-btn danger" data-action="preset-delete-confirm" onClick={p.onConfirm}>
            {p.deleting ? '删除中…' : '确认删除'}
          </button>
        </div>
      </div>
    </div>
  );
}
