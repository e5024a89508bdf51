// The page's one way to the maker's web service: origin rules, the sign-in token, JSON requests
// with a time limit and a connection breaker, uploads with a local fallback, and the turning of
// file references into addresses an image can show (through the program's web cache).
import { convertFileSrc, hasShellBridge, invoke } from '../bridge/core';

export const CONNECTION_FAILED_TEXT = '无法连接服务器，请检查网络连接后重试';
export const SERVER_OVERRIDE_KEY = 'marrowlight-server';
/** Where an older build kept the token in the clear; read once to move it, then removed. */
export const LEGACY_TOKEN_KEY = 'marrowlight-token';

const REQUEST_LIMIT_MS = 6_000;
const UPLOAD_LIMIT_MS = 120_000;
const DOWNLOAD_LIMIT_MS = 60_000;
export const BREAKER_WINDOW_MS = 60_000;

/** The program's build setting until the program answers (outside the shell it stays). */
let builtInOrigin = 'https://brindlecove.example';
let token: string | null = null;

/** A failed request: the text to show, and the HTTP status when the service answered. */
export class ApiError extends Error {
  status?: number;
  constructor(message: string, status?: number) {
    super(message);
    this.name = 'ApiError';
    if (status !== undefined) this.status = status;
  }
}

// Clock and breaker, replaceable by tests.
let now: () => number = () => Date.now();
export function setClockForTests(fn: () => number): void {
  now = fn;
}
const breaker: { serverReachable: boolean | undefined; lastConnectionFailureAt: number } = {
  serverReachable: undefined,
  lastConnectionFailureAt: 0,
};
export function breakerState(): Readonly<typeof breaker> {
  return breaker;
}
export function resetBreaker(): void {
  breaker.serverReachable = undefined;
  breaker.lastConnectionFailureAt = 0;
}

/**
 * Loads the service origin (the program's build setting, or the run's replacement) and the stored
 * sign-in token from the program. The token is kept by the program, sealed, never in local
 * storage; the page holds it in memory only. Never fails.
 */
export async function initServiceClient(): Promise<void> {
  if (!hasShellBridge) return;
  try {
    const s = await invoke<{ origin?: string; token?: string | null }>('service_session_load');
    if (s?.origin) builtInOrigin = s.origin.replace(/\/+$/, '');
    token = typeof s?.token === 'string' && s.token ? s.token : null;
  } catch (e) {
    console.warn('[auth] 读取登录凭据失败:', e);
  }
  // A token an older build left in local storage moves to the program once.
  try {
    const legacy = localStorage.getItem(LEGACY_TOKEN_KEY);
    if (legacy !== null) {
      localStorage.removeItem(LEGACY_TOKEN_KEY);
      if (!token && legacy) setToken(legacy);
    }
  } catch {
    // no local storage: nothing to move
  }
}

/** For tests and for the start-up outside the shell. */
export function setBuiltInOriginForTests(origin: string): void {
  builtInOrigin = origin;
}

const LOOPBACK_RE = /^https?:\/\/(localhost|127\.0\.0\.1)(:\d+)?\/?$/i;

/** The service origin: the built-in one, or an accepted override (https, the same host or its
 * "www." form). Read on every call. */
export function getServerOrigin(): string {
  let override: string | null = null;
  try {
    override = localStorage.getItem(SERVER_OVERRIDE_KEY);
  } catch {
    override = null;
  }
  if (!override || LOOPBACK_RE.test(override.trim())) return builtInOrigin;
  if (/^http:/i.test(override)) {
    console.warn('[安全] 检测到不安全的 http 服务器地址，已自动回退到内置 HTTPS 地址');
    return builtInOrigin;
  }
  let url: URL;
  try {
    url = new URL(override);
  } catch {
    return builtInOrigin;
  }
  if (url.protocol !== 'https:') return builtInOrigin;
  let builtInHost = '';
  try {
    builtInHost = new URL(builtInOrigin).hostname.toLowerCase();
  } catch {
    return builtInOrigin;
  }
  const host = url.hostname.toLowerCase();
  if (host === builtInHost || host === `www.${builtInHost}`) return url.origin;
  console.warn('[安全] 检测到非官方服务器地址，已自动回退到内置 HTTPS 地址');
  return builtInOrigin;
}

