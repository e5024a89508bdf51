// The canvas work of folder stickers: loading and preparing a base picture, drawing base, photo
// and text into one 512 x 512 picture, and turning that into an icon record.
import { convertFileSrc } from '../bridge';
import { generateIconSvg, uint8ArrayToBase64, type IconRecord } from '../gallery/icon_ops';
import { getFileUrl, thumbUrl } from '../service/client';
import { CANVAS_EDGE, locateFace, type FaceRect } from './face';

export { CANVAS_EDGE, DEFAULT_FACE, type FaceRect } from './face';

export interface TemplateBase {
  canvas: HTMLCanvasElement;
  face: FaceRect;
  source: string;
}

export interface StickerText {
  on: boolean;
  content: string;
  size: number;
  color: string;
  x: number;
  y: number;
  stroke: boolean;
}

export interface Pan {
  x: number;
  y: number;
}

const BUILTIN_COLOURS: Array<[string, string, string, string]> = [
  ['经典黄', '#fbbf24', '#f59e0b', '#fde68a'],
  ['科技蓝', '#3b82f6', '#2563eb', '#93c5fd'],
  ['自然绿', '#10b981', '#059669', '#6ee7b7'],
  ['活力粉', '#ec4899', '#db2777', '#f9a8d4'],
  ['高级灰', '#64748b', '#475569', '#cbd5e1'],
  ['深邃黑', '#334155', '#1e293b', '#64748b'],
  ['热情红', '#ef4444', '#dc2626', '#fca5a5'],
  ['典雅紫', '#8b5cf6', '#7c3aed', '#c4b5fd'],
];

/** Used as bases when no other template exists. */
export const builtinColourTemplates: IconRecord[] = BUILTIN_COLOURS.map(([name, primary, secondary, accent], i) => ({
  id: `builtin_tpl_${i}`,
  name,
  iconPath: '',
  packId: 'gallery',
  category: 'folder',
  style: 'creative',
  colorGroup: 'yellow',
  tags: [],
  shape: 'folder',
  colors: { primary, secondary, accent },
}));

// ---------------------------------------------------------------- loading

export function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('图片加载失败'));
    img.src = url;
  });
}

const MIME_BY_EXTENSION: Record<string, string> = {
  png: 'image/png',
  webp: 'image/webp',
  ico: 'image/x-icon',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  bmp: 'image/bmp',
  gif: 'image/gif',
  svg: 'image/svg+xml',
};

/** The picture type named by a URL's extension (the path before any "?"); PNG when unknown. */
export function mimeFromUrl(url: string): string {
  const path = url.split('?')[0] ?? '';
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  if (dot < 0) return 'image/png';
  return MIME_BY_EXTENSION[name.slice(dot + 1).toLowerCase()] ?? 'image/png';
}

/** Fetches a URL without credentials into a data URL whose type follows the URL's extension. */
export async function fetchAsDataUrl(url: string): Promise<string> {
  const res = await fetch(url, { credentials: 'omit' });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const bytes = new Uint8Array(await res.arrayBuffer());
  return `data:${mimeFromUrl(url)};base64,${uint8ArrayToBase64(bytes)}`;
}

/** A drive path or a host-absolute path that is no service address. */
export function isLocalPath(path: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(path) || (path.startsWith('/') && !path.startsWith('/api/'));
}

export interface TemplateSources {
  loadImage: (url: string) => Promise<HTMLImageElement>;
  fetchAsDataUrl: (url: string) => Promise<string>;
  getFileUrl: (ref: string) => Promise<string>;
  thumbUrl: (path: string) => string;
  assetUrl: (path: string) => string;
}

const realSources: TemplateSources = {
  loadImage,
  fetchAsDataUrl,
  getFileUrl: (ref) => getFileUrl(ref),
  thumbUrl: (p) => thumbUrl(p),
  assetUrl: (p) => convertFileSrc(p),
};

/** The page draws a folder in the icon's colours when it has no picture of its own. */
function generatedFolderUrl(icon: IconRecord): string {
  return 'data:image/svg+xml;base64,' + uint8ArrayToBase64(new TextEncoder().encode(generateIconSvg(icon)));
}

/** The first source of a template's picture that yields an image. */
export async function loadTemplateImage(icon: IconRecord, src: TemplateSources = realSources): Promise<HTMLImageElement> {
  const path = icon.iconPath ?? '';
  const local = isLocalPath(path);
  const attempts: Array<() => Promise<HTMLImageElement | null>> = [
    async () => (path.startsWith('data:') ? src.loadImage(path) : null),
    async () => {
      if (!path || local || path.startsWith('http') || path.startsWith('data:')) return null;
      const url = await src.getFileUrl(path);
      if (url.startsWith('data:')) return src.loadImage(url);
      if (url.startsWith('http')) return src.loadImage(await src.fetchAsDataUrl(url));
      return null;
    },
    async () => (path.startsWith('http') ? src.loadImage(await src.fetchAsDataUrl(path)) : null),
    async () => {
      const t = icon.thumbPath ? src.thumbUrl(icon.thumbPath) : '';
      if (!t) return null;
      return src.loadImage(t.startsWith('data:') ? t : await src.fetchAsDataUrl(t));
    },
    async () => (local ? src.loadImage(await src.fetchAsDataUrl(src.assetUrl(path))) : null),
    async () => (!path && !icon.thumbPath && icon.colors ? src.loadImage(generatedFolderUrl(icon)) : null),
  ];
  for (const attempt of attempts) {
    try {
      const img = await attempt();
      if (img) return img;
    } catch {
      // the next source may work
    }
  }
  throw new Error('模板图无可用来源');
}

