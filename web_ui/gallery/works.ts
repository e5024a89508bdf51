// The web service's works and collections, and the one place a work becomes an icon record.
import { api, servicePath } from '../service/client';
import type { IconRecord } from './icon_ops';

export interface Artwork {
  id: string;
  title: string;
  filePaths?: string[];
  thumbPath?: string;
  iconShape?: string;
  style?: string;
  customStyleName?: string;
  colorGroup?: string;
  tags?: string[];
  colors?: { primary?: string; secondary?: string; accent?: string };
  downloadCount?: number;
  favoriteCount?: number;
  createdAt?: string | number;
  [more: string]: unknown;
}

export type Collection = Record<string, unknown>;

export interface ArtworkFilter {
  keyword?: string;
  style?: string;
  colorGroup?: string;
  iconShape?: string;
  sort?: string;
}

export interface WriteAnswer {
  success: boolean;
  message: string;
  [more: string]: unknown;
}

const PAGE = 200;

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function artworkToIcon(a: Artwork): IconRecord {
  return {
    id: a.id,
    name: a.title,
    iconPath: a.filePaths?.[0] ?? '',
    thumbPath: a.thumbPath,
    packId: 'uploaded',
    category: a.iconShape === 'folder' ? 'folder' : 'creative',
    style: a.style,
    customStyleName: a.customStyleName,
    colorGroup: a.colorGroup,
    tags: a.tags,
    colors: a.colors,
    shape: a.iconShape,
    downloadCount: a.downloadCount,
    favoriteCount: a.favoriteCount,
    createdAt: a.createdAt,
  };
}

export async function getArtworkById(id: string): Promise<Artwork | null> {
  try {
    const r = await api.get<{ artwork?: Artwork }>(servicePath`/api/artworks/${id}`);
    return r?.artwork ?? null;
  } catch {
    return null;
  }
}

// Pages asked for ahead of the one being read, once the first answer tells how many works there
// are: the answers travel while the page draws the first ones.
const PAGES_AHEAD = 4;

// onPartial hears the works collected so far after every page that more pages follow, so a long
// gallery can be drawn from its first page while the rest arrives.
export async function searchArtworks(
  filter: ArtworkFilter = {},
  onPartial?: (soFar: Artwork[]) => void,
): Promise<Artwork[]> {
  const query: Record<string, string> = {};
  if (filter.keyword) query.keyword = filter.keyword;
  for (const k of ['style', 'colorGroup', 'iconShape'] as const) {
    const v = filter[k];
    if (v && v !== 'all') query[k] = v;
  }
  if (filter.sort) query.sort = filter.sort;
  type Answer = { artworks?: Artwork[]; total?: number };
  const asked = new Map<number, Promise<Answer>>();
  const ask = (at: number) => {
    let answer = asked.get(at);
    if (!answer) {
      answer = api.get<Answer>('/api/artworks', { ...query, limit: String(PAGE), offset: String(at) });
      // an answer asked ahead and never read is no failure of the search
      answer.catch(() => {});
      asked.set(at, answer);
    }
    return answer;
  };
  const collected: Artwork[] = [];
  let offset = 0;
  let total = Infinity;
  while (collected.length < total) {
    const r = await ask(offset);
    const page = r?.artworks ?? [];
    if (page.length === 0) break;
    collected.push(...page);
    // An answer without a total ends the search after this page.
    total = typeof r.total === 'number' ? r.total : 0;
    offset += page.length;
    for (let k = 0, at = offset; k < PAGES_AHEAD && at < total; k++, at += PAGE) void ask(at);
    if (onPartial && collected.length < total) onPartial(collected.slice());
  }
  return collected;
}

export async function getArtworksByAuthor(_user?: unknown): Promise<Artwork[]> {
  const r = await api.get<{ artworks?: Artwork[] }>('/api/artworks/authored/me');
  return r?.artworks ?? [];
}

export async function createArtwork(_user: unknown, body: unknown): Promise<WriteAnswer> {
  try {
    const r = await api.post<{ artwork?: Artwork }>('/api/artworks', body);
    return { success: true, message: '发布成功', artwork: r?.artwork };
  } catch (e) {
    return { success: false, message: messageOf(e) };
  }
}

async function write(run: () => Promise<WriteAnswer>): Promise<WriteAnswer> {
  try {
    return await run();
  } catch (e) {
    return { success: false, message: messageOf(e) };
  }
}

export const updateArtwork = (id: string, body: unknown) => write(() => api.put(servicePath`/api/artworks/${id}`, body));
export const deleteArtwork = (id: string) => write(() => api.delete(servicePath`/api/artworks/${id}`));
/** Replaces a work's files (the first is its cover). */
export const setArtworkFiles = (id: string, filePaths: string[]) =>
  write(() => api.put(servicePath`/api/artworks/${id}/files`, { filePaths }));
export const setArtworkCollection = (id: string, collectionId: string | null) =>
  updateArtwork(id, { collection_id: collectionId });

/** The user's collections; a failure rejects (an empty list would read as having none). */
export async function getMyCollections(): Promise<Collection[]> {
  const r = await api.get<{ collections?: Collection[] }>('/api/collections/mine');
  return r?.collections ?? [];
}

export async function createCollection(body: unknown): Promise<WriteAnswer> {
  try {
    const r = await api.post<{ collection?: Collection }>('/api/collections', body);
    return { success: true, message: '作品集创建成功', collection: r?.collection };
  } catch (e) {
    return { success: false, message: messageOf(e) };
  }
}

export const updateCollection = (id: string, body: unknown) => write(() => api.put(servicePath`/api/collections/${id}`, body));
export const deleteCollection = (id: string) => write(() => api.delete(servicePath`/api/collections/${id}`));
