// Pictures for the role editor: the tint preview and SVG rasterising. A preview is made at
// preview size, never at a photo's full size, so that a large picture does not hold up the page.
import { parseTint, tintPixels } from './editor_math';

/** Longest side of a tint preview, in canvas pixels (the editor box is at most ~300 CSS pixels). */
export const PREVIEW_MAX_SIDE = 512;

// Decoded pictures by address: a frame is decoded once, however often its tint changes.
const decoded = new Map<string, Promise<HTMLImageElement>>();
const DECODED_KEEP = 12;

export function loadImage(src: string): Promise<HTMLImageElement> {
  const hit = decoded.get(src);
  if (hit) {
    decoded.delete(src);
    decoded.set(src, hit);
    return hit;
  }
  const p = new Promise<HTMLImageElement>((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('图片加载失败'));
    img.src = src;
  });
  p.catch(() => decoded.delete(src));
  decoded.set(src, p);
  while (decoded.size > DECODED_KEEP) decoded.delete(decoded.keys().next().value!);
  return p;
}

/** The canvas size of a preview of a w x h picture. */
export function previewSize(w: number, h: number, max = PREVIEW_MAX_SIDE): [number, number] {
  const scale = Math.min(1, max / Math.max(w, h, 1));
  return [Math.max(1, Math.round(w * scale)), Math.max(1, Math.round(h * scale))];
}

// A frame's pixels at preview size, made once per frame: every later tint starts from these,
// so a change of colour costs the same for a photo as for a small picture.
const scaled = new Map<string, Promise<ImageData>>();

function previewPixels(src: string): Promise<ImageData> {
  const hit = scaled.get(src);
  if (hit) return hit;
  const p = loadImage(src).then((img) => {
    const [w, h] = previewSize(img.naturalWidth, img.naturalHeight);
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) throw new Error('画布不可用');
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(img, 0, 0, w, h);
    return ctx.getImageData(0, 0, w, h);
  });
  p.catch(() => scaled.delete(src));
  scaled.set(src, p);
  while (scaled.size > DECODED_KEEP) scaled.delete(scaled.keys().next().value!);
  return p;
}

/** The first frame tinted as the program renders it, as a PNG data URL; null for no valid tint. */
export async function tintPreview(src: string, tint: string | null): Promise<string | null> {
  const rgb = parseTint(tint);
  if (!rgb || !src) return null;
  const base = await previewPixels(src);
  const data = new ImageData(new Uint8ClampedArray(base.data), base.width, base.height);
  tintPixels(data.data, rgb);
  const canvas = document.createElement('canvas');
  canvas.width = base.width;
  canvas.height = base.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.putImageData(data, 0, 0);
  return canvas.toDataURL('image/png');
}

export interface RoleFrame {
  base64: string;
  dataUrl: string;
  name: string;
}

function readFile(file: File, as: 'text' | 'dataUrl'): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result ?? ''));
    r.onerror = () => reject(r.error ?? new Error('读取文件失败'));
    if (as === 'text') r.readAsText(file);
    else r.readAsDataURL(file);
  });
}

/** An SVG drawn centred on a 512 x 512 transparent canvas, as a PNG frame. */
export async function rasterizeSvg(file: File): Promise<RoleFrame> {
  const text = await readFile(file, 'text');
  const img = await new Promise<HTMLImageElement>((resolve, reject) => {
    const i = new Image();
    i.onload = () => resolve(i);
    i.onerror = () => reject(new Error('SVG 解码失败'));
    i.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(text);
  });
  const w = img.naturalWidth || 512;
  const h = img.naturalHeight || 512;
  const width = img.naturalWidth && img.naturalHeight ? w : 512;
  const height = img.naturalWidth && img.naturalHeight ? h : 512;
  const canvas = document.createElement('canvas');
  canvas.width = 512;
  canvas.height = 512;
  const ctx = canvas.getContext('2d')!;
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  const scale = Math.min(512 / width, 512 / height);
  const dw = width * scale;
  const dh = height * scale;
  ctx.drawImage(img, (512 - dw) / 2, (512 - dh) / 2, dw, dh);
  const dataUrl = canvas.toDataURL('image/png');
  return { base64: dataUrl.slice(dataUrl.indexOf(',') + 1), dataUrl, name: file.name };
}

/** Any other picture: read as it is. */
export async function readFrame(file: File): Promise<RoleFrame> {
  if (file.name.toLowerCase().endsWith('.svg')) return rasterizeSvg(file);
  const dataUrl = await readFile(file, 'dataUrl');
  return { base64: dataUrl.slice(dataUrl.indexOf(',') + 1), dataUrl, name: file.name };
}

const ROLE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.webp', '.gif', '.svg'];

/** The files a role takes from a drop or the chooser, and whether they are one GIF. */
export function pickRoleFiles<T extends { name: string; type?: string }>(files: readonly T[], animated: boolean): { taken: T[]; isGif: boolean } {
  const images = files.filter((f) => (f.type ?? '').startsWith('image/') || ROLE_EXTENSIONS.some((e) => f.name.toLowerCase().endsWith(e)));
  const taken = images.slice(0, animated ? 20 : 1);
  return { taken, isGif: taken.length === 1 && taken[0]!.name.toLowerCase().endsWith('.gif') };
}
