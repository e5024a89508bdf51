import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const apiGet = vi.fn();
vi.mock('../service/client', () => ({
  getFileUrl: async () => '',
  thumbUrl: (p: string) => p,
  api: { get: (...a: unknown[]) => apiGet(...a), post: vi.fn(), put: vi.fn(), delete: vi.fn() },
}));

import type { GridMeasure } from '../gallery/grid_logic';
import { clickSelection, dragPayload, gridColumns, gridWindow, groupIcons, keepsRows, menuPlacement, rowSpan, sameRows } from '../gallery/grid_logic';
import type { IconRecord } from '../gallery/icon_ops';
import { countUnseenArtworks, loadSeenArtworkIds, saveSeenArtworkIds } from '../gallery/marks';
import * as menu from '../gallery/shell_menu';
import { artworkToIcon, searchArtworks } from '../gallery/works';

const icon = (id: string, group?: string): IconRecord => ({ id, name: `名${id}`, iconPath: `${id}.png`, customStyleName: group });

beforeEach(() => {
  localStorage.clear();
  apiGet.mockReset();
  menu.resetShellMenuWriterForTests();
});
afterEach(() => vi.restoreAllMocks());

describe('grid groups, selection and drag', () => {
  const list = [icon('1', '马卡龙'), icon('2'), icon('3', '免费图标'), icon('4', '马卡龙'), icon('5')];
  it.each([
    [true, [['马卡龙', ['1', '4']], ['未分类', ['2', '5']], ['免费图标', ['3']]]],
    [false, [['马卡龙', ['1', '4']], ['免费图标', ['3']]]],
  ])('groups in first-seen order (administrator %s)', (admin, want) => {
    expect(groupIcons(list, admin).map((g) => [g.name, g.icons.map((i) => i.id)])).toEqual(want);
  });

  it('toggles with Ctrl and selects alone without it', () => {
    let multi = new Set<string>();
    for (const id of ['1', '3', '4']) {
      const step = clickSelection(multi, icon(id), true);
      expect(step.select).toBeNull();
      multi = step.multi;
    }
    expect([...multi]).toEqual(['1', '3', '4']);
    multi = clickSelection(multi, icon('3'), true).multi;
    expect([...multi]).toEqual(['1', '4']);
    const plain = clickSelection(multi, icon('2'), false);
    expect(plain.multi.size).toBe(0);
    expect(plain.select?.id).toBe('2');
  });

  it.each([
    [new Set<string>(), '2', ['2']],
    [new Set(['4', '1']), '2', ['1', '4']],
    [new Set(['4', '1']), '4', ['1', '4']],
  ])('drags %j when dragging %s', (multi, dragged, want) => {
    const data = dragPayload(list, multi, list.find((i) => i.id === dragged)!);
    expect(data.map((d) => d.id)).toEqual(want);
    expect(Object.keys(data[0])).toEqual(['name', 'path', 'id', 'packId', 'colors', 'shape', 'style', 'customStyleName', 'colorGroup', 'tags', 'category']);
  });

  it.each([
    [790, 590, 800, 600, { left: 564, top: 120, maxHeight: 584 }],
    [10, 20, 800, 600, { left: 10, top: 20, maxHeight: 584 }],
    [500, 300, 200, 150, { left: 8, top: 8, maxHeight: 160 }],
  ])('places the menu for a click at %d,%d', (x, y, w, h, want) => {
    expect(menuPlacement(x, y, w, h)).toEqual(want);
  });
});