export function getToken(): string | null {
  return token;
}

/** Keeps the token in memory and has the program store it sealed. */
export function setToken(value: string): void {
  token = value || null;
  persistToken(token);
}

export function clearToken(): void {
  token = null;
  persistToken(null);
}

function persistToken(value: string | null): void {
  if (!hasShellBridge) return;
  invoke('service_session_save', { token: value }).catch((e) => console.warn('[auth] 保存登录凭据失败:', e));
}

function authHeaders(json: boolean): Record<string, string> {
  const h: Record<string, string> = {};
  if (json) h['Content-Type'] = 'application/json';
  if (token) h['Authorization'] = `Bearer ${token}`;
  return h;
}

export const INVALID_PATH_VALUE_TEXT = '请求的标识无效';

/**
 * A service path with every interpolated value URI-encoded as one segment, the only way a value
 * enters a path: "/", "?", "#" and "%" in it can never reach another endpoint. An empty value,
 * "." or ".." is refused (ApiError), since a URL takes those as steps however they are encoded.
 */
export function servicePath(parts: TemplateStringsArray, ...values: Array<string | number>): string {
  let path = parts[0]!;
  values.forEach((value, i) => {
    const text = String(value);
    if (text === '' || text === '.' || text === '..') throw new ApiError(INVALID_PATH_VALUE_TEXT);
    path += encodeURIComponent(text) + parts[i + 1]!;
  });
  return path;
}

/** Form encoding of a query map, keys in insertion order, empty values kept. */
export function queryString(params?: Record<string, string>): string {
  if (!params) return '';
  return new URLSearchParams(Object.entries(params)).toString();
}

/** The network layer's own failure, the time limit, or a text that says as much. */
export function isConnectionFailure(e: unknown): boolean {
  if (e instanceof TypeError) return true;
  if (e && typeof e === 'object' && (e as { name?: string }).name === 'AbortError') return true;
  const msg = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return /abort|network/i.test(msg);
}

async function failureFromResponse(res: Response, fallback: (status: number) => string, errorFirst = false): Promise<ApiError> {
  let body: { message?: unknown; error?: unknown } = {};
  try {
    body = await res.json();
  } catch {
    body = errorFirst ? { error: res.statusText } : { message: res.statusText };
  }
  const pick = (v: unknown) => (typeof v === 'string' && v ? v : '');
  const text = errorFirst
    ? pick(body?.error) || pick(body?.message)
    : pick(body?.message) || pick(body?.error);
  return new ApiError(text || fallback(res.status), res.status);
}

export interface RequestOptions {
  method?: string;
  body?: unknown;
  params?: Record<string, string>;
}

/** One JSON request through the breaker, with the 6 s limit. */
export async function apiRequest<T = any>(path: string, options: RequestOptions = {}): Promise<T> {
  const qs = queryString(options.params);
  const fullPath = qs ? `${path}?${qs}` : path;
  if (breaker.serverReachable === false && now() - breaker.lastConnectionFailureAt <= BREAKER_WINDOW_MS) {
    throw new ApiError(CONNECTION_FAILED_TEXT);
  }
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), REQUEST_LIMIT_MS);
  try {
    const res = await fetch(getServerOrigin() + fullPath, {
      method: options.method ?? 'GET',
      headers: authHeaders(true),
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      signal: controller.signal,
    });
    if (!res.ok) {
      const err = await failureFromResponse(res, (s) => `HTTP ${s}`);
      clearTimeout(timer);
      throw err;
    }
    clearTimeout(timer);
    const data = (await res.json()) as T;
    breaker.serverReachable = true;
    return data;
  } catch (e) {
    clearTimeout(timer);
    if (isConnectionFailure(e)) {
      breaker.serverReachable = false;
      breaker.lastConnectionFailureAt = now();
      throw new ApiError(CONNECTION_FAILED_TEXT);
    }
    breaker.serverReachable = true;
    throw e;
  }
}

