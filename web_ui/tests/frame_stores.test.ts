import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { keptZoom, nextZoom } from '../page/zoom';
import { applyTheme, loadTheme, saveTheme, THEME_KEY, THEMES, themeTitle } from '../frame/themes';
import {
  ACCOUNT_CHANGED_EVENT,
  CUSTOM_TAGS_KEY,
  FAVORITES_KEY,
  getFavorites,
  isFavorite,
  readCustomTags,
  resetFavoritesCache,
  toggleFavorite,
} from '../frame/favorites';
import { emptyGalleryReason, filterIcons, stickerTemplates } from '../page/gallery_filter';
import { avatarSrc, badgeText } from '../frame/Sidebar';

describe('zoom factor from the window width', () => {
  // [inner width in CSS px, current zoom, expected new zoom or null for "no change"]
  const table: [number, number, number | null][] = [
    [1280, 1, 0.7], // the default window: the lower bound
    [1920, 1, 0.75],
    [2560, 1, null], // exactly the reference width at zoom 1: nothing to do
    [4096, 1, 1.6],
    [8000, 1, 1.6], // wider still: the upper bound
    [1000, 1, 0.7],
    [1828.57, 0.7, null], // 1280 px at zoom 0.7 lays out 1828.57 px: already right
    [2560, 0.75, null], // 1920 px wide at 0.75: unchanged
    [1842, 0.7, null], // 1289 px wide: 0.5037 -> 0.7, the same factor
    [2742.86, 0.7, 0.75], // the window widened to 1920 px while at 0.7
    [2560, 0.7, null], // 1792 px: raw exactly 0.7
    [2600, 0.7, 0.71], // 1820 px: 0.7109..., a change of more than 0.01
    [2570, 0.7, null], // 1799 px: 0.7027..., below the threshold
  ];
  it.each(table)('inner width %d at zoom %d gives %s', (width, current, expected) => {
    const z = nextZoom(width, current);
    if (expected === null) expect(z).toBeNull();
    else expect(z).toBeCloseTo(expected, 2);
  });
});

describe('zoom the web view already has', () => {
  // the page's history state -> the factor the page starts from
  it.each([
    [null, 1], // a new web view: nothing kept yet
    [undefined, 1],
    [{ bcZoom: 0.7 }, 0.7], // a reload at 0.7 keeps the factor
    [{ bcZoom: 1.6, other: 'kept' }, 1.6],
    [{ other: 'kept' }, 1], // a state that is not ours
    [{ bcZoom: '0.7' }, 1], // anything but a positive number
    [{ bcZoom: 0 }, 1],
    [{ bcZoom: -1 }, 1],
    [{ bcZoom: Number.NaN }, 1],
    [{ bcZoom: Number.POSITIVE_INFINITY }, 1],
    ['bcZoom', 1],
    [0.7, 1],
  ])('state %j: %d', (state, z) => {
    expect(keptZoom(state)).toBe(z);
  });

  it('after a reload at 1280 px the factor stays 0.7', () => {
    expect(nextZoom(1280 / 0.7, keptZoom({ bcZoom: 0.7 }))).toBeNull();
  });
});

describe('themes', () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute('data-theme');
  });

  it('lists the four themes in swatch order with their tooltips', () => {
    expect(THEMES.map((t) => t.id)).toEqual(['liquid-white', 'liquid-mint', 'liquid-arctic', 'liquid-night']);
    expect(themeTitle(THEMES[0])).toBe('纯白 · White');
    expect(themeTitle(THEMES[3])).toBe('深夜模式 · Night');
  });

  const loads: [string | null, string][] = [
    [null, 'liquid-white'],
    ['liquid-night', 'liquid-night'],
    ['liquid-mint', 'liquid-mint'],
    ['liquid-arctic', 'liquid-arctic'],
    ['dark', 'liquid-white'],
    ['', 'liquid-white'],
    ['LIQUID-NIGHT', 'liquid-white'],
  ];
  it.each(loads)('stored %s loads as %s and is not rewritten', (stored, expected) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    expect(loadTheme()).toBe(expected);
    expect(localStorage.getItem(THEME_KEY)).toBe(stored);
  });

  it('applies without storing, and saves with applying', () => {
    applyTheme('liquid-mint');
    expect(document.documentElement.getAttribute('data-theme')).toBe('liquid-mint');
    expect(localStorage.getItem(THEME_KEY)).toBeNull();
    saveTheme('liquid-night');
    expect(document.documentElement.getAttribute('data-theme')).toBe('liquid-night');
    expect(localStorage.getItem(THEME_KEY)).toBe('liquid-night');
    expect(loadTheme()).toBe('liquid-night');
  });

  it('survives a storage that throws', () => {
    const real = Storage.prototype.getItem;
    const realSet = Storage.prototype.setItem;
    Storage.prototype.getItem = () => {
      throw new Error('denied');
    };
    Storage.prototype.setItem = () => {
      throw new Error('full');
    };
    try {
      expect(loadTheme()).toBe('liquid-white');
      saveTheme('liquid-arctic');
      expect(document.documentElement.getAttribute('data-theme')).toBe('liquid-arctic');
    } finally {
      Storage.prototype.getItem = real;
      Storage.prototype.setItem = realSet;
    }
  });
});

