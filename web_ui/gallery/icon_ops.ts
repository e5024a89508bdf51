// The one road from a picked icon to a local .ico file the program can put on a folder: the icon
// record, the layered path resolution with its small cache, ICO packing and canvas conversions,
// and thin wrappers over the folder-icon commands and dialogs.
import { appLocalDataDir, convertFileSrc, dialog, invoke, joinPath, readFile } from '../bridge';
import { getFileUrl } from '../service/client';

export interface IconRecord {
  id: string;
  name: string;
  iconPath?: string;
  thumbPath?: string;
  packId?: string;
  category?: string;
  style?: string;
  customStyleName?: string;
  colorGroup?: string;
  tags?: string[];
  colors?: { primary?: string; secondary?: string; accent?: string };
  shape?: string;
  downloadCount?: number;
  favoriteCount?: number;
  createdAt?: string | number;
}

export interface IconResolution {
  path: string;
  diag: string[];
}

export interface IconOpResult {
  success: boolean;
  message: string;
  folderPath?: string;
  iconPath?: string;
}

export interface BatchIconResult {
  successCount: number;
  failCount: number;
  results: IconOpResult[];
}

export interface FolderInfo {
  path: string;
  name: string;
  hasCustomIcon: boolean;
  currentIconPath?: string | null;
}

export interface IcoFrame {
  size: number;
  data: Uint8Array;
}

export const ICO_SIZES = [256, 48, 32, 16];
const CANVAS_EDGE = 512;
const LAST_PICK_DIR_KEY = 'zq_last_pick_image_dir';

// ---------------------------------------------------------------- bytes

export function uint8ArrayToBase64(bytes: Uint8Array): string {
  const SLICE = 32768;
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += SLICE) {
    parts.push(String.fromCharCode.apply(null, Array.from(bytes.subarray(i, i + SLICE))));
  }
  return btoa(parts.join(''));
}

export function createMultiSizeIco(frames: IcoFrame[]): Uint8Array {
  const n = frames.length;
  const head = 6 + 16 * n;
  const total = head + frames.reduce((s, f) => s + f.data.length, 0);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  view.setUint16(0, 0, true);
  view.setUint16(2, 1, true);
  view.setUint16(4, n, true);
  let offset = head;
  frames.forEach((f, i) => {
    const e = 6 + 16 * i;
    const edge = f.size >= 256 ? 0 : f.size;
    out[e] = edge;
    out[e + 1] = edge;
    out[e + 2] = 0;
    out[e + 3] = 0;
    view.setUint16(e + 4, 1, true);
    view.setUint16(e + 6, 32, true);
    view.setUint32(e + 8, f.data.length, true);
    view.setUint32(e + 12, offset, true);
    out.set(f.data, offset);
    offset += f.data.length;
  });
  return out;
}

export type PictureKind = 'ico' | 'png' | 'jpeg' | 'bmp' | null;

