// One cursor role's card in the workshop: its pictures, the hotspot set by clicking the
// picture, the rotation handle, the tint and, for animated roles, the frame interval.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { errorText } from '../tool_queue/queue';
import {
  hexToRgb,
  hotspotFromClick,
  hsvToHex,
  markerPosition,
  normaliseHotspot,
  nudgeHotspot,
  parseTint,
  rotationFromDrag,
  syncHsv,
  withChannel,
  withHue,
  hexToHsv,
  type Hotspot,
  type Hsv,
} from './editor_math';
import type { CursorRoleMeta } from './store';
import { pickRoleFiles, readFrame, tintPreview, type RoleFrame } from './tint_preview';
import './cursors.css';

export type { RoleFrame };

export interface RoleDraft {
  frames: RoleFrame[];
  hotspot: Hotspot;
  frameMs: number;
  rotation: number;
  tint: string | null;
  isGif: boolean;
}

export function initialRoleDraft(meta: CursorRoleMeta): RoleDraft {
  return { frames: [], hotspot: [...meta.hotspot], frameMs: 100, rotation: 0, tint: null, isGif: false };
}

export const tintSwatches: readonly { color: string; label: string }[] = [
  { color: '#1f1f1f', label: '墨黑' },
  { color: '#ffffff', label: '纯白' },
  { color: '#ef4444', label: '红' },
  { color: '#f59e0b', label: '橙' },
  { color: '#eab308', label: '黄' },
  { color: '#22c55e', label: '绿' },
  { color: '#3b82f6', label: '蓝' },
  { color: '#a855f7', label: '紫' },
];

const CHECKER = 'repeating-conic-gradient(var(--bg-hover) 0% 25%, transparent 0% 50%) 50% / 16px 16px';