describe('favourites and custom tags', () => {
  beforeEach(() => {
    localStorage.clear();
    resetFavoritesCache();
  });
  afterEach(() => resetFavoritesCache());

  it('toggles in starring order and stores the whole list', () => {
    // [id toggled, returns, stored list after]
    const steps: [string, boolean, string[]][] = [
      ['a', true, ['a']],
      ['b', true, ['a', 'b']],
      ['a', false, ['b']],
      ['a', true, ['b', 'a']],
    ];
    for (const [id, added, after] of steps) {
      expect(toggleFavorite(id)).toBe(added);
      expect(JSON.parse(localStorage.getItem(FAVORITES_KEY)!)).toEqual(after);
      expect(getFavorites()).toEqual(after);
    }
    expect(isFavorite('a')).toBe(true);
    expect(isFavorite('c')).toBe(false);
  });

  const stored: [string, string | null, string[]][] = [
    ['missing', null, []],
    ['an object', '{"a":1}', []],
    ['not JSON', '[oops', []],
    ['a list', '["x","y"]', ['x', 'y']],
  ];
  it.each(stored)('reads favourites stored as %s', (_name, raw, expected) => {
    if (raw !== null) localStorage.setItem(FAVORITES_KEY, raw);
    expect(getFavorites()).toEqual(expected);
    expect(localStorage.getItem(FAVORITES_KEY)).toBe(raw); // nothing written back
  });
  it.each(stored)('reads custom tags stored as %s', (_name, raw, expected) => {
    if (raw !== null) localStorage.setItem(CUSTOM_TAGS_KEY, raw);
    expect(readCustomTags()).toEqual(expected);
  });

  it('drops its cache on an account change and reads the new account list', () => {
    localStorage.setItem(FAVORITES_KEY, '["mine"]');
    expect(getFavorites()).toEqual(['mine']);
    localStorage.setItem(FAVORITES_KEY, '["theirs"]'); // the scope switch swapped the value
    expect(getFavorites()).toEqual(['mine']); // still the cached copy
    window.dispatchEvent(new Event(ACCOUNT_CHANGED_EVENT));
    expect(getFavorites()).toEqual(['theirs']);
  });
});

describe('sidebar helpers', () => {
  it.each([
    [0, null],
    [-1, null],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
  ] as [number, string | null][])('badge for %d new icons: %s', (n, text) => {
    expect(badgeText(n)).toBe(text);
  });

  it.each([
    ['', null],
    [undefined, null],
    ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['https://cdn.example/a.png', 'https://cdn.example/a.png'],
    ['abc.png', 'https://brindlecove.example/api/files/abc.png'],
    // A value that is not a file key stays one segment, or shows the first letter.
    ['../admin/x', 'https://brindlecove.example/api/files/..%2Fadmin%2Fx'],
    ['..', null],
  ] as [string | undefined, string | null][])('avatar %s', (avatar, src) => {
    expect(avatarSrc(avatar)).toBe(src);
  });
});

describe('gallery filter', () => {
  const icons = [
    { id: '1', name: 'Red Folder', tags: ['work', 'Red'], shape: 'folder' },
    { id: '2', name: 'blue', tags: ['home'], shape: 'folder' },
    { id: '3', name: ' spaced', tags: [], shape: 'rocket' },
    { id: '1', name: 'dup', tags: [], shape: 'folder' },
  ];
  const table: [string, { activeCategory?: string; searchQuery?: string; activeTag?: string | null; favorites?: string[] }, string[]][] = [
    ['no filter', {}, ['1', '2', '3', '1']],
    ['favourites', { activeCategory: 'favorites', favorites: ['2'] }, ['2']],
    ['search in a name, any case', { searchQuery: 'RED f' }, ['1']],
    ['search in a tag', { searchQuery: 'hom' }, ['2']],
    ['blank search is no search', { searchQuery: '   ' }, ['1', '2', '3', '1']],
    ['leading spaces are kept as typed', { searchQuery: ' sp' }, ['3']],
    ['leading spaces that no name has', { searchQuery: ' red' }, []],
    ['tag', { activeTag: 'work' }, ['1']],
    ['tag is exact', { activeTag: 'red' }, []],
  ];
  it.each(table)('%s', (_name, f, ids) => {
    const shown = filterIcons(icons, { activeCategory: 'all', searchQuery: '', activeTag: null, favorites: [], ...f });
    expect(shown.map((i) => i.id)).toEqual(ids);
  });

  // An empty favourites filter says so, instead of blaming the search.
  it.each([
    ['no favourites at all', { activeCategory: 'favorites', favorites: [] }, 'favorites'],
    ['favourites of icons no longer in the gallery', { activeCategory: 'favorites', favorites: ['9'] }, 'favorites'],
    ['favourites that the search leaves out', { activeCategory: 'favorites', favorites: ['2'], searchQuery: 'red' }, 'filters'],
    ['a search matching nothing', { searchQuery: 'zzz' }, 'filters'],
  ] as const)('empty gallery: %s', (_name, f, reason) => {
    expect(emptyGalleryReason(icons, { activeCategory: 'all', searchQuery: '', activeTag: null, favorites: [], ...f })).toBe(reason);
  });

  it('takes the first 24 folder icons, each id once, as sticker templates', () => {
    const many = Array.from({ length: 30 }, (_, i) => ({ id: String(i % 27), name: 'n', shape: i === 5 ? 'star' : 'folder' }));
    const t = stickerTemplates(many);
    expect(t).toHaveLength(24);
    expect(new Set(t.map((i) => i.id)).size).toBe(24);
    expect(t.some((i) => i.id === '5')).toBe(false);
  });
});