/** What the first bytes say the file is; null for anything else (or fewer than 5 bytes). */
export function pictureKind(b: Uint8Array): PictureKind {
  if (b.length <= 4) return null;
  if (b[0] === 0x00 && b[1] === 0x00 && b[2] === 0x01 && b[3] === 0x00) return 'ico';
  if (b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return 'png';
  if (b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'jpeg';
  if (b[0] === 0x42 && b[1] === 0x4d) return 'bmp';
  return null;
}

function bytesToDataUrl(bytes: Uint8Array, kind: Exclude<PictureKind, null>): string {
  const type = kind === 'ico' ? 'image/x-icon' : `image/${kind}`;
  return `data:${type};base64,${uint8ArrayToBase64(bytes)}`;
}

// ---------------------------------------------------------------- the generated drawing

const HEX_COLOUR = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
const DEFAULT_COLOUR = '#6366f1';

export function iconColours(icon: Pick<IconRecord, 'colors'>): { p: string; s: string; a: string } {
  const pick = (v: unknown) => (typeof v === 'string' && HEX_COLOUR.test(v) ? v : DEFAULT_COLOUR);
  return { p: pick(icon.colors?.primary), s: pick(icon.colors?.secondary), a: pick(icon.colors?.accent) };
}

function shapeOverlay(shape: string | undefined, S: string, A: string): string {
  const W = 'fill="#ffffff" fill-opacity="0.9"';
  switch (shape) {
    case 'briefcase':
      return `<rect x="21" y="31" width="22" height="14" rx="2" ${W}/><path d="M28 31 L28 28 L36 28 L36 31" stroke="#ffffff" stroke-opacity="0.9" stroke-width="2" fill="none"/><line x1="21" y1="37" x2="43" y2="37" stroke="${S}" stroke-width="1.5"/>`;
    case 'rocket':
      return `<path d="M32 26 L37 39 L37 43 L27 43 L27 39 Z" ${W}/><circle cx="32" cy="35" r="2" fill="${S}"/><path d="M27 41 L24 45 L27 44 Z" ${W}/><path d="M37 41 L40 45 L37 44 Z" ${W}/>`;
    case 'leaf':
      return `<path d="M32 26 Q43 37 32 48 Q21 37 32 26 Z" fill="#ffffff" fill-opacity="0.85"/><line x1="32" y1="28" x2="32" y2="46" stroke="${S}" stroke-width="1"/>`;
    case 'chip': {
      const pins = [25, 29.2, 33.4, 37.6]
        .flatMap((x) => [28, 43].map((y) => `<rect x="${x}" y="${y}" width="2" height="3" ${W}/>`))
        .join('');
      return `<rect x="25" y="30" width="14" height="14" rx="2" ${W}/><rect x="28" y="33" width="8" height="8" rx="1" fill="${S}"/>${pins}`;
    }
    case 'gamepad':
      return `<path d="M21 34 Q21 30 28 30 L36 30 Q43 30 43 34 L43 40 Q43 44 35 44 L33 42 L31 42 L29 44 Q21 44 21 40 Z" ${W}/>${[
        [28, 37],
        [36, 36],
        [34, 39],
        [38, 39],
      ]
        .map(([x, y]) => `<circle cx="${x}" cy="${y}" r="1.5" fill="${S}"/>`)
        .join('')}`;
    case 'heart':
      return `<path d="M32 47 L21 35 Q21 27 28 27 Q31 27 32 34 Q33 27 36 27 Q43 27 43 35 Z" ${W}/>`;
    case 'star':
      return `<path d="M32 26 L34.5 34 L43 34 L36 38 L38 47 L32 42 L26 47 L28 38 L21 34 L29.5 34 Z" ${W}/>`;
    case 'camera':
      return `<rect x="21" y="32" width="22" height="12" rx="2" ${W}/><path d="M28 32 L30 29 L36 29 L38 32 Z" ${W}/><circle cx="32" cy="38" r="4" fill="${S}"/><circle cx="37" cy="35" r="1" fill="${A}"/>`;
    case 'music':
      return `<path d="M29 27 L37 30 L37 41 L34 41 L34 36 L29 34 Z" ${W}/><ellipse cx="29" cy="41" rx="3" ry="2.5" ${W}/><ellipse cx="36" cy="42" rx="3" ry="2.5" ${W}/>`;
    case 'book':
      return `<path d="M21 31 L32 33 L43 31 L43 43 L32 41 L21 43 Z" ${W}/><line x1="32" y1="33" x2="32" y2="41" stroke="${S}" stroke-width="1"/>`;
    case 'palette':
      return `<path d="M32 26 Q43 26 43 37 Q43 42 34 42 Q32 42 32 40 Q32 38 30 38 Q21 38 21 35 Q21 26 32 26 Z" ${W}/><circle cx="29" cy="34" r="1.5" fill="${A}"/><circle cx="35" cy="33" r="1.5" fill="#fbbf24"/><circle cx="37" cy="37" r="1.5" fill="#34d399"/>`;
    default:
      return '';
  }
}

export function generateIconSvg(icon: Pick<IconRecord, 'colors' | 'shape'>): string {
  const { p, s, a } = iconColours(icon);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 64 64" fill="none">` +
    `<defs><linearGradient id="grad" x1="0" y1="0" x2="0" y2="1"><stop offset="0%" stop-color="${p}"/><stop offset="100%" stop-color="${s}"/></linearGradient>` +
    `<linearGradient id="gradTab" x1="0" y1="0" x2="0" y2="1"><stop offset="0%" stop-color="${a}"/><stop offset="100%" stop-color="${p}"/></linearGradient>` +
    `<filter id="shadow" x="-20%" y="-20%" width="140%" height="140%"><feDropShadow dx="0" dy="2" stdDeviation="2" flood-color="#000000" flood-opacity="0.3"/></filter></defs>` +
    `<g filter="url(#shadow)">` +
    `<path d="M6 14 L6 20 Q6 22 8 22 L26 22 L30 26 L56 26 Q58 26 58 28 L58 24 Q58 22 56 22 L32 22 L28 18 L8 18 Q6 18 6 16 Z" fill="url(#gradTab)"/>` +
    `<path d="M6 20 Q6 18 8 18 L28 18 L32 22 L56 22 Q58 22 58 24 L58 50 Q58 52 56 52 L8 52 Q6 52 6 50 Z" fill="url(#grad)"/>` +
    `<path d="M8 24 L56 24 L56 26 L8 26 Z" fill="#ffffff" fill-opacity="0.15"/>` +
    `</g>${shapeOverlay(icon.shape, s, a)}</svg>`
  );
}

// ---------------------------------------------------------------- canvas work

function loadImage(src: string, failure: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(failure));
    img.src = src;
  });
}

