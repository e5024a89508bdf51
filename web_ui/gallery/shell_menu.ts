// The user's ten context-menu categories (per account) and the builder of the menu configuration
// file that Explorer's folder menu reads.
import { invoke } from '../bridge';
import { ensureLocalIconFile, type IconRecord } from './icon_ops';
import { artworkToIcon, getArtworksByAuthor } from './works';

export const CATEGORY_COUNT = 10;
export const CATEGORY_LIMIT = 15;
export const FREE_LIMIT = 12;
const IDS_KEY = 'brindlecove-shell-category-ids';
const NAMES_KEY = 'brindlecove-shell-category-names';
const SHOWN_KEY = 'brindlecove-shell-category-visible-v2';

export interface ShellCategoryEntry {
  id: string;
  name: string;
}
export interface ShellMenuIcon {
  name: string;
  path: string;
}
export interface ShellMenuCategory {
  name: string;
  icons: ShellMenuIcon[];
}
export interface ShellMenuConfig {
  free: ShellMenuIcon[];
  vip: ShellMenuIcon[];
  custom: ShellMenuIcon[];
  categories: ShellMenuCategory[];
}

export const defaultCategoryName = (i: number) => `自定义图标${i + 1}`;
const inRange = (i: number) => Number.isInteger(i) && i >= 0 && i < CATEGORY_COUNT;

function read(key: string): unknown {
  try {
    const raw = localStorage.getItem(key);
    return raw === null ? null : JSON.parse(raw);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // ignored: the next change writes again
  }
}

export function loadShellCategories(): ShellCategoryEntry[][] {
  const v = read(IDS_KEY);
  const lists = Array.isArray(v) ? v : [];
  const out: ShellCategoryEntry[][] = [];
  for (let i = 0; i < CATEGORY_COUNT; i++) {
    const el = lists[i];
    const entries: ShellCategoryEntry[] = [];
    if (Array.isArray(el)) {
      for (const x of el) {
        if (typeof x === 'string') entries.push({ id: x, name: '' });
        else if (x && typeof x === 'object' && typeof x.id === 'string' && x.id)
          entries.push({ id: x.id, name: typeof x.name === 'string' ? x.name : '' });
      }
    }
    out.push(entries.slice(0, CATEGORY_LIMIT));
  }
  return out;
}

export const shellCategoryIds = () => loadShellCategories().map((l) => l.map((e) => e.id));

export function saveShellCategories(lists: ShellCategoryEntry[][]): void {
  write(IDS_KEY, JSON.stringify(lists));
}

export function visibleShellCategoryCount(): number {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(SHOWN_KEY);
  } catch {
    raw = null;
  }
  const n = raw === null ? NaN : parseInt(raw, 10);
  if (!Number.isNaN(n)) return Math.min(CATEGORY_COUNT, Math.max(1, n));
  const lists = loadShellCategories();
  let last = -1;
  lists.forEach((l, i) => {
    if (l.length) last = i;
  });
  return Math.min(CATEGORY_COUNT, Math.max(1, last + 1));
}

export function showNextShellCategory(): void {
  write(SHOWN_KEY, String(Math.min(CATEGORY_COUNT, visibleShellCategoryCount() + 1)));
  rewriteShellMenuConfig();
}

export function shellCategoryNames(): string[] {
  const v = read(NAMES_KEY);
  const list = Array.isArray(v) ? v : [];
  return Array.from({ length: CATEGORY_COUNT }, (_, i) => {
    const t = typeof list[i] === 'string' ? (list[i] as string).trim() : '';
    return t || defaultCategoryName(i);
  });
}

export function renameShellCategory(index: number, name: string): void {
  if (!inRange(index)) return;
  const names = shellCategoryNames();
  names[index] = name.trim() || defaultCategoryName(index);
  write(NAMES_KEY, JSON.stringify(names));
  rewriteShellMenuConfig();
}

export function findShellCategoryOf(id: string): number {
  return loadShellCategories().findIndex((l) => l.some((e) => e.id === id));
}

export function addToShellCategory(id: string, name: string, index: number): boolean {
  if (!inRange(index)) return false;
  const lists = loadShellCategories();
  if (lists[index].some((e) => e.id === id)) return true;
  if (lists[index].length >= CATEGORY_LIMIT) return false;
  const next = lists.map((l) => l.filter((e) => e.id !== id));
  next[index].push({ id, name });
  saveShellCategories(next);
  rewriteShellMenuConfig();
  return true;
}

export function removeFromShellCategories(id: string): void {
  const lists = loadShellCategories();
  const next = lists.map((l) => l.filter((e) => e.id !== id));
  if (next.every((l, i) => l.length === lists[i].length)) return;
  saveShellCategories(next);
  rewriteShellMenuConfig();
}

export function moveToShellCategoryFront(index: number, id: string): void {
  if (!inRange(index)) return;
  const lists = loadShellCategories();
  const at = lists[index].findIndex((e) => e.id === id);
  if (at <= 0) return;
  const [e] = lists[index].splice(at, 1);
  lists[index].unshift(e);
  saveShellCategories(lists);
  rewriteShellMenuConfig();
}

