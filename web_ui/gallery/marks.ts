// The built-in icon list (empty: every gallery icon comes from the web service) and the marks of
// the gallery works the user has already seen.
import type { IconRecord } from './icon_ops';

export const icons: IconRecord[] = [];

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
    // ignored
  }
}

export function countUnseenArtworks(ids: string[]): number {
  const seen = loadSeenArtworkIds();
  if (seen === null) return 0;
  const set = new Set(seen);
  return ids.filter((id) => !set.has(id)).length;
}