function canvas(edge: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const c = document.createElement('canvas');
  c.width = edge;
  c.height = edge;
  const ctx = c.getContext('2d');
  if (!ctx) throw new Error('画布不可用');
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  return [c, ctx];
}

function canvasPng(c: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    c.toBlob((blob) => {
      if (!blob) return reject(new Error('PNG 编码失败'));
      blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject);
    }, 'image/png');
  });
}

/**
 * The one name an icon's ICO is saved under in the program's icon cache, so that each start saves
 * over the same file instead of adding a copy. Characters the program would drop from a file name
 * are spelled out as "." and six hexadecimal digits, so two ids never share a file.
 */
export function iconFileName(id: string): string {
  const safe = Array.from(id, (c) => (/^[A-Za-z0-9_-]$/.test(c) ? c : '.' + c.codePointAt(0)!.toString(16).padStart(6, '0')));
  return `icon_${safe.join('')}.ico`;
}

function saveIcoBytes(bytes: Uint8Array, id: string): Promise<string> {
  return invoke<string>('save_temp_icon', { data: uint8ArrayToBase64(bytes), filename: iconFileName(id) });
}

async function saveIco(frames: IcoFrame[], id: string): Promise<string> {
  return saveIcoBytes(createMultiSizeIco(frames), id);
}

/** The ICO bytes of a picture (PNG frames 256, 48, 32, 16, fitted and centred). */
export async function imageToIcoBytes(source: string): Promise<Uint8Array> {
  const img = await loadImage(source, '图标图片加载失败');
  const w = img.naturalWidth || CANVAS_EDGE;
  const h = img.naturalHeight || CANVAS_EDGE;
  const k = Math.min(CANVAS_EDGE / w, CANVAS_EDGE / h);
  const [big, bctx] = canvas(CANVAS_EDGE);
  const bw = w * k;
  const bh = h * k;
  const bx = (CANVAS_EDGE - bw) / 2;
  const by = (CANVAS_EDGE - bh) / 2;
  bctx.drawImage(img, bx, by, bw, bh);
  const frames: IcoFrame[] = [];
  for (const n of ICO_SIZES) {
    const m = Math.min(n / w, n / h);
    const [c, ctx] = canvas(n);
    const fw = w * m;
    const fh = h * m;
    ctx.drawImage(big, bx, by, bw, bh, (n - fw) / 2, (n - fh) / 2, fw, fh);
    frames.push({ size: n, data: await canvasPng(c) });
  }
  return createMultiSizeIco(frames);
}

export async function convertImageToIco(source: string, id: string): Promise<string> {
  return saveIcoBytes(await imageToIcoBytes(source), id);
}