export function HotspotEditor(p: {
  frames: string[];
  intervalMs?: number;
  rotation?: number;
  tint?: string | null;
  onRotationChange?: (deg: number) => void;
  value: Hotspot;
  onChange: (h: Hotspot) => void;
  onPickFile: () => void;
  label?: string;
}) {
  const rotation = p.rotation ?? 0;
  const interval = p.intervalMs ?? 100;
  const tint = p.tint ?? null;
  const boxRef = useRef<HTMLDivElement>(null);
  const [index, setIndex] = useState(0);
  const [tinted, setTinted] = useState<string | null>(null);
  const [lens, setLens] = useState<Hotspot | null>(null);
  const drag = useRef<{ x: number; start: number; last: number } | null>(null);
  const set = (h: Hotspot) => p.onChange(normaliseHotspot(h));

  const framesKey = p.frames.join('\n');
  const tintValid = parseTint(tint) !== null;
  // Animation: several frames, no tint.
  useEffect(() => {
    setIndex(0);
    if (p.frames.length <= 1 || tintValid) return;
    const t = setInterval(() => setIndex((i) => (i + 1) % p.frames.length), Math.max(40, interval));
    return () => clearInterval(t);
  }, [framesKey, interval, tint]);
  // Tinted first frame; a result for an older tint or frame is dropped.
  // The previous tinted picture stays until the new one is ready: swapping back to the frame in
  // between would make the web view decode a large photo again.
  const tintedFor = useRef('');
  useEffect(() => {
    const first = p.frames[0];
    if (!first || !tintValid) {
      setTinted(null);
      return;
    }
    if (tintedFor.current !== first) setTinted(null);
    let stale = false;
    tintPreview(first, tint).then(
      (url) => {
        if (stale) return;
        tintedFor.current = first;
        setTinted(url);
      },
      () => {},
    );
    return () => void (stale = true);
  }, [p.frames[0], tint]);

  const shown = tinted ?? p.frames[tintValid ? 0 : index] ?? null;
  const fromPointer = (e: MouseEvent): Hotspot | null => {
    const r = boxRef.current?.getBoundingClientRect();
    if (!r || r.width === 0 || r.height === 0) return null;
    return hotspotFromClick((e.clientX - r.left) / r.width - 0.5, (e.clientY - r.top) / r.height - 0.5, rotation);
  };
  const onBoxClick = (e: MouseEvent) => {
    if (!p.frames.length) {
      p.onPickFile();
      return;
    }
    const h = fromPointer(e);
    if (h) set(h);
  };
  const [mx, my] = markerPosition(p.value, rotation);

  return (
    <div class="hs-editor">
      <div
        ref={boxRef}
        class="hs-box"
        style={{ background: CHECKER }}
        title="点击设置热点（箭尖/指针作用点）"
        data-hotspot-box="true"
        onClick={onBoxClick}
        onMouseMove={(e) => p.frames.length && setLens(fromPointer(e))}
        onMouseLeave={() => setLens(null)}
      >
        {!shown ? (
          <div class="hs-empty">
            <svg width="30" height="30" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true">
              <path d="M12 16V4m0 0l-5 5m5-5l5 5M4 16v3a1 1 0 001 1h14a1 1 0 001-1v-3" />
            </svg>
            <span>拖入图片 或 点击下方选择</span>
          </div>
        ) : (
          <>
            <img class="hs-img" src={shown} alt="" draggable={false} style={{ transform: `rotate(${rotation}deg)` }} data-tinted={tinted ? 'true' : 'false'} />
            <div class="hs-line-v" style={{ left: `${mx * 100}%` }} />
            <div class="hs-line-h" style={{ top: `${my * 100}%` }} />
            <div class="hs-marker" style={{ left: `${mx * 100}%`, top: `${my * 100}%` }} data-marker={`${mx.toFixed(3)},${my.toFixed(3)}`} />
            {p.onRotationChange && (
              <div class="hs-handle-wrap">
                <button
                  type="button"
                  class="hs-handle"
                  title="按住左右拖动旋转（5° 步进），双击归零"
                  data-action="rotate"
                  onClick={(e) => e.stopPropagation()}
                  onDblClick={(e) => {
                    e.stopPropagation();
                    if (rotation !== 0) p.onRotationChange?.(0);
                  }}
                  onPointerDown={(e) => {
                    e.stopPropagation();
                    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
                    drag.current = { x: e.clientX, start: rotation, last: rotation };
                  }}
                  onPointerMove={(e) => {
                    const d = drag.current;
                    if (!d) return;
                    const next = rotationFromDrag(d.start, e.clientX - d.x);
                    if (next !== d.last) {
                      d.last = next;
                      p.onRotationChange?.(next);
                    }
                  }}
                  onPointerUp={(e) => {
                    (e.currentTarget as HTMLElement).releasePointerCapture?.(e.pointerId);
                    drag.current = null;
                  }}
                  onPointerCancel={() => (drag.current = null)}
                >
                  <span class="hs-handle-glyph" style={{ transform: `rotate(${rotation}deg)` }}>
                    ↻
                  </span>
                </button>
                <span class="hs-rotation">{rotation}°</span>
              </div>
            )}
            {lens && (
              <div class="hs-lens">
                <img class="hs-lens-img" src={shown} alt="" style={{ left: `${32 - lens[0] * 128}px`, top: `${32 - lens[1] * 128}px` }} />
                <div class="hs-lens-ring" />
              </div>
            )}
          </>
        )}
      </div>
      <div class="hs-foot">
        <span class="hs-label">{p.label || '热点'}</span>
        <span class="hs-value" data-hotspot-value="true">
          {Math.round(p.value[0] * 100)}%, {Math.round(p.value[1] * 100)}%
        </span>
        {p.frames.length > 0 && (
          <span class="hs-nudges">
            {(['up', 'right', 'down', 'left'] as const).map((d) => (
              <button type="button" key={d} class="hs-nudge" title="微调 1%" data-nudge={d} onClick={() => set(nudgeHotspot(p.value, d))}>
                {{ up: '↑', right: '→', down: '↓', left: '←' }[d]}
              </button>
            ))}
          </span>
        )}
      </div>
    </div>
  );
}