describe('gallery window: the rows drawn', () => {
  // 100 rows of 100 px (row and gap) from 50 px down the scrolled content; 500 px visible,
  // 200 px drawn around it, spans in chunks of 4 rows.
  it.each([
    ['the first rows', 100, 50, 0, 500, 200, 4, { first: 0, end: 8 }],
    ['the middle', 100, 50, 3000, 500, 200, 4, { first: 24, end: 40 }],
    ['a small scroll keeps the chunk', 100, 50, 3040, 500, 200, 4, { first: 24, end: 40 }],
    ['the last row', 100, 50, 9550, 500, 200, 4, { first: 92, end: 100 }],
    ['a taller window', 100, 50, 0, 1500, 200, 4, { first: 0, end: 20 }],
    ['a shorter window', 100, 50, 0, 150, 200, 4, { first: 0, end: 4 }],
    ['a jump: the visible rows and one more', 100, 50, 3000, 500, 100, 1, { first: 28, end: 36 }],
    ['one row', 1, 50, 0, 500, 200, 4, { first: 0, end: 1 }],
    ['a group below the view', 100, 5000, 0, 500, 200, 4, { first: 0, end: 0 }],
    ['a group above the view', 10, 0, 5000, 500, 200, 4, { first: 0, end: 0 }],
    ['no rows', 0, 0, 0, 500, 200, 4, { first: 0, end: 0 }],
  ])('%s', (_name, rows, gridTop, viewTop, viewHeight, overscan, chunk, want) => {
    expect(rowSpan(rows, 100, gridTop, viewTop, viewHeight, overscan, chunk)).toEqual(want);
  });

  it.each([
    [1218, 13],
    [1217, 12],
    [1000, 10],
    [93, 1],
    [40, 1],
  ])('a grid %d px wide has %d columns of at least 90 px with 4 px gaps', (width, cols) => {
    expect(gridColumns(width, 90, 4)).toBe(cols);
  });

  const measure = (viewTop: number, viewHeight = 500, cols = 10): GridMeasure => ({
    cols,
    pitch: 100,
    gap: 4,
    viewTop,
    viewHeight,
    grids: [
      { name: 'a', rows: 20, top: 40 },
      { name: 'b', rows: 30, top: 2100 },
    ],
  });

  it("draws each group's rows against the visible part, and the near ones apart", () => {
    const w = gridWindow(measure(1900), 200, 4, 50);
    expect(w.spans).toEqual({ a: { first: 16, end: 20 }, b: { first: 0, end: 8 } });
    expect(w.near).toEqual({ a: { first: 18, end: 20 }, b: { first: 0, end: 4 } });
    expect([w.cols, w.pitch, w.gap]).toEqual([10, 100, 4]);
  });

  it.each([
    ['a small scroll', true, measure(0), measure(120)],
    ['a scroll into the next group', true, measure(1700), measure(2000)],
    ['a jump to the end', false, measure(0), measure(4600)],
    ['a narrower window: other columns', false, measure(0), measure(0, 500, 8)],
    ['nothing drawn before', false, measure(-5000), measure(0)],
  ])('%s keeps rows drawn: %s', (_name, keeps, from, to) => {
    expect(keepsRows(gridWindow(from, 200, 4, 50), gridWindow(to, 200, 4, 50))).toBe(keeps);
  });

  it('takes windows with the same rows for the same, whatever is near', () => {
    const a = gridWindow(measure(0), 200, 4, 50);
    expect(sameRows(a, gridWindow(measure(60), 200, 4, 50))).toBe(true);
    expect(sameRows(a, gridWindow(measure(60), 200, 4, 300))).toBe(true);
    expect(sameRows(a, gridWindow(measure(600), 200, 4, 50))).toBe(false);
    expect(sameRows(a, gridWindow(measure(0, 1500), 200, 4, 50))).toBe(false);
    expect(sameRows(a, null)).toBe(false);
    expect(sameRows(null, null)).toBe(true);
  });
});

describe('context-menu categories', () => {
  const store = (v: unknown) => localStorage.setItem('brindlecove-shell-category-ids', JSON.stringify(v));

  it('reads old and new entry forms and skips the rest', () => {
    store([['a', { id: 'b' }, { name: 'x' }, 7], 'nope']);
    const c = menu.loadShellCategories();
    expect(c[0]).toEqual([
      { id: 'a', name: '' },
      { id: 'b', name: '' },
    ]);
    expect(c.slice(1).every((l) => l.length === 0)).toBe(true);
    expect(c).toHaveLength(10);
    localStorage.setItem('brindlecove-shell-category-ids', '{broken');
    expect(menu.loadShellCategories().flat()).toEqual([]);
  });

  it.each([
    [null, [], 1],
    [null, [[], [], [], ['x']], 4],
    ['3', [], 3],
    ['99', [], 10],
    ['0', [], 1],
    ['abc', [['x']], 1],
  ])('shown count from %s and %j is %d', (stored, lists, want) => {
    if (stored !== null) localStorage.setItem('brindlecove-shell-category-visible-v2', stored);
    store(lists);
    expect(menu.visibleShellCategoryCount()).toBe(want);
  });

  it('adds, refuses a full category, keeps an existing one, and moves between categories', () => {
    store([Array.from({ length: 15 }, (_, i) => `f${i}`), ['x']]);
    const before = localStorage.getItem('brindlecove-shell-category-ids');
    expect(menu.addToShellCategory('new', '新', 0)).toBe(false);
    expect(menu.addToShellCategory('x', '新', 1)).toBe(true);
    expect(localStorage.getItem('brindlecove-shell-category-ids')).toBe(before);
    expect(menu.addToShellCategory('x', 'X', 2)).toBe(true);
    expect(menu.shellCategoryIds().slice(0, 3).map((l) => l.length)).toEqual([15, 0, 1]);
    expect(menu.findShellCategoryOf('x')).toBe(2);
    expect(menu.addToShellCategory('x', 'X', 10)).toBe(false);
    menu.removeFromShellCategories('x');
    expect(menu.findShellCategoryOf('x')).toBe(-1);
  });

  it('renames, keeping the default for blanks, and deletes with the later ones moving up', () => {
    menu.renameShellCategory(1, '  工作  ');
    menu.renameShellCategory(2, '   ');
    expect(menu.shellCategoryNames().slice(0, 3)).toEqual(['自定义图标1', '工作', '自定义图标3']);
    store([['a'], ['b'], ['c'], [], [], [], [], [], [], ['j']]);
    localStorage.setItem('brindlecove-shell-category-visible-v2', '10');
    menu.deleteShellCategory(1);
    expect(menu.shellCategoryIds().map((l) => l.join())).toEqual(['a', 'c', '', '', '', '', '', '', 'j', '']);
    expect(menu.shellCategoryNames()[1]).toBe('自定义图标3');
    expect(menu.shellCategoryNames()[9]).toBe('自定义图标10');
    expect(menu.visibleShellCategoryCount()).toBe(9);
    menu.moveToShellCategoryFront(0, 'a');
    store([['a', 'b', 'c']]);
    menu.moveToShellCategoryFront(0, 'c');
    expect(menu.shellCategoryIds()[0]).toEqual(['c', 'a', 'b']);
  });
});

