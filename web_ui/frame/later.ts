// Calls the main window root makes into Parts that later work fills (gallery, context menu,
// cursor schemes, start-up repair, updates, notices). Each is a minimal stand-in until its
// module exists; the root depends only on these names.
import { invoke } from '../bridge';
import type { UserRecord } from './services';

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

/** The icons that ship with the page (none: every gallery icon comes from the web service). */
export const icons: IconRecord[] = [];

export async function searchArtworks(_query: { iconShape: string }): Promise<unknown[]> {
  return [];
}

export function artworkToIcon(a: unknown): IconRecord {
  return a as IconRecord;
}

export function scheduleShellMenuConfigWrite(_gallery: IconRecord[], _serverIcons: IconRecord[], _user: UserRecord | null): void {}

export async function repairBrokenAppliedIcons(): Promise<void> {}

export async function reapplyActiveScheme(): Promise<void> {}

const SEEN_KEY = 'qov_gallery_seen_artwork_ids';
const SEEN_LIMIT = 2000;

export function loadSeenArtworkIds(): string[] | null {
  try {
    const raw = localStorage.getItem(SEEN_KEY);
    if (raw === null) return null;
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : null;
  } catch {
    return null;
  }
}

export function saveSeenArtworkIds(ids: string[]): void {
  try {
    localStorage.setItem(SEEN_KEY, JSON.stringify(ids.slice(-SEEN_LIMIT)));
  } catch {
    // best effort
  }
}

export function countUnseenArtworks(ids: string[]): number {
  const seen = loadSeenArtworkIds();
  if (seen === null) return 0;
  const set = new Set(seen);
  return ids.filter((id) => !set.has(id)).length;
}

export interface IconOpResult {
  success: boolean;
  message: string;
}

export function restoreFolderIcon(folderPath: string): Promise<IconOpResult> {
  return invoke<IconOpResult>('restore_folder_icon', { folderPath });
}

export interface UpdateCheck {
  available: boolean;
  version?: string;
  manualUpgrade?: { version: string; url: string } | null;
}

export async function checkForUpdate(): Promise<UpdateCheck> {
  return { available: false };
}

export { fetchNotices, isNoticeSeen, markNoticeSeen, type Notice } from '../notices/notices';
