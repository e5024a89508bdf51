import { describe, expect, it, vi } from 'vitest';
import type { Artwork } from '../gallery/works';
import {
  acceptedDrop,
  addedText,
  bandRect,
  bandSelection,
  intersects,
  isClick,
  menuPosition,
  mimeOfName,
  newNames,
  ordersToSave,
  reorderWorks,
  splitTags,
  titleOfName,
} from '../creator/works_logic';
import { canMove, groupsFromWorks, moveGroup, readAllWorks, sortRows } from '../creator/home_order';
import { bandUpdate, batchDeleteToast } from '../creator/RecycleBinTab';
import { baseNameOf, deletionToastText, isBasePicture } from '../sticker/StickerBaseManager';
import { clearWorkspaceDraft, loadWorkspaceDraft, saveWorkspaceDraft } from '../drafts/workspace_draft';

const w = (id: string, collection_id: string | null = null): Artwork => ({ id, title: id, collection_id });
const ids = (list: Artwork[]) => list.map((x) => x.id).join(' ');

describe('works manager rules', () => {
  it.each([
    ['商务, 简约，蓝色', ['商务', '简约', '蓝色']],
    ['  a  b\tc\n', ['a', 'b', 'c']],
    [',,，', []],
    ['', []],
    ['one', ['one']],
  ])('tags of %j', (text, tags) => expect(splitTags(text)).toEqual(tags));

  it.each([
    ['a.ICO', 'image/x-icon'],
    ['a.png', 'image/png'],
    ['a.jpeg', 'image/jpeg'],
    ['a.icns', 'image/icns'],
    ['a.cur', 'application/octet-stream'],
    ['noext', 'application/octet-stream'],
  ])('type of %s', (n, t) => expect(mimeOfName(n)).toBe(t));

  it.each([
    ['folder.ico', 'folder'],
    ['a.b.ico', 'a.b'],
    ['.ico', '.ico'],
  ])('title of %s', (n, t) => expect(titleOfName(n)).toBe(t));

  it.each([
    // listed, chosen -> added, skipped
    [[], ['a.ico', 'b.ico'], ['a.ico', 'b.ico'], 0],
    [['a.ico'], ['a.ico', 'b.ico'], ['b.ico'], 1],
    [[], ['a.ico', 'a.ico'], ['a.ico'], 1], // the same file twice in one choice
    [['a.ico', 'b.ico'], ['a.ico', 'b.ico'], [], 2],
  ])('listed %j, chosen %j', (listed, chosen, add, skipped) => expect(newNames(listed, chosen)).toEqual({ add, skipped }));

  it.each([
    [1, 0, '已添加 1 个图标'],
    [1, 1, '已添加 1 个图标（1 个重复已跳过）'],
  ])('added %i skipped %i', (n, s, t) => expect(addedText(n, s)).toBe(t));

  it.each([
    [['a.ICO', 'b.png'], 'folder', [0], null],
    [['b.png'], 'folder', [], '仅支持 .ico 格式文件'],
    [['a.ico'], 'cursor', [], '仅支持 .cur / .ani 格式文件'],
    [['a.cur', 'b.ANI', 'c.ico'], 'cursor', [0, 1], null],
  ])('drop %j with shape %s', (names, shape, keep, refusal) => expect(acceptedDrop(names, shape)).toEqual({ keep, refusal }));

  it.each([
    [{ x: 0, y: 0 }, { x: 5, y: 5 }, true],
    [{ x: 0, y: 0 }, { x: -5, y: 0 }, true],
    [{ x: 0, y: 0 }, { x: 6, y: 0 }, false],
    [{ x: 0, y: 0 }, { x: 0, y: -6 }, false],
    [{ x: 10, y: 10 }, { x: 15.9, y: 4.1 }, true],
  ])('press from %o to %o is a click: %s', (a, b, click) => expect(isClick(a, b)).toBe(click));

  const card = (id: string, left: number, top: number) => ({ id, rect: { left, top, right: left + 72, bottom: top + 72 } });
  it.each([
    // band from (a) to (b): cards whose rectangles meet it
    ['inside one card', { x: 10, y: 10 }, { x: 20, y: 20 }, ['c1']],
    ['over two in a row, dragged backwards', { x: 170, y: 20 }, { x: 50, y: 30 }, ['c1', 'c2']],
    ['touching an edge counts', { x: 72, y: 0 }, { x: 82, y: 10 }, ['c1', 'c2']],
    ['in the gap', { x: 73, y: 0 }, { x: 81, y: 10 }, []],
    ['down into the second row', { x: 10, y: 60 }, { x: 10, y: 100 }, ['c1', 'c3']],
  ])('rubber band %s', (_n, a, b, want) => {
    const cards = [card('c1', 0, 0), card('c2', 82, 0), card('c3', 0, 82)];
    expect(bandSelection(bandRect(a, b), cards)).toEqual(want);
  });
  it('intersection is symmetric', () => {
    const a = { left: 0, top: 0, right: 10, bottom: 10 };
    const b = { left: 5, top: 5, right: 20, bottom: 20 };
    expect(intersects(a, b)).toBe(true);
    expect(intersects(b, a)).toBe(true);
    expect(intersects(a, { left: 11, top: 0, right: 12, bottom: 1 })).toBe(false);
  });

  describe('reordering', () => {
    const all = [w('1'), w('2', 'c'), w('3'), w('4'), w('5'), w('6', 'c')];
    const ungrouped = all.filter((x) => !x.collection_id);
    it.each([
      // selection, a, b -> view order, full order (the view's works go in at the place of the
      // first of them), moved
      ['a single work forward', [], '1', '4', '3 4 1 5', '3 4 1 5 2 6', 1],
      ['a single work back', [], '5', '3', '1 5 3 4', '1 5 3 4 2 6', 1],
      ['a selected block forward', ['1', '3'], '1', '5', '4 5 1 3', '4 5 1 3 2 6', 2],
      ['a block keeps view order', ['4', '1'], '4', '3', '1 4 3 5', '1 4 3 5 2 6', 2],
      ['a alone when not among the selection', ['3', '4'], '1', '5', '3 4 5 1', '3 4 5 1 2 6', 1],
    ])('%s', (_n, sel, a, b, view, full, moved) => {
      const r = reorderWorks(all, ungrouped, sel, a, b);
      expect(r.ok).toBe(true);
      if (!r.ok) return;
      expect(ids(r.view)).toBe(view);
      expect(ids(r.all)).toBe(full);
      expect(r.moved).toBe(moved);
      expect(r.group).toBe('__ungrouped__');
    });
    it.each([
      ['onto a work of another group', all, [], '1', '2', '不同作品集之间不能换位，请进入作品集后拖拽排序'],
      ['a block holding a work of another group', all, ['1', '2'], '1', '3', '选中的作品不在同一作品集，无法整块移动'],
      ['onto a member of the block', ungrouped, ['1', '3'], '1', '3', null],
    ])('refused: %s', (_n, view, sel, a, b, error) => {
      expect(reorderWorks(all, view, sel, a, b)).toEqual({ ok: false, error });
    });
    it('orders to save: every work of each dirty group from 0', () => {
      expect(ordersToSave(all, new Set(['c']))).toEqual([
        { id: '2', group_order: 0 },
        { id: '6', group_order: 1 },
      ]);
      expect(ordersToSave(all, new Set())).toEqual([]);
    });
  });

  it.each([
    [100, 100, 200, 300, 1000, 800, { left: 100, top: 100, maxHeight: 784 }],
    [950, 700, 200, 300, 1000, 800, { left: 792, top: 492, maxHeight: 784 }],
    [10, 10, 200, 2000, 1000, 800, { left: 10, top: 8, maxHeight: 784 }],
  ])('menu at %i,%i stays inside', (x, y, mw, mh, W, H, want) => expect(menuPosition(x, y, mw, mh, W, H)).toEqual(want));
});