/** What an upload gives: the service's answer, or the local copy made while it was out of reach
 * (its key ends ".dat" and `local` is true: such a key must not be published). */
export interface UploadResult {
  success?: boolean;
  key: string;
  url?: string;
  size: number;
  originalName?: string;
  deduplicated?: boolean;
  local?: boolean;
}

/** A key of a local upload copy (made while the service was out of reach). */
export function isLocalUpload(ref: string | UploadResult | null | undefined): boolean {
  if (!ref) return false;
  if (typeof ref === 'object') return ref.local === true || isLocalUpload(ref.key);
  return /\.dat$/i.test(ref) && isFileKey(ref);
}

export const api = {
  get<T = any>(path: string, params?: Record<string, string>): Promise<T> {
    return apiRequest<T>(path, { method: 'GET', params });
  },
  post<T = any>(path: string, body?: unknown): Promise<T> {
    return apiRequest<T>(path, { method: 'POST', body });
  },
  put<T = any>(path: string, body?: unknown): Promise<T> {
    return apiRequest<T>(path, { method: 'PUT', body });
  },
  delete<T = any>(path: string): Promise<T> {
    return apiRequest<T>(path, { method: 'DELETE' });
  },
  /** Every upload goes to "/api/files"; the path argument is kept for callers' symmetry. */
  async upload(_path: string, file: File, maxSide = 512): Promise<UploadResult> {
    const shrunk = await shrinkImageForUpload(file, maxSide);
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), UPLOAD_LIMIT_MS);
    let res: Response;
    let answer: UploadResult;
    try {
      const form = new FormData();
      form.append('file', shrunk, shrunk.name);
      res = await fetch(getServerOrigin() + '/api/files', {
        method: 'POST',
        headers: authHeaders(false),
        body: form,
        signal: controller.signal,
      });
      if (!res.ok) {
        const err = await failureFromResponse(res, (s) => `上传失败 (HTTP ${s})`);
        clearTimeout(timer);
        throw err;
      }
      answer = (await res.json()) as UploadResult;
      clearTimeout(timer);
    } catch (e) {
      clearTimeout(timer);
      if (e instanceof ApiError) throw e;
      console.warn('[upload] Server unreachable, falling back to local:', e);
      const local = await invoke<UploadResult>('save_upload_file', {
        data: await fileToBase64(shrunk),
        filename: shrunk.name,
      });
      return { ...local, local: true };
    }
    try {
      await invoke('save_upload_file', { data: await fileToBase64(shrunk), filename: shrunk.name });
    } catch (e) {
      console.warn('[upload] Local backup save failed:', e);
    }
    return answer;
  },
};

const SHRINKABLE = new Set(['image/png', 'image/jpeg', 'image/jpg', 'image/bmp', 'image/webp']);

/** The new name and type of a shrunk picture (PNG stays PNG; the rest becomes JPEG). */
export function shrunkNameAndType(name: string, type: string): { name: string; type: string } {
  if (type === 'image/png') return { name, type: 'image/png' };
  return { name: name.replace(/\.(bmp|webp)$/i, '.jpg'), type: 'image/jpeg' };
}

/** The size a picture is drawn at: at most `maxSide` on either side, proportions kept. */
export function fittedSize(width: number, height: number, maxSide: number): { width: number; height: number } {
  if (width <= maxSide && height <= maxSide) return { width, height };
  const scale = Math.min(maxSide / width, maxSide / height);
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}

export async function shrinkImageForUpload(file: File, maxSide = 512): Promise<File> {
  if (/(ico|icns)$/i.test(file.name) || !SHRINKABLE.has(file.type)) return file;
  try {
    const url = await blobToDataUrl(file);
    const img = await loadImage(url);
    const { width, height } = fittedSize(img.naturalWidth, img.naturalHeight, maxSide);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return file;
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(img, 0, 0, width, height);
    const out = shrunkNameAndType(file.name, file.type);
    const blob = await new Promise<Blob | null>((r) =>
      canvas.toBlob(r, out.type, out.type === 'image/jpeg' ? 0.9 : undefined),
    );
    if (!blob) return file;
    return new File([blob], out.name, { type: out.type });
  } catch {
    return file;
  }
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('image did not load'));
    img.src = src;
  });
}

