// Favourites (icon ids in starring order) and the custom tag list. Both keys are per account;
// the account switch swaps their stored values and fires "qov-account-changed".

export const FAVORITES_KEY = 'marrowlight-favorites';
export const CUSTOM_TAGS_KEY = 'qov_custom_tags';
export const ACCOUNT_CHANGED_EVENT = 'qov-account-changed';

let cache: string[] | null = null;

if (typeof window !== 'undefined') {
  window.addEventListener(ACCOUNT_CHANGED_EVENT, () => {
    cache = null;
  });
}

function readList(key: string): string[] {
  try {
    const raw = localStorage.getItem(key);
    if (raw === null) return [];
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

export function getFavorites(): string[] {
  if (cache === null) cache = readList(FAVORITES_KEY);
  return cache;
}

export function isFavorite(id: string): boolean {
  return getFavorites().includes(id);
}

/** Adds the id at the end or removes it; true when it was added. */
export function toggleFavorite(id: string): boolean {
  const list = [...getFavorites()];
  const at = list.indexOf(id);
  const added = at < 0;
  if (added) list.push(id);
  else list.splice(at, 1);
  try {
    localStorage.setItem(FAVORITES_KEY, JSON.stringify(list));
  } catch {
    // kept in memory for this page
  }
  cache = [...list];
  return added;
}

/** The custom tags; anything unreadable is an empty list. */
export function readCustomTags(): string[] {
  return readList(CUSTOM_TAGS_KEY);
}

/** Test hook: forget the cached favourites. */
export function resetFavoritesCache(): void {
  cache = null;
}