describe('home order', () => {
  const g = (customStyleName: string | undefined, sortOrder?: number) => ({ customStyleName, sortOrder }) as Artwork & { sortOrder?: number };
  it.each([
    ['first work of a group gives its place', [g('B', 2), g('A', 1), g('B', 0)], ['A', 'B']],
    ['免费图标 always first', [g('A', 0), g('免费图标', 9)], ['免费图标', 'A']],
    ['ties keep the order met', [g('B'), g('A'), g('C', 0)], ['B', 'A', 'C']],
    ['works without a group make 未分组', [g(undefined, 1), g('A', 0)], ['A', '未分组']],
  ])('%s', (_n, works, names) => expect(groupsFromWorks(works).map((x) => x.name)).toEqual(names));

  const order = [{ name: '免费图标', sortOrder: 0 }, { name: 'A', sortOrder: 1 }, { name: 'B', sortOrder: 2 }];
  it.each([
    ['A', -1, null],
    ['免费图标', 1, null],
    ['免费图标', -1, null],
    ['B', 1, null],
    ['A', 1, ['免费图标', 'B', 'A']],
    ['B', -1, ['免费图标', 'B', 'A']],
  ])('move %s by %i', (name, d, want) => {
    const r = moveGroup(order, name, d as -1 | 1);
    expect(r ? r.map((x) => x.name) : null).toEqual(want);
    expect(canMove(order, name, d as -1 | 1)).toBe(want !== null);
  });

  it('rows follow the home order; unknown names go last in their order', () => {
    const rows = [{ name: 'X' }, { name: 'B' }, { name: 'Y' }, { name: 'A' }];
    expect(sortRows(rows, order).map((r) => r.name)).toEqual(['A', 'B', 'X', 'Y']);
    expect(sortRows(rows, []).map((r) => r.name)).toEqual(['X', 'B', 'Y', 'A']);
  });

  it.each([
    ['three pages', [{ n: 200, total: 450 }, { n: 200, total: 450 }, { n: 50, total: 450 }], 450, null],
    ['one page', [{ n: 3, total: 3 }], 3, null],
    ['no total', [{ n: 3 }], 0, '作品总数未知'],
    ['a short page before the total', [{ n: 200, total: 450 }, { n: 0, total: 450 }], 0, '作品列表不完整'],
    ['a failed page', [{ n: 200, total: 450 }, 'fail'], 0, 'HTTP 500'],
  ])('reading every page: %s', async (_n, pages, count, error) => {
    let i = 0;
    const fetchPage = vi.fn(async (offset: number) => {
      const p = pages[i++] as any;
      if (p === 'fail') throw new Error('HTTP 500');
      return { artworks: Array.from({ length: p.n }, (_, k) => w(String(offset + k))), total: p.total };
    });
    if (error) await expect(readAllWorks(fetchPage)).rejects.toThrow(error);
    else expect((await readAllWorks(fetchPage)).length).toBe(count);
    if (!error) expect(fetchPage.mock.calls.map((c) => c[0])).toEqual(pages.map((_, k) => k * 200));
  });
});

