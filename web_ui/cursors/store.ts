// The user's cursor schemes, kept in local storage (per account), and turning a stored scheme
// into the system's cursors through the program's cursor commands.
import { invoke } from '../bridge';

export type CursorRole = 'arrow' | 'text' | 'hand' | 'wait' | 'appstarting';

export interface CursorRoleMeta {
  role: CursorRole;
  label: string;
  desc: string;
  animated: boolean;
  hotspot: [number, number];
}

export const cursorRoles: readonly CursorRoleMeta[] = [
  { role: 'arrow', label: '正常选择', desc: '箭头指针', animated: false, hotspot: [0.13, 0.06] },
  { role: 'text', label: '文本选择', desc: 'I 形指针', animated: false, hotspot: [0.5, 0.5] },
  { role: 'hand', label: '链接选择', desc: '小手指针', animated: false, hotspot: [0.5, 0.05] },
  { role: 'wait', label: '忙', desc: '转圈等待', animated: true, hotspot: [0.5, 0.5] },
  { role: 'appstarting', label: '后台运行', desc: '箭头 + 转圈', animated: true, hotspot: [0.13, 0.08] },
];

export interface CursorRoleSettings {
  hotspot: [number, number];
  frameMs: number;
  rotation: number;
  tint: string | null;
  /** Only in records of earlier versions. */
  frames?: string[];
}

export interface StoredCursorScheme {
  id: string;
  name: string;
  cover: string;
  createdAt: number;
  roles: Partial<Record<string, CursorRoleSettings>>;
  paths?: Record<string, string>;
  dir?: string;
  publishedArtworkId?: string;
}

export interface CursorAsset {
  role: string;
  hotspot: [number, number];
  frame_ms: number;
  rotation: number;
  tint: string | null;
  frames: string[];
}

export interface RenderResult {
  dir: string;
  paths: Record<string, string>;
}

export const SCHEMES_KEY = 'brindlecove.cursor-schemes';
export const ACTIVE_KEY = 'brindlecove.cursor-active';
export const DELETED_DIRS_KEY = 'brindlecove.cursor-deleted-dirs';
export const SCHEMES_CHANGED_EVENT = 'brindlecove:cursor-schemes-changed';
export const STORAGE_FULL_TEXT = '本地存储空间不足，旧方案未被删除；请手动删除不需要的方案后重试';

function readJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text == null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

export function loadCursorSchemes(): StoredCursorScheme[] {
  const v = readJson(SCHEMES_KEY);
  return Array.isArray(v) ? (v.filter((r) => r && typeof r === 'object' && typeof r.id === 'string') as StoredCursorScheme[]) : [];
}

const hasPaths = (r: StoredCursorScheme) => !!r.paths && Object.keys(r.paths).length > 0;

/** A rendered record drops the frames its roles held (they live in its folder now). */
export function compactCursorScheme(r: StoredCursorScheme): StoredCursorScheme {
  if (!hasPaths(r)) return r;
  const roles: StoredCursorScheme['roles'] = {};
  for (const [k, v] of Object.entries(r.roles ?? {})) {
    if (!v) continue;
    const { frames: _dropped, ...rest } = v;
    roles[k] = rest;
  }
  return { ...r, roles };
}

/** Writes the whole list; a refused write leaves the stored list as it was. */
export function saveCursorSchemes(list: StoredCursorScheme[]): void {
  const text = JSON.stringify(list.map(compactCursorScheme));
  try {
    localStorage.setItem(SCHEMES_KEY, text);
  } catch {
    throw new Error(STORAGE_FULL_TEXT);
  }
  window.dispatchEvent(new Event(SCHEMES_CHANGED_EVENT));
}

export function upsertCursorScheme(record: StoredCursorScheme): void {
  const list = loadCursorSchemes();
  const i = list.findIndex((r) => r.id === record.id);
  if (i >= 0) list[i] = record;
  else list.unshift(record);
  saveCursorSchemes(list);
}

export function deletedSchemeDirs(): Set<string> {
  const v = readJson(DELETED_DIRS_KEY);
  return new Set(Array.isArray(v) ? v.filter((d): d is string => typeof d === 'string') : []);
}

export function addDeletedSchemeDir(dir: string | undefined): void {
  if (!dir) return;
  const set = deletedSchemeDirs();
  set.add(dir);
  try {
    localStorage.setItem(DELETED_DIRS_KEY, JSON.stringify([...set]));
  } catch {
    // a lost mark only lets the folder be offered again
  }
}

export function deleteCursorScheme(id: string): void {
  const list = loadCursorSchemes();
  const gone = list.find((r) => r.id === id);
  saveCursorSchemes(list.filter((r) => r.id !== id));
  addDeletedSchemeDir(gone?.dir);
}