describe('menu configuration builder', () => {
  it.each([
    ['猫\n拷贝\u0007', '猫拷贝'],
    ['星'.repeat(70), '星'.repeat(64)],
    ['普通', '普通'],
  ])('names %j as %j in the menu', (name, want) => {
    expect(menu.menuName(name)).toBe(want);
  });

  const resolved = (icons: IconRecord[]) =>
    Promise.resolve(icons.filter((i) => i.id !== 'broken').map((i) => ({ name: i.name, path: `C:\\cache\\${i.id}.ico` })));

  it('writes free icons only, without a user', async () => {
    const written: string[] = [];
    const server = Array.from({ length: 20 }, (_, i) => icon(`s${i}`));
    await menu.buildAndWriteShellMenuConfig(server, server, null, {
      resolve: resolved,
      ownWorks: async () => [icon('own')],
      write: async (c) => written.push(c),
    });
    const cfg = JSON.parse(written[0]);
    expect(Object.keys(cfg)).toEqual(['free', 'vip', 'custom', 'categories']);
    expect(cfg.free.map((i: any) => i.name)).toEqual(server.slice(0, 12).map((i) => i.name));
    expect([cfg.vip, cfg.custom, cfg.categories]).toEqual([[], [], []]);
  });

  it('builds ten categories for a user, skipping vanished and unresolvable icons and refreshing names', async () => {
    localStorage.setItem('brindlecove-shell-category-ids', JSON.stringify([[{ id: 'a', name: '旧名' }, 'gone', 'broken'], ['b'], ['c']]));
    localStorage.setItem('brindlecove-shell-category-visible-v2', '2');
    const all = [icon('a'), icon('b'), icon('c'), icon('broken')];
    const cfg = await menu.buildShellMenuConfig(all, [], { id: 'u' }, {
      resolve: resolved,
      ownWorks: async () => [icon('own')],
      write: async () => {},
    });
    expect(cfg.custom).toEqual([{ name: '名own', path: 'C:\\cache\\own.ico' }]);
    expect(cfg.categories).toHaveLength(10);
    expect(cfg.categories[0]).toEqual({ name: '自定义图标1', icons: [{ name: '名a', path: 'C:\\cache\\a.ico' }] });
    expect(cfg.categories[1].icons.map((i) => i.name)).toEqual(['名b']);
    expect(cfg.categories[2]).toEqual({ name: '', icons: [] });
    expect(menu.loadShellCategories()[0][0]).toEqual({ id: 'a', name: '名a' });
    expect(menu.shellCategoryIds()[0]).toContain('gone');
  });

  it('leaves custom empty when the own works cannot be read, and writes nothing when the build fails', async () => {
    const written: string[] = [];
    const deps = { resolve: resolved, ownWorks: async () => Promise.reject(new Error('offline')), write: async (c: string) => written.push(c) };
    await menu.buildAndWriteShellMenuConfig([], [], { id: 'u' }, deps);
    expect(JSON.parse(written[0]).custom).toEqual([]);
    await menu.buildAndWriteShellMenuConfig([], [], null, { ...deps, resolve: () => Promise.reject(new Error('x')) });
    expect(written).toHaveLength(1);
  });

  it('runs writes one after another, each with the latest arguments', async () => {
    const order: string[] = [];
    let active = 0;
    menu.resetShellMenuWriterForTests({
      resolve: async (icons) => {
        active++;
        expect(active).toBe(1);
        await new Promise((r) => setTimeout(r, 5));
        active--;
        return icons.map((i) => ({ name: i.name, path: 'p' }));
      },
      ownWorks: async () => [],
      write: async (c) => order.push(JSON.parse(c).free.map((i: any) => i.name).join()),
    });
    let last!: Promise<void>;
    for (let k = 1; k <= 5; k++) last = menu.scheduleShellMenuConfigWrite([], [icon(String(k))], null);
    await last;
    expect(order.length).toBeLessThanOrEqual(5);
    expect(order.every((o) => o === '名5')).toBe(true);
  });
});