export function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(blob);
  });
}

function bytesToBase64(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export async function fileToBase64(file: Blob): Promise<string> {
  const url = await blobToDataUrl(file);
  return url.slice(url.indexOf(',') + 1);
}

const FILE_KEY_RE = /^[A-Za-z0-9._-]{1,128}$/;
function isFileKey(s: string): boolean {
  return FILE_KEY_RE.test(s) && s.includes('.');
}

/** The service file key a reference names, if any. */
export function serverFileKey(ref: string | null | undefined): string | null {
  if (!ref || ref.startsWith('data:')) return null;
  let candidate = ref;
  if (ref.startsWith('http')) {
    const prefix = getServerOrigin() + '/api/files/';
    if (!ref.startsWith(prefix)) return null;
    candidate = ref.slice(prefix.length);
  }
  return isFileKey(candidate) ? candidate : null;
}

const LOCAL_PATH_RE = /^([A-Za-z]:[\\/]|\/)/;

/**
 * A fetch of one service file through the program's web cache: the cached copy first, else a
 * download whose base64 part is stored. 403 drops the cached copy. Never fails: an empty text
 * means nothing to show.
 */
export async function cachedFileFetch(url: string, cacheKey: string | null, options: { on403Drop?: boolean } = {}): Promise<string> {
  if (cacheKey) {
    try {
      const hit = await invoke<string | null>('icon_cache_read', { key: cacheKey });
      if (hit) return hit;
    } catch {
      // a broken cache only means a download
    }
  }
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), DOWNLOAD_LIMIT_MS);
  try {
    const res = await fetch(url, { headers: authHeaders(false), signal: controller.signal });
    if (res.status === 403 && options.on403Drop && cacheKey) {
      await invoke('icon_cache_delete', { key: cacheKey }).catch(() => {});
      return '';
    }
    if (!res.ok) return '';
    const b64 = bytesToBase64(new Uint8Array(await res.arrayBuffer()));
    const type = (res.headers.get('content-type') ?? 'application/octet-stream').split(';')[0].trim();
    const dataUrl = `data:${type};base64,${b64}`;
    if (b64 && cacheKey) await invoke('icon_cache_write', { key: cacheKey, data: b64 }).catch(() => {});
    return dataUrl;
  } catch {
    return '';
  } finally {
    clearTimeout(timer);
  }
}

/** cachedFileFetch of a service path; a path servicePath refuses shows nothing. Never fails. */
export async function cachedServiceFile(path: () => string, cacheKey: string | null, options: { on403Drop?: boolean } = {}): Promise<string> {
  let url: string;
  try {
    url = getServerOrigin() + path();
  } catch {
    return '';
  }
  return cachedFileFetch(url, cacheKey, options);
}

/** An address an image element can show for a reference, or an empty text. Never fails. */
export async function getFileUrl(ref: string | null | undefined): Promise<string> {
  try {
    if (!ref) return '';
    if (ref.startsWith('data:')) return ref;
    const key = serverFileKey(ref);
    if (ref.startsWith('http') && !key) return ref;
    if (LOCAL_PATH_RE.test(ref)) return convertFileSrc(ref);
    if (!key) return '';
    if (/\.dat$/i.test(key)) {
      const data = await invoke<string | null>('read_upload_file', { key }).catch(() => null);
      return data || '';
    }
    return await cachedServiceFile(() => servicePath`/api/files/${key}`, key, { on403Drop: true });
  } catch {
    return '';
  }
}

/** The address of a thumbnail path, or an empty text. */
export function thumbUrl(path: string | null | undefined): string {
  if (!path) return '';
  if (path.startsWith('data:') || path.startsWith('http')) return path;
  if (path.startsWith('/api/thumbs/')) return getServerOrigin().replace(/\/$/, '') + path;
  return '';
}
