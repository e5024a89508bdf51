// The cursor workshop: five role cards, saving them as a scheme the program renders into
// cursor files, and the saved schemes to apply, rename, reorder and delete.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { bindEscapeKey, ESC_PAGE } from '../frame/escape';
import { showToast } from '../frame/toast';
import { errorText } from '../tool_queue/queue';
import { CursorRoleCard, initialRoleDraft, type RoleDraft } from './RoleEditor';
import {
  applyStoredScheme,
  clearActiveSchemeId,
  cursorRoles,
  deleteCursorScheme,
  loadCursorSchemes,
  readActiveSchemeId,
  reapplyActiveScheme,
  recoverSchemesFromDisk,
  renameCursorScheme,
  reorderCursorSchemes,
  upsertCursorScheme,
  writeActiveSchemeId,
  type CursorAsset,
  type CursorRoleSettings,
  type RenderResult,
  type StoredCursorScheme,
} from './store';
import { loadImage } from './tint_preview';
import './cursors.css';

type Drafts = Record<string, RoleDraft>;

/** A 64 x 64 cover of a role's first frame, turned as the cursor will be (no tint). */
export async function drawSchemeCover(frames: readonly string[], rotation: number): Promise<string> {
  if (!frames.length) return '';
  try {
    const img = await loadImage(frames[0]!);
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 64;
    const ctx = canvas.getContext('2d');
    if (!ctx) return '';
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    const scale = Math.min(64 / (img.naturalWidth || 1), 64 / (img.naturalHeight || 1));
    const w = img.naturalWidth * scale;
    const h = img.naturalHeight * scale;
    ctx.translate(32, 32);
    if (rotation) ctx.rotate((rotation * Math.PI) / 180);
    ctx.drawImage(img, -w / 2, -h / 2, w, h);
    return canvas.toDataURL('image/png');
  } catch {
    return '';
  }
}

export function workshopAssets(drafts: Drafts): CursorAsset[] {
  return cursorRoles
    .filter((m) => drafts[m.role]!.frames.length > 0)
    .map((m) => {
      const d = drafts[m.role]!;
      return { role: m.role, hotspot: d.hotspot, frame_ms: d.frameMs, rotation: d.rotation, tint: d.tint, frames: d.frames.map((f) => f.base64) };
    });
}

export async function buildWorkshopScheme(drafts: Drafts): Promise<{ built: RenderResult; savedRoles: Record<string, CursorRoleSettings>; cover: string }> {
  const assets = workshopAssets(drafts);
  const built = await invoke<RenderResult>('render_cursor', { req: { assets } });
  const savedRoles: Record<string, CursorRoleSettings> = {};
  for (const a of assets) savedRoles[a.role] = { hotspot: a.hotspot, frameMs: a.frame_ms, rotation: a.rotation, tint: a.tint };
  const coverRole = assets.find((a) => a.role === 'arrow') ?? assets[0];
  const cover = coverRole ? await drawSchemeCover(drafts[coverRole.role]!.frames.map((f) => f.dataUrl), coverRole.rotation) : '';
  return { built, savedRoles, cover };
}

const failure = (e: unknown) => errorText(e, '未知错误');