export async function generateIcoFromIcon(icon: IconRecord): Promise<string> {
  const svg = generateIconSvg(icon);
  const url = 'data:image/svg+xml;base64,' + uint8ArrayToBase64(new TextEncoder().encode(svg));
  const img = await loadImage(url, '图标SVG渲染失败，请检查图标数据');
  const [big, bctx] = canvas(CANVAS_EDGE);
  bctx.drawImage(img, 0, 0, CANVAS_EDGE, CANVAS_EDGE);
  const frames: IcoFrame[] = [];
  for (const n of ICO_SIZES) {
    const [c, ctx] = canvas(n);
    ctx.drawImage(big, 0, 0, CANVAS_EDGE, CANVAS_EDGE, 0, 0, n, n);
    frames.push({ size: n, data: await canvasPng(c) });
  }
  return saveIco(frames, icon.id);
}

// ---------------------------------------------------------------- resolution

/** The canvas conversions the resolution goes through (replaceable where no canvas exists). */
export const conversions = {
  fromImage: (source: string, id: string) => convertImageToIco(source, id),
  fromIcon: (icon: IconRecord) => generateIcoFromIcon(icon),
};

const CACHE_LIMIT = 64;
const CACHE_TTL_MS = 6 * 3600 * 1000;
const cache = new Map<string, { path: string; at: number }>();
let now = () => Date.now();

/** Test seam: the clock and a clean cache. */
export function resetResolutionCacheForTests(clock?: () => number): void {
  cache.clear();
  inFlight.clear();
  now = clock ?? (() => Date.now());
}

export const DRIVE_PATH = /^[A-Za-z]:[\\/]/;

function msgOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

/** A record is made on this machine unless the web service sent it. */
export function madeOnThisMachine(icon: IconRecord): boolean {
  return icon.packId !== 'uploaded';
}

function extOf(iconPath: string): string {
  const dot = iconPath.lastIndexOf('.');
  const ext = (dot < 0 ? iconPath : iconPath.slice(dot + 1)).toLowerCase();
  return ext || 'ico';
}

async function fileBytes(path: string): Promise<Uint8Array | null> {
  try {
    return await readFile(path);
  } catch {
    return null;
  }
}

/** A local file as a real ICO: itself when it is one, converted when it is a picture, else ''. */
async function localAsIco(path: string, id: string): Promise<string> {
  const bytes = await fileBytes(path);
  if (!bytes) return '';
  const kind = pictureKind(bytes);
  if (kind === 'ico') return path;
  if (!kind) return '';
  return conversions.fromImage(bytesToDataUrl(bytes, kind), id);
}

/** Downloaded bytes as a saved ICO: kept when they are one, converted when they are a picture. */
async function bytesAsIco(bytes: Uint8Array, icon: IconRecord): Promise<string> {
  const kind = pictureKind(bytes);
  if (!kind) return '';
  if (kind === 'ico') return saveIcoBytes(bytes, icon.id);
  return conversions.fromImage(bytesToDataUrl(bytes, kind), icon.id);
}

async function fetchBytes(url: string): Promise<{ status: number; bytes: Uint8Array | null }> {
  const res = await fetch(url);
  if (!res.ok) return { status: res.status, bytes: null };
  return { status: res.status, bytes: new Uint8Array(await res.arrayBuffer()) };
}

