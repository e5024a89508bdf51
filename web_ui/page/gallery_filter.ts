// The gallery's derived lists.
import type { IconRecord } from '../frame/later';

export interface GalleryFilter {
  activeCategory: string;
  searchQuery: string;
  activeTag: string | null;
  favorites: readonly string[];
}

/** Favourites, then the search text (as typed, case-insensitive, in the name or a tag), then the
 * tag; the gallery order is kept. */
export function filterIcons(list: readonly IconRecord[], f: GalleryFilter): IconRecord[] {
  const q = f.searchQuery.trim() ? f.searchQuery.toLowerCase() : '';
  return list.filter((icon) => {
    if (f.activeCategory === 'favorites' && !f.favorites.includes(icon.id)) return false;
    if (q && !(icon.name ?? '').toLowerCase().includes(q) && !(icon.tags ?? []).some((t) => t.toLowerCase().includes(q)))
      return false;
    if (f.activeTag && !(icon.tags ?? []).includes(f.activeTag)) return false;
    return true;
  });
}

/** Why the gallery has nothing to show: the favourites filter while none of the gallery's icons
 * is a favourite, or filters and a search that match nothing. */
export function emptyGalleryReason(list: readonly IconRecord[], f: GalleryFilter): 'favorites' | 'filters' {
  return f.activeCategory === 'favorites' && !list.some((icon) => f.favorites.includes(icon.id)) ? 'favorites' : 'filters';
}

/** The first 24 folder icons of the gallery, each id once. */
export function stickerTemplates(list: readonly IconRecord[]): IconRecord[] {
  const seen = new Set<string>();
  const out: IconRecord[] = [];
  for (const icon of list) {
    if (out.length >= 24) break;
    if (icon.shape !== 'folder' || seen.has(icon.id)) continue;
    seen.add(icon.id);
    out.push(icon);
  }
  return out;
}