describe('new-work marks', () => {
  it('keeps the last 2000 seen ids', () => {
    const ids = Array.from({ length: 2500 }, (_, i) => String(i));
    saveSeenArtworkIds(ids);
    expect(loadSeenArtworkIds()).toHaveLength(2000);
    expect(countUnseenArtworks(ids)).toBe(500);
  });
  it.each([
    ['{"a":1}', null],
    ['not json', null],
    ['["a", 3, null, "b"]', ['a', 'b']],
  ])('reads %s as %j', (raw, want) => {
    localStorage.setItem('qov_gallery_seen_artwork_ids', raw);
    expect(loadSeenArtworkIds()).toEqual(want);
  });
  it('counts nothing as new before anything was stored', () => {
    expect(countUnseenArtworks(['1', '2'])).toBe(0);
  });
});

describe('works client', () => {
  const page = (n: number, from: number, total?: number) => ({
    artworks: Array.from({ length: n }, (_, i) => ({ id: String(from + i), title: 't' })),
    ...(total === undefined ? {} : { total }),
  });
  it.each([
    ['450 works in three pages', [page(200, 0, 450), page(200, 200, 450), page(50, 400, 450)], ['0', '200', '400'], 450],
    ['no total: one page', [page(200, 0)], ['0'], 200],
    // the page after it was asked for ahead and is left unread
    ['an empty page ends early', [page(200, 0, 450), page(0, 200, 450), page(50, 400, 450)], ['0', '200', '400'], 200],
  ])('%s', async (_name, answers, offsets, count) => {
    for (const a of answers) apiGet.mockResolvedValueOnce(a);
    const got = await searchArtworks({ iconShape: 'folder', style: 'all', keyword: '' });
    expect(got).toHaveLength(count);
    expect(apiGet.mock.calls.map((c) => c[1].offset)).toEqual(offsets);
    expect(apiGet.mock.calls[0][1]).toEqual({ iconShape: 'folder', limit: '200', offset: '0' });
  });

  it('asks for the pages after the first at once and keeps the works in page order', async () => {
    const answers = new Map<string, (v: unknown) => void>();
    apiGet.mockImplementation((_path: string, q: { offset: string }) => new Promise((resolve) => answers.set(q.offset, resolve)));
    const got = searchArtworks({ iconShape: 'folder' });
    await vi.waitFor(() => expect([...answers.keys()]).toEqual(['0']));
    answers.get('0')!(page(200, 0, 450));
    await vi.waitFor(() => expect([...answers.keys()]).toEqual(['0', '200', '400']));
    answers.get('400')!(page(50, 400, 450));
    answers.get('200')!(page(200, 200, 450));
    const ids = (await got).map((w) => Number(w.id));
    expect(ids).toEqual(Array.from({ length: 450 }, (_, i) => i));
    expect(apiGet).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['three pages: two partial lists', [page(200, 0, 450), page(200, 200, 450), page(50, 400, 450)], [200, 400]],
    ['one page: none', [page(120, 0, 120)], []],
    ['no total: none', [page(200, 0)], []],
  ])('reports the works so far before the last page: %s', async (_name, answers, partials) => {
    for (const a of answers) apiGet.mockResolvedValueOnce(a);
    const seen: number[] = [];
    await searchArtworks({ iconShape: 'folder' }, (soFar) => seen.push(soFar.length));
    expect(seen).toEqual(partials);
  });

  it.each([
    [{ id: '1', title: 'A', iconShape: 'folder', filePaths: ['k.png'] }, { iconPath: 'k.png', category: 'folder', packId: 'uploaded' }],
    [{ id: '2', title: 'B', iconShape: 'cursor' }, { iconPath: '', category: 'creative', packId: 'uploaded' }],
  ])('maps %j', (work, want) => {
    expect(artworkToIcon(work)).toMatchObject(want);
  });
});