export async function resolveIconPathUncached(icon: IconRecord): Promise<IconResolution> {
  const iconPath = icon.iconPath ?? '';
  const packId = icon.packId ?? '';
  const diag = [`iconPath=${iconPath || '(空)'} packId=${packId || '(空)'}`];
  const done = (path: string) => ({ path, diag });

  if (iconPath) {
    const local = DRIVE_PATH.test(iconPath) ? 1 : iconPath.startsWith('/') && !iconPath.startsWith('/assets/') ? 2 : 0;
    if (local) {
      const label = local === 1 ? '绝对路径' : '/ 开头路径';
      if (!madeOnThisMachine(icon)) {
        diag.push(`层${local}跳过: 服务器记录不指向本地文件`);
      } else {
        try {
          const p = await localAsIco(iconPath, icon.id);
          if (p) {
            diag.push(`层${local}命中: ${label}`);
            return done(p);
          }
          diag.push(`层${local}失败: 文件不存在或不是图片`);
        } catch (e) {
          diag.push(`层${local}异常: ${msgOf(e)}`);
        }
      }
    }

    if (iconPath.startsWith('http')) {
      diag.push('层3尝试: HTTP fetch');
      try {
        const { status, bytes } = await fetchBytes(iconPath);
        if (!bytes) diag.push(`层3失败: HTTP ${status}`);
        else {
          const p = await bytesAsIco(bytes, icon);
          if (p) {
            diag.push('层3成功');
            return done(p);
          }
          diag.push('层3失败: 不是图标或图片');
        }
      } catch (e) {
        diag.push(`层3异常: ${msgOf(e)}`);
      }
    }

    if (packId !== 'uploaded' && (iconPath.startsWith('icons/') || iconPath.startsWith('/assets/'))) {
      diag.push('层4尝试: 内置图标资源');
      try {
        const full = await joinPath(await appLocalDataDir(), iconPath.replace(/^\/+/, ''));
        const { status, bytes } = await fetchBytes(convertFileSrc(full));
        const p = bytes ? await bytesAsIco(bytes, icon) : '';
        if (p) {
          diag.push('层4成功');
          return done(p);
        }
        diag.push(`层4失败: HTTP ${status}`);
      } catch (e) {
        diag.push(`层4异常: ${msgOf(e)}`);
      }
    }

    if ((packId === 'uploaded' || packId === 'local-imported') && !iconPath.startsWith('/assets/')) {
      diag.push('层5尝试: uploaded 图标');
      if (/\.dat$/i.test(iconPath)) {
        try {
          const local = await invoke<string | null>('get_uploaded_icon_path', { key: iconPath });
          if (local) {
            diag.push('层5a成功: 本地保存文件');
            // The program applies icons only from its own stores, which the temporary folder of
            // this copy is not: the icon goes into the icon cache.
            const bytes = /\.ico$/i.test(local) ? await fileBytes(local) : null;
            if (bytes && pictureKind(bytes) === 'ico') return done(await saveIcoBytes(bytes, icon.id));
            try {
              const dataUrl = await getFileUrl(local);
              if (dataUrl) {
                diag.push('层5a转换成功');
                return done(await conversions.fromImage(dataUrl, icon.id));
              }
            } catch (e) {
              diag.push(`层5a转换异常: ${msgOf(e)}`);
            }
          }
        } catch (e) {
          diag.push(`层5a异常(.dat): ${msgOf(e)}`);
        }
      } else {
        diag.push('层5a跳过: 服务器文件键(非.dat)，不走本地 uploads');
      }
      try {
        const url = await getFileUrl(iconPath);
        if (url) {
          diag.push('层5b成功: getFileUrl');
          return done(await conversions.fromImage(url, icon.id));
        }
        diag.push('层5b失败: getFileUrl 返回空(可能未登录/token过期)');
      } catch (e) {
        diag.push(`层5b异常: ${msgOf(e)}`);
      }
    }
  }

  diag.push('层6兜底: generateIcoFromIcon');
  try {
    const p = await conversions.fromIcon(icon);
    diag.push('层6成功');
    return done(p);
  } catch (e) {
    diag.push(`层6失败: ${msgOf(e)}`);
    return done('');
  }
}

async function stillThere(path: string): Promise<boolean> {
  const bytes = await fileBytes(path);
  return !!bytes && pictureKind(bytes) === 'ico';
}

const inFlight = new Map<string, Promise<IconResolution>>();

/** The resolution with its cache; one resolution at a time per key (the others share it). */
export function resolveIconPath(icon: IconRecord): Promise<IconResolution> {
  const key = `${icon.id}:${icon.iconPath ?? ''}`;
  const running = inFlight.get(key);
  if (running) return running.then((r) => ({ path: r.path, diag: [...r.diag] }));
  const p = resolveCached(key, icon).finally(() => inFlight.delete(key));
  inFlight.set(key, p);
  return p;
}