// ---------------------------------------------------------------- canvases

export function makeCanvas(width = CANVAS_EDGE, height = width): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const ctx = c.getContext('2d');
  if (!ctx) throw new Error('画布不可用');
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  return [c, ctx];
}

type Drawable = HTMLImageElement | HTMLCanvasElement | ImageBitmap;

function sizeOf(img: Drawable): { w: number; h: number } {
  if (img instanceof HTMLImageElement) return { w: img.naturalWidth || img.width, h: img.naturalHeight || img.height };
  return { w: img.width, h: img.height };
}

/** Draws a picture fitted and centred on a 512 canvas (small pictures are enlarged). */
export function drawFitted(ctx: CanvasRenderingContext2D, img: Drawable): void {
  const { w, h } = sizeOf(img);
  if (!w || !h) return;
  const k = Math.min(CANVAS_EDGE / w, CANVAS_EDGE / h);
  const dw = w * k;
  const dh = h * k;
  ctx.drawImage(img, (CANVAS_EDGE - dw) / 2, (CANVAS_EDGE - dh) / 2, dw, dh);
}

export function prepareTemplateBase(img: Drawable, source: string): TemplateBase {
  const [canvas, ctx] = makeCanvas();
  drawFitted(ctx, img);
  let face;
  try {
    face = locateFace(ctx.getImageData(0, 0, CANVAS_EDGE, CANVAS_EDGE));
  } catch {
    // a picture that cannot be read back keeps the default face
    face = locateFace({ width: 0, height: 0, data: new Uint8ClampedArray(0) });
  }
  return { canvas, face, source };
}

// ---------------------------------------------------------------- template cache

const CACHE_LIMIT = 12;

/** Least recently stored dropped first; storing an id moves it to the newest place. */
export class TemplateCache<T> {
  private readonly map = new Map<string, T>();
  constructor(private readonly limit = CACHE_LIMIT) {}
  get(id: string): T | undefined {
    return this.map.get(id);
  }
  set(id: string, value: T): void {
    this.map.delete(id);
    this.map.set(id, value);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value as string);
  }
  keys(): string[] {
    return [...this.map.keys()];
  }
}

const templateCache = new TemplateCache<TemplateBase>();

export async function loadTemplateBase(icon: IconRecord): Promise<TemplateBase> {
  const hit = templateCache.get(icon.id);
  if (hit) return hit;
  const img = await loadTemplateImage(icon);
  const base = prepareTemplateBase(img, icon.iconPath || icon.thumbPath || icon.id);
  templateCache.set(icon.id, base);
  return base;
}

const RETRY_WAIT_MS = 500;

/** One retry after 500 ms; then the last base shown, when there is one. */
export async function loadTemplateBaseWithRetry<T>(
  load: () => Promise<T>,
  previous: () => T | null | undefined,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
): Promise<T> {
  try {
    return await load();
  } catch {
    await wait(RETRY_WAIT_MS);
    try {
      return await load();
    } catch {
      const last = previous();
      if (last) return last;
      throw new Error('模板底图加载失败');
    }
  }
}

// ---------------------------------------------------------------- drawing

