// One tile of the icon gallery, and the generated folder drawing for icons without a picture.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { CheckGlyph, StarGlyph } from './glyphs';
import type { IconRecord } from './later';
import { getFileUrl, thumbUrl } from './services';

const DEFAULT_COLOR = '#6366f1';

/** An icon with a picture of its own (an online work or a local sticker result). */
export function hasOwnPicture(icon: IconRecord): boolean {
  return (
    (icon.packId === 'uploaded' || icon.packId === 'local-imported') &&
    !!icon.iconPath &&
    !icon.iconPath.startsWith('/assets/')
  );
}

function overlay(shape: string | undefined, S: string, A: string): JSX.Element | null {
  const W = { fill: '#ffffff', 'fill-opacity': 0.9 };
  switch (shape) {
    case 'briefcase':
      return (
        <g>
          <rect x="21" y="31" width="22" height="14" rx="2" {...W} />
          <path d="M28 31 L28 28 L36 28 L36 31" fill="none" stroke="#ffffff" stroke-width="2" />
          <line x1="21" y1="37" x2="43" y2="37" stroke={S} stroke-width="1.5" />
        </g>
      );
    case 'rocket':
      return (
        <g>
          <path d="M32 26 L37 39 L37 43 L27 43 L27 39 Z" {...W} />
          <circle cx="32" cy="35" r="2" fill={S} />
          <path d="M27 41 L24 45 L27 44 Z" {...W} />
          <path d="M37 41 L40 45 L37 44 Z" {...W} />
        </g>
      );
    case 'leaf':
      return (
        <g>
          <path d="M32 26 Q43 37 32 48 Q21 37 32 26 Z" fill="#ffffff" fill-opacity={0.85} />
          <line x1="32" y1="28" x2="32" y2="46" stroke={S} stroke-width="1" />
        </g>
      );
    case 'chip':
      return (
        <g>
          <rect x="25" y="30" width="14" height="14" rx="2" {...W} />
          <rect x="28" y="33" width="8" height="8" rx="1" fill={S} />
          {[25, 29.2, 33.4, 37.6].flatMap((x) =>
            [28, 43].map((y) => <rect key={`${x}-${y}`} x={x} y={y} width="2" height="3" {...W} />),
          )}
        </g>
      );
    case 'gamepad':
      return (
        <g>
          <path d="M21 34 Q21 30 28 30 L36 30 Q43 30 43 34 L43 40 Q43 44 35 44 L33 42 L31 42 L29 44 Q21 44 21 40 Z" {...W} />
          {[
            [28, 37],
            [36, 36],
            [34, 39],
            [38, 39],
          ].map(([cx, cy]) => (
            <circle key={`${cx}-${cy}`} cx={cx} cy={cy} r="1.5" fill={S} />
          ))}
        </g>
      );
    case 'heart':
      return <path d="M32 47 L21 35 Q21 27 28 27 Q31 27 32 34 Q33 27 36 27 Q43 27 43 35 Z" {...W} />;
    case 'star':
      return <path d="M32 26 L34.5 34 L43 34 L36 38 L38 47 L32 42 L26 47 L28 38 L21 34 L29.5 34 Z" {...W} />;
    case 'camera':
      return (
        <g>
          <rect x="21" y="32" width="22" height="12" rx="2" {...W} />
          <path d="M28 32 L30 29 L36 29 L38 32 Z" {...W} />
          <circle cx="32" cy="38" r="4" fill={S} />
          <circle cx="37" cy="35" r="1" fill={A} />
        </g>
      );
    case 'music':
      return (
        <g>
          <path d="M29 27 L37 30 L37 41 L34 41 L34 36 L29 34 Z" {...W} />
          <ellipse cx="29" cy="41" rx="3" ry="2.5" {...W} />
          <ellipse cx="36" cy="42" rx="3" ry="2.5" {...W} />
        </g>
      );
    case 'book':
      return (
        <g>
          <path d="M21 31 L32 33 L43 31 L43 43 L32 41 L21 43 Z" {...W} />
          <line x1="32" y1="33" x2="32" y2="41" stroke={S} stroke-width="1" />
        </g>
      );
    case 'palette':
      return (
        <g>
          <path d="M32 26 Q43 26 43 37 Q43 42 34 42 Q32 42 32 40 Q32 38 30 38 Q21 38 21 35 Q21 26 32 26 Z" {...W} />
          <circle cx="29" cy="34" r="1.5" fill={A} />
          <circle cx="35" cy="33" r="1.5" fill="#fbbf24" />
          <circle cx="37" cy="37" r="1.5" fill="#34d399" />
        </g>
      );
    default:
      return null;
  }
}

