// The sticker editor: a photo (and a line of text) on the front panel of a folder icon, shown live
// and handed on as the selected icon of the apply panel.
import { createPortal } from 'preact/compat';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { dialog, failureText, invoke } from '../bridge';
import { bindEscapeKey, ESC_DIALOG } from '../frame/escape';
import { showToast } from '../frame/toast';
import { getLastPickImageDir, rememberPickImageDir, type IconRecord } from '../gallery/icon_ops';
import { artworkToIcon, searchArtworks } from '../gallery/works';
import { stickerBaseApi, type StickerBaseItem } from '../service/endpoints';
import {
  builtinColourTemplates,
  CANVAS_EDGE,
  composeSticker,
  hslToHex,
  loadImage,
  loadTemplateBase,
  loadTemplateBaseWithRetry,
  makeCanvas,
  makeStickerIcon,
  prepareTemplateBase,
  thumbnailOf,
  type StickerText,
  type TemplateBase,
} from './compose';
import { UnsavedWorkDialog, useWorkspaceDraftGuard } from '../drafts/workspace_draft';
import {
  applyDraft,
  dragAnchor,
  dragPan,
  hasUnsavedSticker,
  hitsText,
  STICKER_DRAFT_ID,
  toCanvasPoint,
  type StickerDraft,
} from './editor_logic';
import { StickerPresetLibrary } from './StickerPresetLibrary';
import './sticker.css';

export interface FolderStickerEditorProps {
  templates?: IconRecord[];
  onResult?: (icon: IconRecord) => void;
  onBack?: () => void;
  isAdmin?: boolean;
  previewHost?: HTMLElement | null;
  actionsHost?: HTMLElement | null;
  hideTextEditor?: boolean;
  canEditMeta?: boolean;
}

const SWATCHES = ['#ffffff', '#000000', '#ffd84d', '#ff5a5a', '#5ad1ff', '#7cff8a', '#c77dff'];
const RESULT_DELAY_MS = 260;