export function clearShellCategory(index: number): void {
  if (!inRange(index)) return;
  const lists = loadShellCategories();
  if (lists[index].length === 0) return;
  lists[index] = [];
  saveShellCategories(lists);
  rewriteShellMenuConfig();
}

export function deleteShellCategory(index: number): void {
  if (!inRange(index)) return;
  const shown = visibleShellCategoryCount();
  const lists = loadShellCategories();
  lists.splice(index, 1);
  lists.push([]);
  const names = shellCategoryNames();
  names.splice(index, 1);
  names.push(defaultCategoryName(CATEGORY_COUNT - 1));
  saveShellCategories(lists);
  write(NAMES_KEY, JSON.stringify(names));
  write(SHOWN_KEY, String(Math.max(1, shown - 1)));
  rewriteShellMenuConfig();
}

// ---------------------------------------------------------------- the configuration file

const MENU_NAME_CHARS = 64;

/** A menu title the program accepts: no control characters, at most 64 characters. */
export function menuName(name: string): string {
  return Array.from((name ?? '').replace(/[\u0000-\u001f\u007f]/g, '')).slice(0, MENU_NAME_CHARS).join('');
}

export async function resolveMenuIcons(icons: IconRecord[]): Promise<ShellMenuIcon[]> {
  const first = icons.slice(0, CATEGORY_LIMIT);
  const paths = await Promise.all(first.map((i) => ensureLocalIconFile(i).then((r) => r.path, () => '')));
  return first.flatMap((icon, k) => (paths[k] ? [{ name: menuName(icon.name), path: paths[k] }] : []));
}

export interface BuilderDeps {
  resolve: (icons: IconRecord[]) => Promise<ShellMenuIcon[]>;
  ownWorks: () => Promise<IconRecord[]>;
  write: (config: string) => Promise<unknown>;
}

const realDeps: BuilderDeps = {
  resolve: resolveMenuIcons,
  ownWorks: async () => (await getArtworksByAuthor()).map(artworkToIcon),
  write: (config) => invoke('write_shell_menu_config', { config }),
};

export async function buildShellMenuConfig(
  allIcons: IconRecord[],
  serverIcons: IconRecord[],
  user: unknown,
  deps: BuilderDeps = realDeps,
): Promise<ShellMenuConfig> {
  const free = await deps.resolve(serverIcons.slice(0, FREE_LIMIT));
  let custom: ShellMenuIcon[] = [];
  let categories: ShellMenuCategory[] = [];
  if (user) {
    try {
      custom = await deps.resolve(await deps.ownWorks());
    } catch {
      custom = [];
    }
    const byId = new Map(allIcons.map((i) => [i.id, i]));
    const lists = loadShellCategories();
    const shown = visibleShellCategoryCount();
    let renamed = false;
    for (const l of lists)
      for (const e of l) {
        const rec = byId.get(e.id);
        if (rec && rec.name !== e.name) {
          e.name = rec.name;
          renamed = true;
        }
      }
    if (renamed) saveShellCategories(lists);
    const names = shellCategoryNames();
    categories = await Promise.all(
      lists.map(async (l, i) => {
        if (i >= shown) return { name: '', icons: [] };
        const recs = l.flatMap((e) => (byId.has(e.id) ? [byId.get(e.id)!] : [])).slice(0, CATEGORY_LIMIT);
        return { name: menuName(names[i]), icons: await deps.resolve(recs) };
      }),
    );
  }
  return { free, vip: [], custom, categories };
}

export async function buildAndWriteShellMenuConfig(
  allIcons: IconRecord[],
  serverIcons: IconRecord[],
  user: unknown,
  deps: BuilderDeps = realDeps,
): Promise<void> {
  try {
    const config = await buildShellMenuConfig(allIcons, serverIcons, user, deps);
    await deps.write(JSON.stringify(config));
  } catch {
    // the previous file stays
  }
}

/** Resolves once the page has drawn its next frame. */
export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== 'function') return void setTimeout(resolve, 0);
    requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

let latest: { allIcons: IconRecord[]; serverIcons: IconRecord[]; user: unknown } | null = null;
let chain: Promise<void> = Promise.resolve();
let depsInUse: BuilderDeps = realDeps;

/** Test seam: the builder's outside calls, and a fresh chain without remembered arguments. */
export function resetShellMenuWriterForTests(deps: BuilderDeps = realDeps): void {
  latest = null;
  chain = Promise.resolve();
  depsInUse = deps;
}

export function scheduleShellMenuConfigWrite(allIcons: IconRecord[], serverIcons: IconRecord[], user: unknown): Promise<void> {
  latest = { allIcons, serverIcons, user };
  chain = chain.then(async () => {
    // Let the page draw what it was handed before the icons are converted.
    await afterNextPaint();
    const a = latest!;
    return buildAndWriteShellMenuConfig(a.allIcons, a.serverIcons, a.user, depsInUse);
  });
  return chain;
}

export function rewriteShellMenuConfig(): void {
  if (latest) void scheduleShellMenuConfigWrite(latest.allIcons, latest.serverIcons, latest.user);
}
