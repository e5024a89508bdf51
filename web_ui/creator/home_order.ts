// The order of the collections' groups on the gallery's home page, read from every page of the
// service's works.
import type { Artwork } from '../gallery/works';

export const FIXED_GROUP = '免费图标';
export const NO_GROUP = '未分组';
const PAGE = 200;

export interface HomeGroup {
  name: string;
  sortOrder: number;
}

/** The groups in the order they are met, "免费图标" first, then by ascending sortOrder (stable). */
export function groupsFromWorks(works: ReadonlyArray<Pick<Artwork, 'customStyleName'> & { sortOrder?: unknown }>): HomeGroup[] {
  const seen = new Map<string, HomeGroup>();
  for (const w of works) {
    const name = (typeof w.customStyleName === 'string' && w.customStyleName) || NO_GROUP;
    if (!seen.has(name)) seen.set(name, { name, sortOrder: typeof w.sortOrder === 'number' ? w.sortOrder : 0 });
  }
  const groups = [...seen.values()];
  const fixed = groups.filter((g) => g.name === FIXED_GROUP);
  const others = groups.filter((g) => g.name !== FIXED_GROUP).map((g, i) => ({ g, i }));
  others.sort((x, y) => x.g.sortOrder - y.g.sortOrder || x.i - y.i);
  return [...fixed, ...others.map((o) => o.g)];
}

export type PageFetch = (offset: number, limit: number) => Promise<{ artworks?: Artwork[]; total?: number }>;

/**
 * Every work of the service, page by page. An answer without a total, a short page before the
 * total is reached, or a failed page refuses the whole read: an order built from part of the
 * works would drop groups when saved.
 */
export async function readAllWorks(fetchPage: PageFetch): Promise<Artwork[]> {
  const all: Artwork[] = [];
  let total: number | null = null;
  for (;;) {
    const r = await fetchPage(all.length, PAGE);
    if (typeof r?.total !== 'number') throw new Error('作品总数未知，无法读取完整的首页排序');
    total = r.total;
    const page = r.artworks ?? [];
    all.push(...page);
    if (all.length >= total) return all;
    if (page.length === 0) throw new Error('作品列表不完整，无法读取首页排序');
  }
}

/** Swaps a group with its neighbour; null when the move is not allowed. */
export function moveGroup(order: readonly HomeGroup[], name: string, d: -1 | 1): HomeGroup[] | null {
  const p = order.findIndex((g) => g.name === name);
  const t = p + d;
  if (p < 0 || t < 0 || t >= order.length) return null;
  if (order[p]!.name === FIXED_GROUP || order[t]!.name === FIXED_GROUP) return null;
  const next = [...order];
  [next[p], next[t]] = [next[t]!, next[p]!];
  return next;
}

export function canMove(order: readonly HomeGroup[], name: string, d: -1 | 1): boolean {
  return moveGroup(order, name, d) !== null;
}

/** Rows in home order; collections without a group go after the others, in their given order. */
export function sortRows<T extends { name?: unknown }>(rows: readonly T[], order: readonly HomeGroup[]): T[] {
  if (order.length === 0) return [...rows];
  const pos = (r: T) => {
    const i = order.findIndex((g) => g.name === r.name);
    return i < 0 ? Infinity : i;
  };
  return rows.map((r, i) => ({ r, i })).sort((a, b) => pos(a.r) - pos(b.r) || a.i - b.i).map((x) => x.r);
}