export function roundedRectPath(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

const clamp = (lo: number, hi: number, v: number) => Math.min(hi, Math.max(lo, v));

/** Where the photo is drawn inside its box: cover fit, shifted by the pan. */
export function coverPlacement(pw: number, ph: number, bw: number, bh: number, panX: number, panY: number) {
  let dw: number;
  let dh: number;
  if (pw / ph > bw / bh) {
    dh = bh;
    dw = (bh * pw) / ph;
  } else {
    dw = bw;
    dh = (bw * ph) / pw;
  }
  const ox = Math.max(0, dw - bw);
  const oy = Math.max(0, dh - bh);
  return { x: -ox / 2 - (panX * ox) / 2, y: -oy / 2 - (panY * oy) / 2, w: dw, h: dh };
}

export function coverFitPhoto(photo: Drawable, width: number, height: number, radius: number, panX: number, panY: number): HTMLCanvasElement {
  const cw = Math.max(1, Math.round(width));
  const ch = Math.max(1, Math.round(height));
  const [c, ctx] = makeCanvas(cw, ch);
  roundedRectPath(ctx, 0, 0, cw, ch, Math.min(radius, width / 2, height / 2));
  ctx.clip();
  const { w, h } = sizeOf(photo);
  if (w && h) {
    const p = coverPlacement(w, h, width, height, panX, panY);
    ctx.drawImage(photo, p.x, p.y, p.w, p.h);
  }
  return c;
}

export const STICKER_FONT_FAMILY = '"Microsoft YaHei", "PingFang SC", "Segoe UI", system-ui, sans-serif';

export function drawStickerText(ctx: CanvasRenderingContext2D, t: StickerText, face: FaceRect): void {
  ctx.save();
  ctx.font = `bold ${t.size}px ${STICKER_FONT_FAMILY}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  const cx = face.x + face.w * clamp(0, 1, t.x);
  const cy = face.y + face.h * clamp(0, 1, t.y);
  if (t.stroke) {
    ctx.lineWidth = Math.max(2, t.size / 10);
    ctx.strokeStyle = 'rgba(0,0,0,0.55)';
    ctx.lineJoin = 'round';
    ctx.strokeText(t.content, cx, cy);
  }
  ctx.fillStyle = t.color;
  ctx.fillText(t.content, cx, cy);
  ctx.restore();
}

export function photoRadius(face: FaceRect): number {
  return Math.min(24, Math.max(6, Math.round(Math.min(Math.max(1, face.w), Math.max(1, face.h)) * 0.07)));
}

export function composeSticker(
  ctx: CanvasRenderingContext2D,
  base: HTMLCanvasElement,
  photo: Drawable | null,
  face: FaceRect,
  text: StickerText,
  pan: Pan,
): void {
  ctx.clearRect(0, 0, CANVAS_EDGE, CANVAS_EDGE);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(base, 0, 0, CANVAS_EDGE, CANVAS_EDGE);
  if (photo) {
    const r = photoRadius(face);
    const pic = coverFitPhoto(photo, face.w, face.h, r, pan.x, pan.y);
    ctx.save();
    roundedRectPath(ctx, face.x, face.y, face.w, face.h, r);
    ctx.clip();
    ctx.drawImage(pic, face.x, face.y);
    ctx.restore();
  }
  if (text.on && text.content) {
    ctx.save();
    roundedRectPath(ctx, face.x, face.y, face.w, face.h, 16);
    ctx.clip();
    drawStickerText(ctx, text, face);
    ctx.restore();
  }
}

export function makeStickerIcon(canvas: HTMLCanvasElement, name: string, template: IconRecord | null): IconRecord {
  return {
    id: `sticker_${Date.now()}`,
    name,
    iconPath: canvas.toDataURL('image/png'),
    packId: 'local-imported',
    category: 'sticker',
    style: 'creative',
    colorGroup: template?.colorGroup,
    colors: template?.colors,
    shape: template?.shape,
    tags: [],
  };
}

/** At most 512 px on the longer side, on white, as JPEG 0.88 (shared preset uploads). */
export async function shrinkToJpeg(dataUrl: string): Promise<string> {
  const img = await loadImage(dataUrl);
  const { w, h } = sizeOf(img);
  const scale = Math.min(1, 512 / Math.max(w, h));
  const cw = Math.max(1, Math.round(w * scale));
  const ch = Math.max(1, Math.round(h * scale));
  const [c, ctx] = makeCanvas(cw, ch);
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, cw, ch);
  ctx.drawImage(img, 0, 0, cw, ch);
  return c.toDataURL('image/jpeg', 0.88);
}

/** A picture fitted into a transparent 512 x 512 PNG (base-image library uploads). */
export async function normaliseBaseImage(dataUrl: string): Promise<string> {
  let img: HTMLImageElement;
  try {
    img = await loadImage(dataUrl);
  } catch {
    throw new Error('图片解码失败');
  }
  const [c, ctx] = makeCanvas();
  drawFitted(ctx, img);
  return c.toDataURL('image/png');
}

/** Standard HSL (degrees, percent, percent) to "#rrggbb". */
export function hslToHex(h: number, s: number, l: number): string {
  const S = s / 100;
  const L = l / 100;
  const k = (n: number) => (n + h / 30) % 12;
  const a = S * Math.min(L, 1 - L);
  const f = (n: number) => L - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
  const hex = (v: number) => clamp(0, 255, Math.round(v * 255)).toString(16).padStart(2, '0');
  return `#${hex(f(0))}${hex(f(8))}${hex(f(4))}`;
}

const thumbnails = new Map<string, Promise<string>>();

/**
 * A copy of a picture no larger than `maxSide` on its longer side, for showing in lists: the
 * page then lays out and keeps small pictures instead of decoding every full one at each
 * drawing. Kept per key; a picture that is small already, or cannot be read, is used as it is.
 */
export function thumbnailOf(key: string, dataUrl: string, maxSide: number): Promise<string> {
  const k = `${maxSide}:${key}`;
  let hit = thumbnails.get(k);
  if (!hit) {
    hit = loadImage(dataUrl).then(
      (img) => {
        const { w, h } = sizeOf(img);
        if (!w || !h || Math.max(w, h) <= maxSide) return dataUrl;
        const scale = maxSide / Math.max(w, h);
        const [c, ctx] = makeCanvas(Math.max(1, Math.round(w * scale)), Math.max(1, Math.round(h * scale)));
        ctx.drawImage(img, 0, 0, c.width, c.height);
        return c.toDataURL('image/png');
      },
      () => dataUrl,
    );
    thumbnails.set(k, hit);
  }
  return hit;
}