describe('recycle bin and base library rules', () => {
  it.each([
    [['a'], ['b', 'c'], true, ['a', 'b', 'c']],
    [['a'], ['b'], false, ['b']],
    [['a', 'b'], [], true, ['a', 'b']], // with Ctrl, cards never leave
  ])('band from %j hitting %j additive %s', (start, hits, add, want) => expect([...bandUpdate(new Set(start), hits, add)].sort()).toEqual(want));
  it.each([
    [3, 0, { text: '成功删除 3 个作品', type: 'success' }],
    [2, 1, { text: '删除完成：成功 2 个，失败 1 个', type: 'error' }],
  ])('batch delete %i/%i', (ok, f, t) => expect(batchDeleteToast(ok, f)).toEqual(t));
  it.each([
    [{ deleted: ['1', '2'], failed: [] }, { text: '已删除 2 张底图', type: 'success' }],
    [{ deleted: ['1', '2'], failed: [{ id: '3' }] }, { text: '已删除 2 张底图，1 张失败', type: 'error' }],
  ])('base deletion %j', (a, t) => expect(deletionToastText(a)).toEqual(t));
  it.each([
    [{ name: 'a.PNG', type: '' }, true],
    [{ name: 'a.txt', type: 'text/plain' }, false],
    [{ name: 'x', type: 'image/gif' }, true],
    [{ name: 'a.jpeg', type: '' }, true],
  ])('base picture %o: %s', (f, ok) => expect(isBasePicture(f)).toBe(ok));
  it.each([
    ['a.png', 'a'],
    ['a.b.png', 'a.b'],
    ['noext', 'noext'],
  ])('base name of %s', (n, want) => expect(baseNameOf(n)).toBe(want));
});

describe('workspace drafts', () => {
  it('round trip, invalid JSON counts as none, removal', () => {
    saveWorkspaceDraft('t', { a: 1 });
    expect(localStorage.getItem('qov.workspace-draft.t')).toBe('{"a":1}');
    expect(loadWorkspaceDraft('t')).toEqual({ a: 1 });
    localStorage.setItem('qov.workspace-draft.t', '{nope');
    expect(loadWorkspaceDraft('t')).toBeNull();
    clearWorkspaceDraft('t');
    expect(localStorage.getItem('qov.workspace-draft.t')).toBeNull();
    expect(loadWorkspaceDraft('missing')).toBeNull();
  });
  it('an unserialisable value is only logged', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const loop: any = {};
    loop.self = loop;
    saveWorkspaceDraft('loop', loop);
    expect(warn.mock.calls[0]?.[0]).toBe('[draft] save failed:');
    expect(localStorage.getItem('qov.workspace-draft.loop')).toBeNull();
    warn.mockRestore();
  });
});

describe('reordering inside a collection keeps the other works in place', () => {
  it('the view starts later in the full list', () => {
    const all = [w('1'), w('2', 'c'), w('3'), w('4', 'c'), w('5', 'c')];
    const view = all.filter((x) => x.collection_id === 'c');
    const r = reorderWorks(all, view, [], '5', '2');
    expect(r.ok && ids(r.all)).toBe('1 5 2 4 3');
    expect(r.ok && r.group).toBe('c');
  });
});