export function GeneratedIconView({ icon, size = 64, className }: { icon: IconRecord; size?: number; className?: string }) {
  if (icon.packId === 'local-imported' && icon.iconPath?.startsWith('data:image/')) {
    return (
      <img
        src={icon.iconPath}
        width={size}
        height={size}
        class={className}
        style={{ objectFit: 'contain', width: `${size}px`, height: `${size}px` }}
        draggable={false}
        alt={icon.name}
      />
    );
  }
  const P = icon.colors?.primary ?? DEFAULT_COLOR;
  const S = icon.colors?.secondary ?? DEFAULT_COLOR;
  const A = icon.colors?.accent ?? DEFAULT_COLOR;
  const g = `grad-${icon.id}`;
  const gt = `grad-tab-${icon.id}`;
  const sh = `shadow-${icon.id}`;
  return (
    <svg class={className} width={size} height={size} viewBox="0 0 64 64" fill="none" data-generated-icon="true">
      <defs>
        <linearGradient id={g} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stop-color={P} />
          <stop offset="100%" stop-color={S} />
        </linearGradient>
        <linearGradient id={gt} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stop-color={A} />
          <stop offset="100%" stop-color={P} />
        </linearGradient>
        <filter id={sh}>
          <feDropShadow dx="0" dy="2" stdDeviation="2" flood-color="#000000" flood-opacity="0.3" />
        </filter>
      </defs>
      <g filter={`url(#${sh})`}>
        <path
          d="M6 14 L6 20 Q6 22 8 22 L26 22 L30 26 L56 26 Q58 26 58 28 L58 24 Q58 22 56 22 L32 22 L28 18 L8 18 Q6 18 6 16 Z"
          fill={`url(#${gt})`}
        />
        <path
          d="M6 20 Q6 18 8 18 L28 18 L32 22 L56 22 Q58 22 58 24 L58 50 Q58 52 56 52 L8 52 Q6 52 6 50 Z"
          fill={`url(#${g})`}
        />
        <path d="M8 24 L56 24 L56 26 L8 26 Z" fill="#ffffff" fill-opacity="0.15" />
      </g>
      {overlay(icon.shape, S, A)}
    </svg>
  );
}

export interface IconCardProps {
  icon: IconRecord;
  selected: boolean;
  multiSelected?: boolean;
  favorited: boolean;
  onClick: (e?: MouseEvent) => void;
  onToggleFavorite: () => void;
  onDragStart?: (e: DragEvent) => void;
  onContextMenu?: (e: MouseEvent, icon: IconRecord) => void;
  /** Drawn in or near the visible area already (a gallery that places its cards knows): the
   * picture is asked for at once instead of the drawn folder first. */
  near?: boolean;
}

/** How close to the visible area a card comes before its picture is asked for. */
export const NEAR_MARGIN_PX = 300;

// One observer for every card: a gallery draws hundreds of them at once.
const nearCallbacks = new Map<Element, () => void>();
let nearObserver: IntersectionObserver | null = null;
function observeNear(el: Element, onNear: () => void): () => void {
  nearObserver ??= new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        const cb = nearCallbacks.get(e.target);
        nearCallbacks.delete(e.target);
        nearObserver?.unobserve(e.target);
        cb?.();
      }
    },
    { rootMargin: `${NEAR_MARGIN_PX}px` },
  );
  nearCallbacks.set(el, onNear);
  nearObserver.observe(el);
  return () => {
    nearCallbacks.delete(el);
    nearObserver?.unobserve(el);
  };
}

/** Watches whether the element came within NEAR_MARGIN_PX of the visible area (it never goes back). */
function useNear(ref: { current: Element | null }, already = false): boolean {
  const [seen, setSeen] = useState(typeof IntersectionObserver === 'undefined');
  const told = useRef(false);
  if (already) told.current = true;
  const near = seen || told.current;
  useEffect(() => {
    if (near || !ref.current || typeof IntersectionObserver === 'undefined') return;
    return observeNear(ref.current, () => setSeen(true));
  }, [near]);
  return near;
}