async function resolveCached(key: string, icon: IconRecord): Promise<IconResolution> {
  const hit = cache.get(key);
  let staleNote: string | null = null;
  if (hit) {
    cache.delete(key);
    if (now() - hit.at < CACHE_TTL_MS) {
      // A cached file can vanish (cleaned store): drop it and resolve once more.
      if (await stillThere(hit.path)) {
        cache.set(key, { path: hit.path, at: now() });
        return { path: hit.path, diag: ['缓存命中'] };
      }
      staleNote = '缓存失效: 文件已不存在，重新解析';
    }
  }
  const r = await resolveIconPathUncached(icon);
  if (staleNote) r.diag.unshift(staleNote);
  if (r.path) {
    cache.set(key, { path: r.path, at: now() });
    while (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  }
  return r;
}

export async function ensureLocalIconFile(icon: IconRecord): Promise<IconResolution> {
  const { path, diag } = await resolveIconPath(icon);
  if (path && DRIVE_PATH.test(path)) return { path, diag };
  if (path) diag.push(`非本地路径: ${path}`);
  for (const p of [icon.iconPath, icon.thumbPath]) {
    if (!p) continue;
    try {
      const url = await getFileUrl(p);
      if (!url) {
        diag.push(`取图失败(空): ${p}`);
        continue;
      }
      const out = await conversions.fromImage(url, icon.id);
      if (out) {
        diag.push(`图片转 ICO 成功: ${p}`);
        return { path: out, diag };
      }
    } catch (e) {
      diag.push(`图片转 ICO 失败 ${p}: ${msgOf(e)}`);
    }
  }
  return { path: '', diag };
}

// ---------------------------------------------------------------- commands and dialogs

export const replaceFolderIcon = (folderPath: string, iconPath: string, iconId = '') =>
  invoke<IconOpResult>('replace_folder_icon', { folderPath, iconPath, iconId });
export const batchReplaceIcons = (folderPaths: string[], iconPath: string, iconId = '') =>
  invoke<BatchIconResult>('batch_replace_icons', { folderPaths, iconPath, iconId });
export const restoreFolderIcon = (folderPath: string) => invoke<IconOpResult>('restore_folder_icon', { folderPath });
export const batchRestoreIcons = (folderPaths: string[]) => invoke<BatchIconResult>('batch_restore_icons', { folderPaths });
export const getFolderInfo = (folderPath: string) => invoke<FolderInfo>('get_folder_info', { folderPath });
export const listSubfolders = (folderPath: string) => invoke<string[]>('list_subfolders', { folderPath });
export const forceRefreshIconcache = () => invoke<unknown>('force_refresh_iconcache');

export function trimSeparators(p: string): string {
  return p.replace(/[\\/]+$/, '');
}

/** The folder a path lies in, or null when it has no separator after its first character. */
export function parentOf(p: string): string | null {
  const t = trimSeparators(p);
  const i = Math.max(t.lastIndexOf('\\'), t.lastIndexOf('/'));
  return i > 0 ? t.slice(0, i) : null;
}

export async function pickFolder(current?: string): Promise<string | null> {
  const defaultPath = current ? parentOf(current) ?? undefined : undefined;
  const answer = await dialog.open({
    directory: true,
    multiple: false,
    defaultPath,
    title: '选择目标文件夹 — 单击文件夹选中，然后点右下角「选择文件夹」按钮确认（勿双击）',
  });
  if (Array.isArray(answer)) return answer[0] ?? null;
  return typeof answer === 'string' ? answer : null;
}

export async function pickFolders(): Promise<string[]> {
  const answer = await dialog.open({
    directory: true,
    multiple: true,
    title: '选择目标文件夹（可多选，单击选中后点击下方选择文件夹按钮确认）',
  });
  return dialog.selectedPaths(answer);
}

export async function pickIconFiles(extensions: string[] = ['ico']): Promise<string[]> {
  const answer = await dialog.open({ multiple: true, filters: [{ name: '图标文件', extensions }] });
  return dialog.selectedPaths(answer);
}

export function getLastPickImageDir(): string | undefined {
  try {
    return localStorage.getItem(LAST_PICK_DIR_KEY) || undefined;
  } catch {
    return undefined;
  }
}

export function rememberPickImageDir(p: string | string[] | null | undefined): void {
  const first = Array.isArray(p) ? p[0] : p;
  if (!first) return;
  const dir = parentOf(first);
  if (!dir) return;
  try {
    localStorage.setItem(LAST_PICK_DIR_KEY, dir);
  } catch {
    // ignored
  }
}

/** Last non-empty element of a path, "\" read as "/". */
export function folderNameOf(p: string): string {
  const t = trimSeparators(p.replace(/\\/g, '/'));
  const parts = t.split('/').filter(Boolean);
  return parts[parts.length - 1] ?? t;
}