export function CursorWorkshop() {
  const [drafts, setDrafts] = useState<Drafts>(() => Object.fromEntries(cursorRoles.map((m) => [m.role, initialRoleDraft(m)])));
  const [saving, setSaving] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [reapplying, setReapplying] = useState(false);
  const [currentName, setCurrentName] = useState('读取中…');
  const [lastDir, setLastDir] = useState('');
  const [list, setList] = useState<StoredCursorScheme[]>(() => loadCursorSchemes());
  const [activeId, setActiveId] = useState(() => readActiveSchemeId());
  const [dragId, setDragId] = useState<string | null>(null);
  const [overId, setOverId] = useState<string | null>(null);
  const [editId, setEditId] = useState<string | null>(null);
  const [editText, setEditText] = useState('');
  const skipBlur = useRef(false);
  const draftsRef = useRef(drafts);
  draftsRef.current = drafts;

  const reread = () => {
    setList(loadCursorSchemes());
    setActiveId(readActiveSchemeId());
  };

  useEffect(() => {
    let open = true;
    void invoke<{ active?: string }>('get_cursor_status').then(
      // No scheme name in the registry: Windows' own cursors.
      (s) => open && typeof s?.active === 'string' && setCurrentName(s.active || 'Windows 默认'),
      () => {},
    );
    const before = loadCursorSchemes().length;
    recoverSchemesFromDisk().then(
      (next) => {
        if (!open) return;
        setList(next);
        if (next.length > before) showToast(`已从磁盘恢复 ${next.length - before} 套旧指针方案`, 'success');
      },
      (e) => open && showToast(`旧方案恢复失败：${failure(e)}`, 'error'),
    );
    return () => void (open = false);
  }, []);

  const filled = cursorRoles.some((m) => drafts[m.role]!.frames.length > 0);

  const save = async () => {
    if (!cursorRoles.some((m) => draftsRef.current[m.role]!.frames.length > 0)) {
      showToast('请先拖入至少一个指针素材', 'error');
      return;
    }
    setSaving(true);
    try {
      const { built, savedRoles, cover } = await buildWorkshopScheme(draftsRef.current);
      const now = Date.now();
      upsertCursorScheme({
        id: `sch_${now}`,
        name: `我的指针方案 ${loadCursorSchemes().length + 1}`,
        cover,
        createdAt: now,
        roles: savedRoles,
        paths: built.paths,
        dir: built.dir,
      });
      reread();
      setLastDir(built.dir);
      showToast('方案已保存并发布，可在首页「鼠标指针」里一键应用', 'success');
    } catch (e) {
      showToast(`保存失败: ${failure(e)}`, 'error');
    } finally {
      setSaving(false);
    }
  };

  const apply = async (r: StoredCursorScheme) => {
    try {
      const answer = await applyStoredScheme(r);
      setCurrentName(r.name || 'Brindlecove');
      writeActiveSchemeId(r.id);
      reread();
      showToast(`已应用：${answer}`, 'success');
    } catch (e) {
      showToast(`应用失败: ${failure(e)}`, 'error');
    }
  };

  const reapply = async () => {
    if (reapplying) return;
    setReapplying(true);
    try {
      const msg = await reapplyActiveScheme();
      const stored = loadCursorSchemes();
      setList(stored);
      const id = readActiveSchemeId();
      setActiveId(id);
      setCurrentName(stored.find((r) => r.id === id)?.name || 'Brindlecove');
      showToast(msg, 'success');
    } catch (e) {
      showToast(`重新应用失败: ${failure(e)}`, 'error');
    } finally {
      setReapplying(false);
    }
  };

  const restore = async () => {
    setRestoring(true);
    try {
      const answer = await invoke<string>('restore_default_cursors');
      setCurrentName('Windows 默认');
      clearActiveSchemeId();
      setActiveId('');
      showToast(String(answer), 'success');
    } catch (e) {
      showToast(`恢复失败: ${failure(e)}`, 'error');
    } finally {
      setRestoring(false);
    }
  };

  const remove = (id: string) => {
    try {
      deleteCursorScheme(id);
      reread();
      showToast('已删除方案', 'info');
    } catch (e) {
      showToast(failure(e), 'error');
    }
  };

  const commitRename = () => {
    const id = editId;
    if (!id) return;
    setEditId(null);
    const text = editText.trim();
    if (!text) return;
    try {
      setList(renameCursorScheme(id, text));
      showToast('名称已修改', 'success');
    } catch (e) {
      showToast(`改名失败：${failure(e)}`, 'error');
    }
  };

  const dropOn = (targetId: string) => {
    const from = dragId;
    setDragId(null);
    setOverId(null);
    if (!from || from === targetId) return;
    const ids = list.map((r) => r.id);
    const target = ids.indexOf(targetId);
    const without = ids.filter((i) => i !== from);
    without.splice(target, 0, from);
    try {
      setList(reorderCursorSchemes(without));
    } catch (e) {
      showToast(`排序保存失败：${failure(e)}`, 'error');
    }
  };

  return (
    <div class="cw" data-view-part="cursor-workshop">
      <div class="cw-top">
        <div>
          <h2 class="cw-title">指针工坊</h2>
          <p class="cw-sub">拖入图片，点一下画面定热点，一键换成桌面鼠标指针。建议 256×256 透明底 PNG。</p>
        </div>
        <span class="cw-badge" data-current-scheme="true">
          当前方案：{currentName}
        </span>
      </div>
      <div class="cw-help">
        红色十字是<b>热点</b>——指针真正"点到"的位置。箭头类放在箭尖，I 形/转圈放在中心； 动效角色（忙 / 后台运行）可以一次拖入多张图片，或用一张 GIF。 拖入后按住图案<b>中心的圆形把手</b>左右拖动即可旋转（5° 步进），双击把手归零；贴近系统默认箭头约 <b>-45°</b>。
      </div>
      <div class="cw-roles">
        {cursorRoles.map((m) => (
          <CursorRoleCard key={m.role} meta={m} state={drafts[m.role]!} onChange={(next) => setDrafts((d) => ({ ...d, [m.role]: next }))} />
        ))}
      </div>
      <div class="cw-actions">
        <button type="button" class="cw-btn cw-primary" data-action="save-scheme" disabled={!filled || saving} onClick={() => void save()}>
          {saving ? '正在保存…' : '保存方案并发布'}
        </button>
        <button type="button" class="cw-btn" data-action="restore-default" disabled={restoring} onClick={() => void restore()}>
          {restoring ? '恢复中…' : '恢复默认指针'}
        </button>
        {activeId && (
          <button type="button" class="cw-btn" data-action="reapply" disabled={reapplying} onClick={() => void reapply()}>
            {reapplying ? '补回中…' : '被重置？重新应用'}
          </button>
        )}
        <span class="cw-hint">未拖入的角色自动沿用 Windows 默认指针</span>
      </div>
      {list.length > 0 && (
        <>
          <div class="cw-saved-head">
            <h3 class="cw-saved-title">已保存的指针方案</h3>
            <span class="cw-hint">拖动卡片调整顺序，点名称可改名</span>
          </div>
          <div class="cw-saved">
            {list.map((r) => (
              <div
                key={r.id}
                class={'cw-card' + (dragId === r.id ? ' is-dragging' : '') + (overId === r.id && dragId !== r.id ? ' is-target' : '') + (activeId === r.id ? ' is-active' : '')}
                draggable={editId !== r.id}
                title="拖动调整顺序"
                data-scheme-id={r.id}
                onDragStart={(e) => {
                  setDragId(r.id);
                  e.dataTransfer?.setData('text/plain', r.id);
                  if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
                }}
                onDragOver={(e) => {
                  if (!dragId) return;
                  e.preventDefault();
                  if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
                  if (overId !== r.id) setOverId(r.id);
                }}
                onDrop={(e) => {
                  e.preventDefault();
                  dropOn(r.id);
                }}
                onDragEnd={() => {
                  setDragId(null);
                  setOverId(null);
                }}
              >
                <div class="cw-cover">{r.cover && <img src={r.cover} alt="" />}</div>
                <div class="cw-card-body">
                  {editId === r.id ? (
                    <input
                      class="cw-card-input"
                      maxLength={30}
                      value={editText}
                      data-rename-input="true"
                      ref={(el) => {
                        if (el && document.activeElement !== el) el.focus();
                      }}
                      onInput={(e) => setEditText((e.currentTarget as HTMLInputElement).value)}
                      onKeyDown={(e) => {
                        if (e.key === 'Enter') {
                          e.preventDefault();
                          commitRename();
                        } else if (e.key === 'Escape') {
                          e.preventDefault();
                          e.stopPropagation();
                          skipBlur.current = true;
                          setEditId(null);
                        }
                      }}
                      onBlur={() => {
                        if (skipBlur.current) {
                          skipBlur.current = false;
                          return;
                        }
                        commitRename();
                      }}
                    />
                  ) : (
                    <span
                      class="cw-card-name"
                      title="点击修改方案名称"
                      data-action="rename"
                      onClick={() => {
                        setEditText(r.name);
                        setEditId(r.id);
                      }}
                    >
                      {r.name}
                    </span>
                  )}
                  <span class="cw-card-line">点击即可替换</span>
                </div>
                <button type="button" class="cw-apply" data-action="apply-scheme" onClick={() => void apply(r)}>
                  应用
                </button>
                <button type="button" class="cw-delete" title="删除" data-action="delete-scheme" onClick={() => remove(r.id)}>
                  ✕
                </button>
              </div>
            ))}
          </div>
        </>
      )}
      {lastDir && (
        <div class="cw-dir" data-last-dir="true">
          指针文件已生成：{lastDir}
        </div>
      )}
    </div>
  );
}

export function CursorWorkshopPage({ onClose }: { onClose: () => void }) {
  bindEscapeKey(onClose, { priority: ESC_PAGE });
  return (
    <section class="cw-page" data-view="cursor-workshop">
      <header class="cw-header">
        <button type="button" class="cw-back" title="返回图库" data-action="back" onClick={onClose}>
          ‹
        </button>
        <span>🖱️</span>
        <h2 class="cw-header-title">指针工坊</h2>
      </header>
      <div class="cw-scroll">
        <CursorWorkshop />
      </div>
    </section>
  );
}