export function TintColorPicker({ value, onChange }: { value: string; onChange: (hex: string) => void }) {
  const [hsv, setHsv] = useState<Hsv>(() => hexToHsv(/^#[0-9a-fA-F]{6}$/.test(value) ? value : '#000000'));
  useEffect(() => setHsv((cur) => syncHsv(cur, value)), [value]);
  const hex = hsvToHex(hsv);
  const emit = (next: Hsv) => {
    setHsv(next);
    onChange(hsvToHex(next));
  };
  const fraction = (e: PointerEvent, el: HTMLElement): [number, number] => {
    const r = el.getBoundingClientRect();
    const fx = r.width ? (e.clientX - r.left) / r.width : 0;
    const fy = r.height ? (e.clientY - r.top) / r.height : 0;
    return [Math.min(1, Math.max(0, fx)), Math.min(1, Math.max(0, fy))];
  };
  const dragging = useRef<'sv' | 'hue' | null>(null);
  const onSv = (e: PointerEvent) => {
    const [fx, fy] = fraction(e, e.currentTarget as HTMLElement);
    emit({ h: hsv.h, s: fx, v: 1 - fy });
  };
  const onHue = (e: PointerEvent) => emit(withHue(hsv, fraction(e, e.currentTarget as HTMLElement)[0]));
  const hasDropper = typeof window !== 'undefined' && 'EyeDropper' in window;
  const rgb = hexToRgb(hex);
  const bind = (kind: 'sv' | 'hue', fn: (e: PointerEvent) => void) => ({
    onPointerDown: (e: PointerEvent) => {
      (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
      dragging.current = kind;
      fn(e);
    },
    onPointerMove: (e: PointerEvent) => dragging.current === kind && fn(e),
    onPointerUp: (e: PointerEvent) => {
      (e.currentTarget as HTMLElement).releasePointerCapture?.(e.pointerId);
      dragging.current = null;
    },
  });
  return (
    <div class="tint-picker" data-tint-picker={hex}>
      <div
        class="tint-sv"
        style={{ backgroundColor: `hsl(${hsv.h}, 100%, 50%)`, backgroundImage: 'linear-gradient(to top, #000, rgba(0,0,0,0)), linear-gradient(to right, #fff, rgba(255,255,255,0))' }}
        {...bind('sv', onSv)}
      >
        <span class="tint-sv-marker" style={{ left: `${hsv.s * 100}%`, top: `${(1 - hsv.v) * 100}%`, background: hex }} />
      </div>
      <div class="tint-hue" {...bind('hue', onHue)}>
        <span class="tint-hue-marker" style={{ left: `${(hsv.h / 360) * 100}%`, background: `hsl(${hsv.h}, 100%, 50%)` }} />
      </div>
      <div class="tint-row">
        {hasDropper && (
          <button
            type="button"
            class="tint-dropper"
            title="从屏幕取色"
            onClick={async () => {
              try {
                const picked = await new (window as any).EyeDropper().open();
                const h = String(picked?.sRGBHex ?? '').toLowerCase();
                if (/^#[0-9a-f]{6}$/.test(h)) emit(hexToHsv(h));
              } catch {
                // cancelled
              }
            }}
          >
            💧
          </button>
        )}
        {(['R', 'G', 'B'] as const).map((label, i) => (
          <label class="tint-channel" key={label}>
            {label}
            <input
              type="number"
              min={0}
              max={255}
              value={rgb[i]}
              data-channel={label}
              onInput={(e) => {
                const next = withChannel(hex, i as 0 | 1 | 2, Number((e.currentTarget as HTMLInputElement).value));
                setHsv(hexToHsv(next));
                onChange(next);
              }}
            />
          </label>
        ))}
      </div>
    </div>
  );
}

export function CursorRoleCard({ meta, state, onChange }: { meta: CursorRoleMeta; state: RoleDraft; onChange: (next: RoleDraft) => void }) {
  const [dragOver, setDragOver] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  // The program's word on pictures put in the slot: being checked, or why they were refused. It
  // stays by the slot until other pictures are taken or the slot is emptied.
  const [check, setCheck] = useState<{ checking: true } | { refused: string } | null>(null);
  const importRun = useRef(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const latest = useRef(state);
  latest.current = state;
  const change = (patch: Partial<RoleDraft>) => onChange({ ...latest.current, ...patch });

  const importFiles = async (files: File[]) => {
    const { taken, isGif } = pickRoleFiles(files, meta.animated);
    if (!taken.length) return;
    const run = ++importRun.current;
    setCheck({ checking: true });
    try {
      const frames: RoleFrame[] = [];
      for (const f of taken) frames.push(await readFrame(f));
      // Judged by the program as the scheme will be rendered, before the page shows (and so
      // decodes) the picture: one the scheme could not take is refused here, not at saving.
      await invoke('check_cursor_frames', { frames: frames.map((f) => f.base64), rotated: latest.current.rotation % 360 !== 0 });
      if (run !== importRun.current) return;
      setCheck(null);
      change({ frames, isGif });
    } catch (e) {
      // the role keeps what it had
      if (run === importRun.current) setCheck({ refused: errorText(e, '图片无法读取') });
    }
  };
  const pick = () => inputRef.current?.click();
  const hasFrames = state.frames.length > 0;
  const isSwatch = tintSwatches.some((s) => s.color === state.tint);

  return (
    <div
      class={'role-card' + (dragOver ? ' is-over' : '')}
      data-role={meta.role}
      data-frames={state.frames.length}
      onDragOver={(e) => {
        e.preventDefault();
        if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
        if (!dragOver) setDragOver(true);
      }}
      onDragLeave={(e) => {
        const to = e.relatedTarget as Node | null;
        if (!to || !(e.currentTarget as HTMLElement).contains(to)) setDragOver(false);
      }}
      onDrop={(e) => {
        e.preventDefault();
        setDragOver(false);
        void importFiles([...(e.dataTransfer?.files ?? [])]);
      }}
    >
      <div class="role-head">
        <div>
          <div class="role-label">{meta.label}</div>
          <div class="role-desc">
            {meta.desc}
            {meta.animated ? ' · 支持多帧 / GIF' : ' · 单张图片'}
          </div>
        </div>
        {hasFrames && (
          <div class="role-head-actions">
            <button type="button" class="role-small" data-action="role-pick" onClick={pick}>
              换图
            </button>
            <button
              type="button"
              class="role-small"
              data-action="role-clear"
              onClick={() => {
                setCheck(null);
                change({ frames: [], isGif: false });
              }}
            >
              清空
            </button>
          </div>
        )}
      </div>
      <div class="role-editor-wrap">
        <HotspotEditor
          frames={state.frames.map((f) => f.dataUrl)}
          intervalMs={state.frameMs}
          rotation={state.rotation}
          tint={state.tint}
          onRotationChange={(deg) => change({ rotation: deg })}
          value={state.hotspot}
          onChange={(h) => change({ hotspot: h })}
          onPickFile={pick}
          label={hasFrames ? state.frames[0]!.name.slice(0, 16) : undefined}
        />
        {dragOver && <div class="role-drop-overlay">松开即可导入</div>}
      </div>
      {check && 'checking' in check && (
        <div class="role-checking" data-role-checking="true">
          正在检查图片…
        </div>
      )}
      {check && 'refused' in check && (
        <div class="role-refused" data-role-refused="true" role="alert">
          未采用这张图片：{check.refused}
        </div>
      )}
      <input
        ref={inputRef}
        type="file"
        class="role-file"
        accept="image/png,image/jpeg,image/webp,image/gif,.png,.jpg,.jpeg,.webp,.gif,.svg"
        multiple={meta.animated}
        onChange={(e) => {
          const input = e.currentTarget as HTMLInputElement;
          const files = [...(input.files ?? [])];
          input.value = '';
          void importFiles(files);
        }}
      />
      {hasFrames && (
        <div class="role-tints">
          <span class="role-tints-label">颜色</span>
          {tintSwatches.map((s) => (
            <button
              type="button"
              key={s.color}
              class={'role-swatch' + (state.tint === s.color ? ' is-on' : '')}
              title={s.label}
              data-tint={s.color}
              style={{ background: s.color }}
              onClick={() => change({ tint: s.color })}
            />
          ))}
          <button
            type="button"
            class={'role-swatch role-custom' + (state.tint && !isSwatch ? ' is-on' : '')}
            title="自定义颜色"
            data-action="tint-custom"
            style={{ background: state.tint && !isSwatch ? state.tint : 'conic-gradient(#ef4444,#eab308,#22c55e,#3b82f6,#a855f7,#ef4444)' }}
            onClick={() => setPickerOpen((o) => !o)}
          />
          {state.tint && (
            <button type="button" class="role-small" data-action="tint-none" onClick={() => change({ tint: null })}>
              原色
            </button>
          )}
        </div>
      )}
      {hasFrames && pickerOpen && <TintColorPicker value={state.tint ?? '#ef4444'} onChange={(hex) => change({ tint: hex })} />}
      {state.frames.length > 1 && (
        <div class="role-line" data-frame-line="true">
          {state.frames.length} 帧 · {state.frameMs}ms
        </div>
      )}
      {meta.animated && hasFrames && (
        <label class="role-interval">
          帧间隔
          <input
            type="range"
            min={40}
            max={300}
            step={10}
            value={state.frameMs}
            data-action="frame-ms"
            onInput={(e) => change({ frameMs: Number((e.currentTarget as HTMLInputElement).value) })}
          />
          <span>{state.frameMs}ms</span>
        </label>
      )}
      {meta.animated && state.frames.length > 1 && <div class="role-hint">多张图片按拖入顺序逐帧播放</div>}
      {meta.animated && state.isGif && <div class="role-hint">已识别 GIF，按原图帧序列生成</div>}
    </div>
  );
}
