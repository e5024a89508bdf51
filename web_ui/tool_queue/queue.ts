// The batch queue both picture tools share (ICO maker, background remover): items, output
// names, the limits and the failure text of a banner.

export type ToolItemStatus = 'pending' | 'done' | 'error';

export interface ToolQueueItem {
  path: string;
  name: string;
  status: ToolItemStatus;
  out?: string;
  msg?: string;
  /** Its output was saved elsewhere by the user since it was last made. */
  exported?: boolean;
}

/** An item as a draft keeps it. */
export interface DraftItem {
  path: string;
  name: string;
  out?: string;
  status: ToolItemStatus;
  msg?: string;
  exported?: boolean;
}

export const ICO_SIZES_ALL = [256, 128, 64, 48, 32, 16] as const;

/** The failure itself when it is a non-blank text, else its message when that is one, else the fallback. */
export function errorText(failure: unknown, fallback: string): string {
  if (typeof failure === 'string' && failure.trim()) return failure;
  const message = (failure as { message?: unknown } | null | undefined)?.message;
  if (typeof message === 'string' && message.trim()) return message;
  return fallback;
}

/** Whether an action on a result failed because its file is no longer there. */
export function isSourceGone(failure: unknown): boolean {
  return errorText(failure, '').startsWith('源文件不存在');
}

export function nameOfPath(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

const UNSAFE_NAME_CHARS = /[\\/:*?"<>|]/g;

/** The name without its last extension ("." and at least one character that is not "."),
 * `empty` when nothing is left, with the characters Windows refuses in names replaced. */
export function outputStem(name: string, empty: string): string {
  const stem = name.replace(/\.[^.]+$/, '') || empty;
  return stem.replace(UNSAFE_NAME_CHARS, '_');
}

/** "" for a name not yet taken, else the first free "_2", "_3", …; the name is then taken. */
export function takeSuffix(name: string, taken: Set<string>): string {
  let suffix = '';
  for (let k = 2; taken.has(name + suffix); k++) suffix = `_${k}`;
  taken.add(name + suffix);
  return suffix;
}

/** The suffix of each name in turn, as a batch over a fresh set gives them. */
export function suffixesInOrder(names: readonly string[], taken = new Set<string>()): string[] {
  return names.map((n) => takeSuffix(n, taken));
}

/** The pictures a batch may take: at most `limit − queued`; `refused` when the queue is full. */
export function takeForQueue<T>(queued: number, limit: number, picked: readonly T[]): { taken: T[]; ignored: number; refused: boolean } {
  const room = limit - queued;
  if (room <= 0) return { taken: [], ignored: 0, refused: true };
  const taken = picked.slice(0, room);
  return { taken, ignored: picked.length - taken.length, refused: false };
}

/** Sizes kept in descending order, toggling one. */
export function toggleSize(sizes: readonly number[], size: number): number[] {
  const next = sizes.includes(size) ? sizes.filter((s) => s !== size) : [...sizes, size];
  return next.sort((a, b) => b - a);
}

/** Whether a dropped file is a picture the tool takes: its type, else its extension. */
export function isAcceptedPicture(file: { type?: string; name: string }, extensions: readonly string[]): boolean {
  const lower = file.name.toLowerCase();
  // A tool without GIF refuses one whatever its type says (the remover's drop rule).
  if (!extensions.includes('gif') && (file.type === 'image/gif' || lower.endsWith('.gif'))) return false;
  if (typeof file.type === 'string' && file.type.startsWith('image/')) return true;
  return extensions.some((e) => lower.endsWith('.' + e));
}

export function toDraftItem(i: ToolQueueItem): DraftItem {
  const d: DraftItem = { path: i.path, name: i.name, status: i.status };
  if (i.out !== undefined) d.out = i.out;
  if (i.msg !== undefined) d.msg = i.msg;
  if (i.exported) d.exported = true;
  return d;
}

/** A stored draft item when it has the expected shape, else null. */
export function fromDraftItem(v: unknown): ToolQueueItem | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  if (typeof o.path !== 'string' || !o.path) return null;
  const status: ToolItemStatus = o.status === 'done' || o.status === 'error' ? o.status : 'pending';
  const item: ToolQueueItem = {
    path: o.path,
    name: typeof o.name === 'string' ? o.name : nameOfPath(o.path),
    status,
  };
  if (typeof o.out === 'string') item.out = o.out;
  if (typeof o.msg === 'string') item.msg = o.msg;
  if (o.exported === true && item.out) item.exported = true;
  return item;
}

/** The pictures whose result the user has not saved anywhere yet: the current one and the queue's. */
export function unexportedCount(current: ToolQueueItem | null, queue: readonly ToolQueueItem[]): number {
  return (current && !current.exported ? 1 : 0) + queue.filter((i) => !i.exported).length;
}

/** The items with those whose output is among `outs` marked saved. */
export function markExported(items: readonly ToolQueueItem[], outs: ReadonlySet<string>): ToolQueueItem[] {
  return items.map((i) => (i.out && outs.has(i.out) ? { ...i, exported: true } : i));
}

export function validSizes(v: unknown): number[] | null {
  if (!Array.isArray(v)) return null;
  const sizes = v.filter((s): s is number => (ICO_SIZES_ALL as readonly number[]).includes(s as number));
  return sizes.length ? [...new Set(sizes)].sort((a, b) => b - a) : null;
}
