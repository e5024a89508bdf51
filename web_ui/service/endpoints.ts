// The web-service calls of accounts, sticker bases and presets and the administration console.
// Every value placed into a path goes through servicePath, so an id can never reach another
// endpoint; a builder with such a value answers a refused one by rejecting, never by throwing.
import { api, apiRequest, cachedServiceFile, getServerOrigin, getToken, servicePath } from './client';

export const authApi = {
  changePassword: (oldPassword: string, newPassword: string) => api.put('/api/auth/password', { oldPassword, newPassword }),
  unbindWechat: () => api.post('/api/auth/wechat/unbind', {}),
  checkUsername: (username: string) => api.get<{ available: boolean }>('/api/auth/check-username', { username }),
  updateMe: (fields: { avatar?: string; username?: string }) => api.put<{ user?: any }>('/api/me', fields),
};

export const adminApi = {
  getStats: () => api.get('/api/admin/stats'),
  getUsers: (page = '1', limit = '20', search = '') => api.get('/api/admin/users', { page, limit, search }),
  banUser: async (id: string | number) => api.put(servicePath`/api/admin/users/${id}/ban`),
  unbanUser: async (id: string | number) => api.put(servicePath`/api/admin/users/${id}/unban`),
  setUserInternal: async (id: string | number, internal: boolean) => api.post(servicePath`/api/admin/users/${id}/internal`, { internal }),
  reorderArtworks: (orders: Array<{ id: string | number; group_order: number } | { name: string }>) =>
    api.post('/api/artworks/reorder', { orders }),
  getDeletedArtworks: () => api.get('/api/artworks/deleted'),
  restoreArtwork: async (id: string | number) => api.put(servicePath`/api/artworks/${id}/restore`),
  permanentDeleteArtwork: async (id: string | number) => api.delete(servicePath`/api/artworks/${id}/permanent`),
  getNotices: () => api.get('/api/admin/notices'),
  createNotice: (notice: { title: string; content: string; linkUrl?: string; linkLabel?: string; endsAt?: string | null; enabled?: boolean }) =>
    api.post('/api/admin/notices', notice),
  updateNotice: async (id: string | number, fields: Record<string, unknown>) => api.put(servicePath`/api/admin/notices/${id}`, fields),
  deleteNotice: async (id: string | number) => api.delete(servicePath`/api/admin/notices/${id}`),
  getMailOverview: () => api.get('/api/admin/mail/overview'),
  sendMail: (subject: string, body: string, audience = 'all') => api.post('/api/admin/mail/send', { subject, body, audience }),
};

/** A direct JSON call (no breaker, its own limit); failures read `error` before `message`. */
async function directJson<T>(method: string, path: string, body: unknown, limitMs: number, fallback: (status: number) => string): Promise<T> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  try {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    const token = getToken();
    if (token) headers['Authorization'] = `Bearer ${token}`;
    const res = await fetch(getServerOrigin() + path, { method, headers, body: JSON.stringify(body), signal: controller.signal });
    if (!res.ok) {
      let b: { error?: unknown; message?: unknown };
      try {
        b = await res.json();
      } catch {
        b = { error: res.statusText };
      }
      const text = (typeof b?.error === 'string' && b.error) || (typeof b?.message === 'string' && b.message) || fallback(res.status);
      throw new Error(text);
    }
    return (await res.json()) as T;
  } finally {
    clearTimeout(timer);
  }
}

export interface StickerBaseItem {
  id: string;
  fileKey: string;
  name: string;
  style: string;
  color: string;
  isDefault: boolean;
}

export const stickerBaseApi = {
  list: () => api.get<{ items: StickerBaseItem[] }>('/api/sticker-bases'),
  upload: (images: Array<{ name: string; dataUrl: string }>) =>
    directJson<{ items: StickerBaseItem[] }>('POST', '/api/sticker-bases', { images }, 60_000, (s) => `上传失败 (HTTP ${s})`),
  update: async (id: string, fields: { name?: string; style?: string; color?: string }) => api.put(servicePath`/api/sticker-bases/${id}`, fields),
  setDefault: async (id: string) => api.post(servicePath`/api/sticker-bases/${id}/default`, {}),
  remove: (ids: string[]) =>
    directJson<{ deleted: string[]; failed: unknown[] }>('DELETE', '/api/sticker-bases', { ids }, 30_000, (s) => `删除失败 (HTTP ${s})`),
  /** The base's picture; cached under a key the program's web cache accepts ("base-" + key). */
  fileUrl: (fileKey: string, useCache = true) =>
    fileKey
      ? cachedServiceFile(() => servicePath`/api/sticker-bases/file/${fileKey}`, useCache ? `base-${fileKey}` : null)
      : Promise.resolve(''),
};

export interface StickerPresetItem {
  id: string;
  name: string;
  author: string;
  source: string;
  fileKey: string;
}

const PRESET_KEEP_MS = 30_000;
let presetCache: { at: number; answer: { items: StickerPresetItem[] } } | null = null;

export const stickerPresetApi = {
  async list(refresh = false): Promise<{ items: StickerPresetItem[] }> {
    if (!refresh && presetCache && Date.now() - presetCache.at < PRESET_KEEP_MS) return presetCache.answer;
    const answer = await api.get<{ items: StickerPresetItem[] }>('/api/sticker-presets');
    presetCache = { at: Date.now(), answer };
    return answer;
  },
  clearCache(): void {
    presetCache = null;
  },
  upload: (name: string, dataUrl: string) =>
    directJson('POST', '/api/sticker-presets', { name, dataUrl }, 30_000, (s) => `上传失败 (HTTP ${s})`),
  saveMeta: async (id: string, author: string, source: string) => api.put(servicePath`/api/sticker-presets/${id}`, { author, source }),
  remove: (ids: string[]) => apiRequest<{ deleted: string[]; failed: unknown[] }>('/api/sticker-presets', { method: 'DELETE', body: { ids } }),
};

export function fetchStickerPresetFile(fileKey: string): Promise<string> {
  if (!fileKey) return Promise.resolve('');
  return cachedServiceFile(() => servicePath`/api/sticker-presets/file/${fileKey}`, fileKey);
}