export function renameCursorScheme(id: string, name: string): StoredCursorScheme[] {
  const list = loadCursorSchemes();
  const trimmed = name.trim();
  const i = list.findIndex((r) => r.id === id);
  if (i < 0 || !trimmed) return list;
  list[i] = { ...list[i]!, name: trimmed };
  saveCursorSchemes(list);
  return list;
}

export function reorderCursorSchemes(ids: readonly string[]): StoredCursorScheme[] {
  const list = loadCursorSchemes();
  const byId = new Map(list.map((r) => [r.id, r]));
  const first: StoredCursorScheme[] = [];
  const used = new Set<string>();
  for (const id of ids) {
    const r = byId.get(id);
    if (r && !used.has(id)) {
      used.add(id);
      first.push(r);
    }
  }
  const next = [...first, ...list.filter((r) => !used.has(r.id))];
  saveCursorSchemes(next);
  return next;
}

export function readActiveSchemeId(): string {
  try {
    return localStorage.getItem(ACTIVE_KEY) ?? '';
  } catch {
    return '';
  }
}

export function writeActiveSchemeId(id: string): void {
  try {
    localStorage.setItem(ACTIVE_KEY, id);
  } catch {
    // the active mark only drives re-applying
  }
}

export function clearActiveSchemeId(): void {
  try {
    localStorage.removeItem(ACTIVE_KEY);
  } catch {
    // nothing to keep
  }
}

/** Applies a stored scheme: its rendered files, or (records of earlier versions) its frames
 * rendered first, after which the record keeps the files instead of the frames. */
export async function applyStoredScheme(record: StoredCursorScheme): Promise<string> {
  const name = record.name || 'Brindlecove';
  if (record.paths && Object.keys(record.paths).length > 0)
    return invoke<string>('apply_cursor_scheme', { scheme: { name, paths: record.paths } });

  const filled = Object.entries(record.roles ?? {}).filter(([, s]) => s && Array.isArray(s.frames) && s.frames.length > 0) as [string, CursorRoleSettings][];
  if (!filled.length) throw new Error('该方案没有可用的指针素材，请重新制作');
  const assets: CursorAsset[] = filled.map(([role, s]) => ({
    role,
    hotspot: s.hotspot,
    frame_ms: s.frameMs,
    rotation: s.rotation ?? 0,
    tint: s.tint ?? null,
    frames: s.frames!,
  }));
  const built = await invoke<RenderResult>('render_cursor', { req: { assets } });
  const answer = await invoke<string>('apply_cursor_scheme', { scheme: { name, paths: built.paths } });
  try {
    const roles: StoredCursorScheme['roles'] = {};
    for (const [role, s] of filled) roles[role] = { hotspot: s.hotspot, frameMs: s.frameMs, rotation: s.rotation ?? 0, tint: s.tint ?? null };
    const list = loadCursorSchemes();
    const i = list.findIndex((r) => r.id === record.id);
    if (i >= 0) {
      list[i] = { ...list[i]!, roles, paths: built.paths, dir: built.dir };
      saveCursorSchemes(list);
    }
  } catch {
    // the scheme is applied; the record renders again next time
  }
  return answer;
}

export async function reapplyActiveScheme(): Promise<string> {
  const id = readActiveSchemeId();
  if (!id) throw new Error('还没有应用过任何指针方案');
  const record = loadCursorSchemes().find((r) => r.id === id);
  if (!record) throw new Error('上次的指针方案已被删除，请重新制作');
  const answer = await applyStoredScheme(record);
  writeActiveSchemeId(id);
  return `已重新应用「${record.name}」：${answer}`;
}

interface RecoveredScheme {
  id: string;
  name: string;
  cover: string;
  createdAt: number;
  paths: Record<string, string>;
  dir: string;
}

/** Scheme folders on disk that the list lost (and the user did not delete), appended. */
export async function recoverSchemesFromDisk(): Promise<StoredCursorScheme[]> {
  const list = loadCursorSchemes();
  const known = new Set(list.map((r) => r.dir).filter((d): d is string => !!d));
  const deleted = deletedSchemeDirs();
  const found = await invoke<RecoveredScheme[]>('recover_cursor_schemes');
  const fresh = (Array.isArray(found) ? found : []).filter((e) => e && !known.has(e.dir) && !deleted.has(e.dir));
  if (!fresh.length) return list;
  const added: StoredCursorScheme[] = fresh.map((e, i) => ({
    id: e.id,
    name: `恢复的指针方案 ${fresh.length - i}`,
    cover: e.cover,
    createdAt: e.createdAt,
    roles: {},
    paths: e.paths,
    dir: e.dir,
  }));
  const next = [...list, ...added];
  saveCursorSchemes(next);
  return next;
}
