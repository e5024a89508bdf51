// Rules of the works manager: tags, import rows, selection by click and rubber band, block
// reordering within a group, and the order to save.
import type { Artwork } from '../gallery/works';

/** Below this many pixels of movement in both directions a press counts as a click. */
export const CLICK_SLOP_PX = 6;
export const UNGROUPED = '__ungrouped__';

export function splitTags(text: string): string[] {
  return text
    .split(/[,，\s]+/)
    .map((t) => t.trim())
    .filter(Boolean);
}

const MIME: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
  ico: 'image/x-icon',
  icns: 'image/icns',
};

export function mimeOfName(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot >= 0 && MIME[name.slice(dot + 1).toLowerCase()]) || 'application/octet-stream';
}

export function titleOfName(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function fileNameOfPath(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const n = i < 0 ? path : path.slice(i + 1);
  return n || 'icon';
}

/** Names to add: each once, none already listed. */
export function newNames(listed: readonly string[], chosen: readonly string[]): { add: string[]; skipped: number } {
  const seen = new Set(listed);
  const add: string[] = [];
  for (const n of chosen) {
    if (seen.has(n)) continue;
    seen.add(n);
    add.push(n);
  }
  return { add, skipped: chosen.length - add.length };
}

export function addedText(n: number, skipped: number): string {
  return skipped ? `已添加 ${n} 个图标（${skipped} 个重复已跳过）` : `已添加 ${n} 个图标`;
}

/** The dropped names a shape accepts, or the refusal text. */
export function acceptedDrop(names: readonly string[], shape: string): { keep: number[]; refusal: string | null } {
  const cursor = shape === 'cursor';
  const keep: number[] = [];
  names.forEach((n, i) => {
    const l = n.toLowerCase();
    if (cursor ? l.endsWith('.cur') || l.endsWith('.ani') : l.endsWith('.ico')) keep.push(i);
  });
  return { keep, refusal: keep.length ? null : cursor ? '仅支持 .cur / .ani 格式文件' : '仅支持 .ico 格式文件' };
}

export interface Point {
  x: number;
  y: number;
}
export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function isClick(start: Point, end: Point): boolean {
  return Math.abs(end.x - start.x) < CLICK_SLOP_PX && Math.abs(end.y - start.y) < CLICK_SLOP_PX;
}

export function bandRect(a: Point, b: Point): Rect {
  return { left: Math.min(a.x, b.x), top: Math.min(a.y, b.y), right: Math.max(a.x, b.x), bottom: Math.max(a.y, b.y) };
}

/** Rectangles that overlap or touch. */
export function intersects(a: Rect, b: Rect): boolean {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

export function bandSelection(band: Rect, cards: ReadonlyArray<{ id: string; rect: Rect }>): string[] {
  return cards.filter((c) => intersects(band, c.rect)).map((c) => c.id);
}

/** The work's collection id ('' for none); the service names the field either way. */
export function collectionIdOf(w: object): string {
  const r = w as { collectionId?: unknown; collection_id?: unknown };
  const v = r.collectionId ?? r.collection_id;
  return v === null || v === undefined || v === '' ? '' : String(v);
}
export const groupOf = (w: object) => collectionIdOf(w);
export const groupKey = (w: object) => groupOf(w) || UNGROUPED;

export type ReorderOutcome =
  | { ok: true; all: Artwork[]; view: Artwork[]; moved: number; group: string }
  | { ok: false; error: string | null };

/**
 * Moves work `a` (with the selection, when several are selected and `a` is among them) onto
 * work `b` within the view: after `b` when `a` stood before it, before `b` otherwise.
 */
export function reorderWorks(all: readonly Artwork[], view: readonly Artwork[], selection: readonly string[], aId: string, bId: string): ReorderOutcome {
  const a = view.find((w) => w.id === aId);
  const b = view.find((w) => w.id === bId);
  if (!a || !b) return { ok: false, error: null };
  if (groupOf(a) !== groupOf(b)) return { ok: false, error: '不同作品集之间不能换位，请进入作品集后拖拽排序' };
  const block = selection.length > 1 && selection.includes(aId) ? view.filter((w) => selection.includes(w.id)) : [a];
  if (block.some((w) => w.id === bId)) return { ok: false, error: null };
  if (block.some((w) => groupOf(w) !== groupOf(a))) return { ok: false, error: '选中的作品不在同一作品集，无法整块移动' };
  const aBeforeB = view.indexOf(a) < view.indexOf(b);
  const blockIds = new Set(block.map((w) => w.id));
  const rest = view.filter((w) => !blockIds.has(w.id));
  const at = rest.indexOf(b) + (aBeforeB ? 1 : 0);
  const newView = [...rest.slice(0, at), ...block, ...rest.slice(at)];
  // The view's works go back into the full list at the place of the first of them.
  const viewIds = new Set(view.map((w) => w.id));
  const first = all.findIndex((w) => viewIds.has(w.id));
  const others = all.filter((w) => !viewIds.has(w.id));
  const insertAt = all.slice(0, first).filter((w) => !viewIds.has(w.id)).length;
  const newAll = [...others.slice(0, insertAt), ...newView, ...others.slice(insertAt)];
  return { ok: true, all: newAll, view: newView, moved: block.length, group: groupKey(a) };
}

/** {id, group_order} of every work of the dirty groups, in their current order. */
export function ordersToSave(all: readonly Artwork[], dirty: ReadonlySet<string>): Array<{ id: string; group_order: number }> {
  const out: Array<{ id: string; group_order: number }> = [];
  for (const g of dirty) all.filter((w) => groupKey(w) === g).forEach((w, i) => out.push({ id: w.id, group_order: i }));
  return out;
}

/** Keeps a menu of the measured size 8 px inside the window. */
export function menuPosition(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number; maxHeight: number } {
  const maxHeight = winH - 16;
  const height = Math.min(h, maxHeight);
  return {
    left: Math.max(8, Math.min(x, winW - w - 8)),
    top: Math.max(8, Math.min(y, winH - height - 8)),
    maxHeight,
  };
}