export function IconCard(p: IconCardProps) {
  const { icon } = p;
  const ref = useRef<HTMLDivElement>(null);
  const near = useNear(ref, p.near);
  const [hovered, setHovered] = useState(false);
  const [pressed, setPressed] = useState(false);
  // The star is drawn from its first showing on: a gallery's hidden stars cost nothing.
  const starDrawn = useRef(false);
  starDrawn.current ||= hovered || p.favorited;
  const [thumbFailed, setThumbFailed] = useState(false);
  const [pictureFailed, setPictureFailed] = useState(false);
  const [resolved, setResolved] = useState('');

  useEffect(() => {
    setThumbFailed(false);
    setPictureFailed(false);
    setResolved('');
  }, [icon.iconPath, icon.thumbPath]);

  const own = hasOwnPicture(icon);
  const thumb = near ? thumbUrl(icon.thumbPath) : '';
  const useThumb = own && !!thumb && !thumbFailed;
  const needFull = near && own && !useThumb;

  useEffect(() => {
    if (!needFull || !icon.iconPath) return;
    let live = true;
    getFileUrl(icon.iconPath).then(
      (url) => live && setResolved(url || ''),
      () => live && setResolved(''),
    );
    return () => {
      live = false;
    };
  }, [needFull, icon.iconPath]);

  const src = useThumb ? thumb : needFull && resolved && !pictureFailed ? resolved : '';
  const border = p.selected ? '2px solid #f97316' : p.multiSelected ? '2px solid #6366f1' : '1px solid transparent';
  // The thicker border takes a pixel of the padding: a marked card keeps its size, so the gallery's
  // rows keep one height.
  const marked = p.selected || p.multiSelected;
  const transform = pressed ? 'scale(0.95)' : hovered ? 'translateY(-2px)' : 'none';

  return (
    <div
      ref={ref}
      class="icon-card"
      role="button"
      tabIndex={0}
      data-icon-id={icon.id}
      draggable={!!p.onDragStart}
      style={{
        background: marked ? 'var(--bg-glass-hover)' : 'transparent',
        border,
        padding: marked ? '1px' : undefined,
        transform,
      }}
      onClick={(e) => p.onClick(e)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          p.onClick();
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        p.onContextMenu?.(e, icon);
      }}
      onDragStart={p.onDragStart ? (e) => p.onDragStart!(e) : undefined}
      onMouseDown={() => setPressed(true)}
      onMouseUp={() => setPressed(false)}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => {
        setHovered(false);
        setPressed(false);
      }}
    >
      {(p.selected || p.multiSelected) && (
        <span
          class="icon-card-badge"
          style={
            p.selected
              ? { background: '#f97316', boxShadow: '0 2px 6px -2px rgba(249, 115, 22, 0.5)' }
              : { background: '#6366f1', boxShadow: '0 2px 6px -2px rgba(99, 102, 241, 0.5)' }
          }
        >
          <CheckGlyph size={9} strokeWidth={3} />
        </span>
      )}
      <div class="icon-card-picture">
        {src ? (
          <img
            src={src}
            alt={icon.name}
            loading="lazy"
            decoding="async"
            draggable={false}
            onContextMenu={(e) => e.preventDefault()}
            onError={() => (useThumb ? setThumbFailed(true) : setPictureFailed(true))}
          />
        ) : (
          <GeneratedIconView icon={icon} size={84} />
        )}
      </div>
      <button
        type="button"
        class={`icon-card-star${p.favorited ? ' is-favorite' : ''}`}
        title={p.favorited ? '取消收藏' : '收藏'}
        aria-label={p.favorited ? '取消收藏' : '收藏'}
        style={{ opacity: hovered || p.favorited ? 1 : 0 }}
        onClick={(e) => {
          e.stopPropagation();
          p.onToggleFavorite();
        }}
        onMouseDown={(e) => e.stopPropagation()}
      >
        {starDrawn.current && <StarGlyph size={11} strokeWidth={2} fill={p.favorited ? '#f59e0b' : 'none'} />}
      </button>
    </div>
  );
}