export function FolderStickerEditor(props: FolderStickerEditorProps) {
  const { templates, onResult, onBack, isAdmin = false, previewHost = null, actionsHost = null, hideTextEditor = false, canEditMeta = false } = props;
  const [initial] = useState<StickerDraft>(() => {
    try {
      return applyDraft(JSON.parse(localStorage.getItem('qov.workspace-draft.' + STICKER_DRAFT_ID) ?? 'null'));
    } catch {
      return applyDraft(null);
    }
  });

  const [bases, setBases] = useState<StickerBaseItem[]>([]);
  const [basePictures, setBasePictures] = useState<Record<string, string>>({});
  const [baseThumbs, setBaseThumbs] = useState<Record<string, string>>({});
  const [selectedBase, setSelectedBase] = useState<string | null>(null);
  const [templateList, setTemplateList] = useState<IconRecord[]>(templates && templates.length ? templates : []);
  const [selectedTplId, setSelectedTplId] = useState<string | null>(initial.selectedTplId);
  const [currentBase, setCurrentBase] = useState<TemplateBase | null>(null);
  const [photo, setPhoto] = useState<HTMLImageElement | null>(null);
  const [selectedPath, setSelectedPath] = useState<string | null>(initial.selectedPath);
  const [textContent, setTextContent] = useState(initial.textContent);
  const [textSize, setTextSize] = useState(initial.textSize);
  const [textColor, setTextColor] = useState(initial.textColor);
  const [textAnchor, setTextAnchor] = useState(initial.textAnchor);
  const [textStroke, setTextStroke] = useState(initial.textStroke);
  const [pan, setPan] = useState(initial.photoPan);
  const [wheelOpen, setWheelOpen] = useState(false);

  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const baseLoad = useRef(0);
  const photoLoad = useRef(0);
  const currentBaseRef = useRef<TemplateBase | null>(null);
  currentBaseRef.current = currentBase;
  const [adminSlot, setAdminSlot] = useState<HTMLElement | null>(null);
  const [refreshSlot, setRefreshSlot] = useState<HTMLElement | null>(null);
  // A restored draft names a photo; it is placed again once its source is known.
  const pendingRestore = useRef<string | null>(initial.selectedPath);

  const template = templateList.find((t) => t.id === selectedTplId) ?? templateList[0] ?? null;
  const basePicture = selectedBase ? basePictures[bases.find((b) => b.id === selectedBase)?.fileKey ?? ''] : undefined;
  const textOn = textContent.trim() !== '';
  const text: StickerText = { on: textOn, content: textContent, size: textSize, color: textColor, x: textAnchor.x, y: textAnchor.y, stroke: textStroke };

  // ---- draft ----
  const guard = useWorkspaceDraftGuard<StickerDraft>({
    draftId: STICKER_DRAFT_ID,
    hasUnsaved: () => hasUnsavedSticker(selectedPath, textContent),
    getDraft: () => ({ selectedPath, selectedTplId, textContent, textSize, textColor, textAnchor, textStroke, photoPan: pan }),
    onClose: () => onBack?.(),
    active: !hideTextEditor,
  });
  const opened = useRef(true);
  useEffect(() => {
    if (opened.current) {
      opened.current = false;
      return;
    }
    guard.persistDraft();
  }, [selectedPath, selectedTplId, textContent, textSize, textColor, textAnchor, textStroke, pan]);

  // ---- opening: base library and templates ----
  useEffect(() => {
    void stickerBaseApi
      .list()
      .then((answer) => {
        if (!alive.current) return;
        const items = answer?.items ?? [];
        setBases(items);
        setSelectedBase(items.find((b) => b.isDefault)?.id ?? items[0]?.id ?? null);
        for (const b of items) {
          void stickerBaseApi.fileUrl(b.fileKey).then((url) => {
            if (!alive.current || !url) return;
            setBasePictures((m) => ({ ...m, [b.fileKey]: url }));
            void thumbnailOf(b.fileKey, url, 112).then((t) => alive.current && setBaseThumbs((m) => ({ ...m, [b.fileKey]: t })));
          });
        }
      })
      .catch(() => {});
    if (!templates || templates.length === 0) {
      void searchArtworks({ iconShape: 'folder', sort: 'popular' })
        .then((works) => works.map(artworkToIcon).slice(0, 24))
        .catch(() => [] as IconRecord[])
        .then((list) => {
          if (alive.current) setTemplateList(list.length ? list : builtinColourTemplates);
        });
    }
  }, []);

  // ---- the base ----
  useEffect(() => {
    const n = ++baseLoad.current;
    if (!basePicture && !template) return;
    const run = async (): Promise<TemplateBase> => {
      if (basePicture) return prepareTemplateBase(await loadImage(basePicture), basePicture.slice(0, 64));
      return loadTemplateBaseWithRetry(() => loadTemplateBase(template!), () => currentBaseRef.current);
    };
    run().then(
      (b) => {
        if (alive.current && n === baseLoad.current) setCurrentBase(b);
      },
      () => {
        if (alive.current && n === baseLoad.current) showToast('底图加载失败，请稍后重试或联系管理员', 'error');
      },
    );
  }, [template?.id, basePicture]);

  // ---- photos ----
  const newPhotoToken = useCallback(() => ++photoLoad.current, []);
  const placePhoto = useCallback(async (path: string, dataUrl?: string | null, token?: number, keepPan = false) => {
    const n = token ?? ++photoLoad.current;
    try {
      const src = dataUrl || (await invoke<string>('read_image_data_url', { path }));
      const img = await loadImage(src);
      if (!alive.current || n !== photoLoad.current) return;
      setPhoto(img);
      setSelectedPath(path);
      if (!keepPan) setPan({ x: 0, y: 0 });
    } catch (e) {
      if (alive.current && n === photoLoad.current) showToast(failureText(e, '图片读取失败，请换一张试试'), 'error');
    }
  }, []);
  const clearPhoto = useCallback(() => {
    photoLoad.current++;
    setPhoto(null);
    setSelectedPath(null);
  }, []);

  useEffect(() => {
    // A local photo of a restored draft is placed again at once; a shared one once the library
    // has its file key (see onPresetsLoaded).
    const p = pendingRestore.current;
    if (p && !p.startsWith('shared:')) {
      pendingRestore.current = null;
      void placePhoto(p, null, undefined, true);
    }
  }, []);
  const onPresetsLoaded = useCallback((lookup: (path: string) => Promise<string>) => {
    const p = pendingRestore.current;
    if (!p || !p.startsWith('shared:')) return;
    pendingRestore.current = null;
    const n = ++photoLoad.current;
    void lookup(p).then((url) => {
      if (url) void placePhoto(p, url, n, true);
    });
  }, []);

  const uploadLocal = async () => {
    try {
      const answer = await dialog.open({
        multiple: false,
        defaultPath: getLastPickImageDir(),
        filters: [{ name: '图片文件', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif'] }],
        title: '选择要贴到文件夹上的图片',
      });
      if (typeof answer !== 'string' || !answer) return;
      rememberPickImageDir(answer);
      await placePhoto(answer);
    } catch (e) {
      showToast(failureText(e, '选择图片失败'), 'error');
    }
  };

  const resetPosition = () => {
    setPan({ x: 0, y: 0 });
    setTextAnchor({ x: 0.5, y: 0.86 });
  };

  // ---- live view ----
  const liveCanvas = useRef<HTMLCanvasElement | null>(null);
  if (!liveCanvas.current && typeof document !== 'undefined') {
    const c = document.createElement('canvas');
    c.width = CANVAS_EDGE;
    c.height = CANVAS_EDGE;
    c.className = 'sticker-live-canvas';
    c.title = '拖照片选展示区域；拖文字改位置';
    c.dataset.stickerCanvas = 'true';
    liveCanvas.current = c;
  }
  const stripRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const c = liveCanvas.current;
    const host = previewHost ?? stripRef.current;
    if (!c || !host) return;
    host.appendChild(c);
    host.dataset.stickerHost = 'true';
    return () => {
      c.remove();
      delete host.dataset.stickerHost;
    };
  }, [previewHost]);

  useEffect(() => {
    const c = liveCanvas.current;
    if (!c || !currentBase) return;
    const frame = requestAnimationFrame(() => {
      const ctx = c.getContext('2d');
      if (!ctx) return;
      composeSticker(ctx, currentBase.canvas, photo, currentBase.face, text, pan);
      const f = currentBase.face;
      c.dataset.face = `${f.x},${f.y},${f.w},${f.h}`;
      c.dataset.drawn = String(Number(c.dataset.drawn ?? '0') + 1);
    });
    return () => cancelAnimationFrame(frame);
  }, [currentBase, photo, textContent, textSize, textColor, textAnchor, textStroke, pan, previewHost]);

  // ---- dragging on the live canvas ----
  const drag = useRef<{ kind: 'text' | 'photo'; x: number; y: number; start: { x: number; y: number }; id: number } | null>(null);
  const latest = useRef({ textAnchor, pan, textContent, textSize, currentBase });
  latest.current = { textAnchor, pan, textContent, textSize, currentBase };
  useEffect(() => {
    const c = liveCanvas.current;
    if (!c) return;
    const point = (e: PointerEvent) => {
      const r = c.getBoundingClientRect();
      return toCanvasPoint(e.clientX - r.left, e.clientY - r.top, r.width, r.height);
    };
    const down = (e: PointerEvent) => {
      const L = latest.current;
      const face = L.currentBase?.face;
      if (!face) return;
      const p = point(e);
      const kind = hitsText(p.x, p.y, face, L.textAnchor, L.textContent, L.textSize) ? 'text' : 'photo';
      drag.current = { kind, x: p.x, y: p.y, start: kind === 'text' ? { ...L.textAnchor } : { ...L.pan }, id: e.pointerId };
      try {
        c.setPointerCapture(e.pointerId);
      } catch {
        // a synthetic pointer cannot be captured
      }
      e.preventDefault();
    };
    const move = (e: PointerEvent) => {
      const d = drag.current;
      const face = latest.current.currentBase?.face;
      if (!d || !face) return;
      const p = point(e);
      const dx = p.x - d.x;
      const dy = p.y - d.y;
      if (d.kind === 'photo') setPan(dragPan(d.start, dx, dy, face));
      else setTextAnchor(dragAnchor(d.start, dx, dy, face));
    };
    const up = (e: PointerEvent) => {
      if (!drag.current) return;
      try {
        c.releasePointerCapture(e.pointerId);
      } catch {
        // not captured
      }
      drag.current = null;
    };
    c.addEventListener('pointerdown', down);
    c.addEventListener('pointermove', move);
    c.addEventListener('pointerup', up);
    c.addEventListener('pointercancel', up);
    return () => {
      c.removeEventListener('pointerdown', down);
      c.removeEventListener('pointermove', move);
      c.removeEventListener('pointerup', up);
      c.removeEventListener('pointercancel', up);
    };
  }, []);

  // ---- the result, after a quiet moment ----
  useEffect(() => {
    if (!onResult || hideTextEditor) return;
    const timer = setTimeout(() => {
      if (!alive.current) return;
      try {
        const b = currentBaseRef.current;
        if (!photo && !textOn) {
          if (!b) return;
          onResult(makeStickerIcon(b.canvas, selectedBase && basePicture ? '底图库' : (template?.name ?? '底图库'), template));
          return;
        }
        if (!b) return;
        const [c, ctx] = makeCanvas();
        composeSticker(ctx, b.canvas, photo, b.face, text, pan);
        onResult(makeStickerIcon(c, '文件夹贴图', template));
      } catch (e) {
        console.error('[sticker] 生成预览失败:', e);
        showToast(failureText(e, '生成预览失败'), 'error');
      }
    }, RESULT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [currentBase, photo, template?.id, basePicture, textContent, textSize, textColor, textAnchor, textStroke, pan]);

  // ---- layout ----
  const clearButton = (
    <button
      type="button"
      class="sticker-btn"
      data-action="sticker-clear"
      disabled={!selectedPath}
      title={selectedPath ? '移除已贴的照片，回到纯底图预览' : '当前没有已贴的照片'}
      onClick={clearPhoto}
    >
      清除贴图
    </button>
  );
  const resetButton = (
    <button type="button" class="sticker-btn" data-action="sticker-reset" title="照片/文字位置归位" onClick={resetPosition}>
      重置位置
    </button>
  );

  return (
    <div class="sticker-editor" data-view="folder-sticker" data-placement={hideTextEditor ? 'manager' : 'gallery'}>
      <div class="sticker-top">
        {!hideTextEditor && (
          <button type="button" class="sticker-back" data-action="sticker-back" title="点击返回图库" onClick={guard.requestClose}>
            <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round">
              <path d="M15 18l-6-6 6-6" />
            </svg>
          </button>
        )}
        {!actionsHost && (
          <div class="sticker-group">
            <span class="sticker-slot" data-slot="preset-admin" ref={setAdminSlot} />
            <span class="sticker-slot" data-slot="preset-refresh" ref={setRefreshSlot} />
            {!hideTextEditor && clearButton}
            {!hideTextEditor && resetButton}
          </div>
        )}
        {!hideTextEditor && (
          <div class="sticker-bases" title="底图库：点击切换底图" data-base-strip="true">
            {bases.length === 0 && <span class="sticker-muted">未设置底图（使用模板图标）</span>}
            {bases.map((b) => {
              const pic = baseThumbs[b.fileKey];
              const tip = [b.name, b.style, b.color].filter(Boolean).join(' · ') + (b.isDefault ? '（默认）' : '');
              return (
                <button
                  key={b.id}
                  type="button"
                  class={`sticker-base ${selectedBase === b.id ? 'is-selected' : ''}`}
                  data-base-id={b.id}
                  title={tip}
                  onClick={() => setSelectedBase(b.id)}
                >
                  {pic ? <img src={pic} alt={b.name} draggable={false} width={56} height={56} decoding="async" /> : <span class="sticker-base-empty" />}
                  {selectedBase === b.id && <span class="sticker-base-check">✓</span>}
                </button>
              );
            })}
          </div>
        )}
        {!hideTextEditor && (
          <button type="button" class="sticker-btn" data-action="sticker-upload-local" onClick={() => void uploadLocal()}>
            上传本地图片
          </button>
        )}
        {!hideTextEditor && (
          <div class="sticker-text-controls">
            {actionsHost && <span class="sticker-slot" data-slot="preset-refresh" ref={setRefreshSlot} />}
            <input
              class="sticker-text-input"
              type="text"
              placeholder="图片文字"
              maxLength={30}
              value={textContent}
              data-field="sticker-text"
              onInput={(e) => setTextContent((e.target as HTMLInputElement).value.slice(0, 30))}
            />
            <label class="sticker-size">
              字号
              <input type="range" min={16} max={120} value={textSize} onInput={(e) => setTextSize(Number((e.target as HTMLInputElement).value))} />
              <span>{textSize}</span>
            </label>
            {SWATCHES.map((c) => (
              <button
                key={c}
                type="button"
                class={`sticker-swatch ${textColor === c ? 'is-current' : ''}`}
                title={c}
                data-swatch={c}
                style={{ background: c }}
                onClick={() => setTextColor(c)}
              />
            ))}
            <div class="sticker-wheel-anchor">
              <button type="button" class="sticker-swatch sticker-wheel-btn" title="更多颜色（色轮）" onClick={() => setWheelOpen((o) => !o)} />
              {wheelOpen && (
                <ColourWheel
                  onPick={(c) => {
                    setTextColor(c);
                    setWheelOpen(false);
                  }}
                  onClose={() => setWheelOpen(false)}
                />
              )}
            </div>
            <label class="sticker-stroke">
              <input type="checkbox" checked={textStroke} onChange={(e) => setTextStroke((e.target as HTMLInputElement).checked)} />
              描边
            </label>
          </div>
        )}
      </div>
      {actionsHost &&
        !hideTextEditor &&
        createPortal(
          <>
            {clearButton}
            {resetButton}
          </>,
          actionsHost,
        )}
      {!previewHost && <div class="sticker-strip" ref={stripRef} />}
      <StickerPresetLibrary
        adminSlot={adminSlot}
        refreshSlot={refreshSlot}
        selectedPath={selectedPath}
        placePhoto={(path, dataUrl, token) => void placePhoto(path, dataUrl, token)}
        newPhotoToken={newPhotoToken}
        latestPhotoToken={() => photoLoad.current}
        clearPhoto={clearPhoto}
        managementOffered={!actionsHost}
        isAdmin={isAdmin}
        canEditMeta={canEditMeta && isAdmin}
        onLoaded={onPresetsLoaded}
      />
      <UnsavedWorkDialog
        visible={guard.confirmOpen}
        title="贴图作品还没保存"
        description="当前贴图还没应用，退出后会清空照片、文字和位置调整。保存后下次进入「贴图」可以继续。"
        onSave={guard.confirmSave}
        onDiscard={guard.confirmDiscard}
        onCancel={guard.closeConfirm}
      />
    </div>
  );
}

function ColourWheel({ onPick, onClose }: { onPick: (c: string) => void; onClose: () => void }) {
  bindEscapeKey(onClose, { priority: ESC_DIALOG });
  const seg = (i: number) => {
    const a0 = ((i * 15 - 90 - 0.4) * Math.PI) / 180;
    const a1 = (((i + 1) * 15 - 90 + 0.4) * Math.PI) / 180;
    const p = (r: number, a: number) => `${(100 + r * Math.cos(a)).toFixed(2)} ${(100 + r * Math.sin(a)).toFixed(2)}`;
    return `M ${p(96, a0)} A 96 96 0 0 1 ${p(96, a1)} L ${p(28, a1)} A 28 28 0 0 0 ${p(28, a0)} Z`;
  };
  return (
    <>
      <div class="sticker-wheel-layer" onClick={onClose} />
      <div class="sticker-wheel-pop" data-colour-wheel="true">
        <svg width="192" height="192" viewBox="0 0 200 200">
          {Array.from({ length: 24 }, (_, i) => {
            const c = hslToHex(i * 15, 72, 62);
            return (
              <path key={i} d={seg(i)} fill={c} stroke="#ffffff" stroke-width="1.2" onClick={() => onPick(c)}>
                <title>{c}</title>
              </path>
            );
          })}
          <circle cx="100" cy="100" r="28" fill="#ffffff" stroke="#e5e7eb" />
        </svg>
      </div>
    </>
  );
}
