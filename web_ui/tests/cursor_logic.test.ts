import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The table the program's renderer is tested against too.
import tintTableText from '../../tests/cursor_schemes/data/tint_table.json?raw';
import {
  hexToHsv,
  hotspotFromClick,
  hsvToHex,
  markerPosition,
  normaliseHotspot,
  nudgeHotspot,
  parseTint,
  rotationFromDrag,
  syncHsv,
  tintPixels,
  withChannel,
  withHue,
} from '../cursors/editor_math';
import {
  ACTIVE_KEY,
  DELETED_DIRS_KEY,
  SCHEMES_CHANGED_EVENT,
  SCHEMES_KEY,
  STORAGE_FULL_TEXT,
  applyStoredScheme,
  compactCursorScheme,
  deleteCursorScheme,
  deletedSchemeDirs,
  loadCursorSchemes,
  reapplyActiveScheme,
  recoverSchemesFromDisk,
  renameCursorScheme,
  reorderCursorSchemes,
  saveCursorSchemes,
  upsertCursorScheme,
  type StoredCursorScheme,
} from '../cursors/store';

const close = (a: number[], b: number[]) => a.forEach((v, i) => expect(v).toBeCloseTo(b[i]!, 3));

describe('hotspot under rotation', () => {
  it.each([
    // u, v, degrees -> hotspot
    [0, 0, 0, [0.5, 0.5]],
    [0.5, 0, 0, [1, 0.5]],
    [0.5, 0, 90, [0.5, 0]],
    [0, 0.5, 90, [1, 0.5]],
    [-0.25, -0.25, 180, [0.75, 0.75]],
    [0.3, 0.1, -45, [0.5 + 0.2 * Math.SQRT1_2, 0.5 + 0.4 * Math.SQRT1_2]],
  ])('click (%f, %f) at %i° gives %j', (u, v, deg, want) => close(hotspotFromClick(u, v, deg), want as number[]));

  it.each([
    [[0.13, 0.06], 0],
    [[0.13, 0.06], 90],
    [[0.8, 0.2], -45],
    [[0.5, 0], 180],
  ])('the marker of %j at %i° is where a click sets it', (h, deg) => {
    const [X, Y] = markerPosition(h as [number, number], deg);
    close(hotspotFromClick(X - 0.5, Y - 0.5, deg), h as number[]);
  });

  it('draws the marker of (0.5, 0) at the right-centre after a quarter turn', () => close(markerPosition([0.5, 0], 90), [1, 0.5]));

  it.each([
    [[0.12345, 0.9999], [0.123, 1]],
    [[-0.2, 1.7], [0, 1]],
    [[0.0005, 0.0004], [0.001, 0]],
  ])('normalises %j to %j', (h, want) => expect(normaliseHotspot(h as [number, number])).toEqual(want));

  it.each([
    [[0.5, 0.004], 'up', [0.5, 0]],
    [[0.995, 0.5], 'right', [1, 0.5]],
    [[0.5, 0.5], 'down', [0.5, 0.51]],
    [[0.5, 0.5], 'left', [0.49, 0.5]],
  ] as const)('nudging %j %s', (h, dir, want) => expect(nudgeHotspot(h as unknown as [number, number], dir)).toEqual(want));

  it.each([
    [0, 12, 10],
    [0, 13, 15],
    [0, 400, 180],
    [0, -400, -180],
    [-45, 2, -45],
    [0, -2, 0],
  ])('rotation from %i dragged %i px is %i', (start, dx, want) => expect(rotationFromDrag(start, dx)).toBe(want));
});

describe('colours', () => {
  it.each([
    ['#000000'], ['#ffffff'], ['#808080'], ['#ef4444'], ['#22c55e'], ['#3b82f6'], ['#a855f7'], ['#123456'], ['#fedcba'],
  ])('%s survives a round trip through HSV', (hex) => expect(hsvToHex(hexToHsv(hex))).toBe(hex));

  it.each([
    [{ h: 0, s: 1, v: 1 }, '#ff0000'],
    [{ h: 120, s: 1, v: 1 }, '#00ff00'],
    [{ h: 240, s: 1, v: 0.5 }, '#000080'],
    [{ h: 360, s: 1, v: 1 }, '#ff0000'],
    [{ h: 300, s: 0, v: 1 }, '#ffffff'],
  ])('%j is %s', (hsv, hex) => expect(hsvToHex(hsv)).toBe(hex));

  it('keeps the hue through greys, and a hue chosen from black is vivid', () => {
    const red = { h: 210, s: 0, v: 0.5 };
    expect(syncHsv(red, hsvToHex(red))).toBe(red);
    expect(syncHsv(red, '#ff0000')).toEqual({ h: 0, s: 1, v: 1 });
    const fromBlack = withHue(hexToHsv('#000000'), 1 / 3);
    expect(hsvToHex(fromBlack)).toBe('#00ff00');
    expect(hsvToHex(withHue(hexToHsv('#ffffff'), 0))).toBe('#ff0000');
  });

  it.each([
    ['#102030', 0, 300, '#ff2030'],
    ['#102030', 1, -4, '#100030'],
    ['#102030', 2, 12.6, '#10200d'],
  ] as const)('channel typed into %s', (hex, ch, v, want) => expect(withChannel(hex, ch, v)).toBe(want));

  it.each([
    ['#ff0000', [255, 0, 0]],
    [' #FF0000 ', [255, 0, 0]],
    ['12aBcD', [0x12, 0xab, 0xcd]],
    ['#12345', null],
    ['red', null],
    [null, null],
  ])('tint %j', (t, want) => expect(parseTint(t as string | null)).toEqual(want));

  it('tints every pixel of the shared table as the program renders it', () => {
    const table = JSON.parse(tintTableText);
    expect(table.cases.length).toBeGreaterThan(50);
    for (const c of table.cases) {
      const px = new Uint8ClampedArray(c.in);
      tintPixels(px, parseTint(c.tint)!);
      expect([...px], JSON.stringify(c)).toEqual(c.out);
    }
  });
});

describe('scheme store', () => {
  const rec = (id: string, extra: Partial<StoredCursorScheme> = {}): StoredCursorScheme => ({ id, name: id, cover: '', createdAt: 1, roles: {}, ...extra });
  const ids = () => loadCursorSchemes().map((r) => r.id);
  let calls: { cmd: string; args: any }[];
  let answers: Record<string, (a: any) => unknown>;
  let events: number;
  const onEvent = () => events++;

  beforeEach(() => {
    localStorage.clear();
    calls = [];
    events = 0;
    answers = {};
    window.addEventListener(SCHEMES_CHANGED_EVENT, onEvent);
    (window as any).__BC_IPC__ = {
      label: 'main',
      invoke: async (cmd: string, args: any) => {
        calls.push({ cmd, args });
        if (!answers[cmd]) throw `unknown ${cmd}`;
        return answers[cmd]!(args);
      },
      transformCallback: () => 1,
      unregisterCallback: () => {},
    };
  });
  afterEach(() => {
    window.removeEventListener(SCHEMES_CHANGED_EVENT, onEvent);
    vi.restoreAllMocks();
    delete (window as any).__BC_IPC__;
  });

  it('reads broken or missing lists as empty', () => {
    expect(loadCursorSchemes()).toEqual([]);
    localStorage.setItem(SCHEMES_KEY, '{oops');
    expect(loadCursorSchemes()).toEqual([]);
    localStorage.setItem(DELETED_DIRS_KEY, '[1');
    expect(deletedSchemeDirs().size).toBe(0);
  });

  it('upserts in place or at the front, renames, reorders and deletes', () => {
    saveCursorSchemes([rec('a'), rec('b'), rec('c'), rec('d')]);
    upsertCursorScheme(rec('c', { name: 'C2' }));
    expect(ids()).toEqual(['a', 'b', 'c', 'd']);
    upsertCursorScheme(rec('e'));
    expect(ids()).toEqual(['e', 'a', 'b', 'c', 'd']);
    deleteCursorScheme('e');
    expect(reorderCursorSchemes(['c', 'x', 'a', 'c']).map((r) => r.id)).toEqual(['c', 'a', 'b', 'd']);
    const before = events;
    renameCursorScheme('a', '   ');
    renameCursorScheme('zz', 'name');
    expect(events).toBe(before);
    expect(renameCursorScheme('a', '  新名字 ').find((r) => r.id === 'a')!.name).toBe('新名字');
    expect(events).toBe(before + 1);
  });

  it('compacts rendered records only', () => {
    const roles = { arrow: { hotspot: [0, 0] as [number, number], frameMs: 100, rotation: 0, tint: null, frames: ['AAAA'] } };
    expect(compactCursorScheme(rec('a', { roles })).roles.arrow!.frames).toEqual(['AAAA']);
    expect(compactCursorScheme(rec('a', { roles, paths: { arrow: 'C:\\x\\arrow.cur' } })).roles.arrow).toEqual({ hotspot: [0, 0], frameMs: 100, rotation: 0, tint: null });
  });

  it('keeps the stored list and sends no event when the store is full', () => {
    saveCursorSchemes([rec('a')]);
    const before = events;
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => upsertCursorScheme(rec('b'))).toThrow(STORAGE_FULL_TEXT);
    spy.mockRestore();
    expect(ids()).toEqual(['a']);
    expect(events).toBe(before);
  });

  it('applies rendered files directly; an older record with frames is rendered once, then keeps files', async () => {
    answers.apply_cursor_scheme = ({ scheme }) => `${Object.keys(scheme.paths).length} 个指针已生效`;
    answers.render_cursor = () => ({ dir: 'C:\\d\\cursors\\1700', paths: { wait: 'C:\\d\\cursors\\1700\\wait.ani' } });
    const old = rec('old', {
      name: '',
      roles: {
        wait: { hotspot: [0.5, 0.5], frameMs: 80, rotation: undefined as unknown as number, tint: undefined as unknown as null, frames: ['AA', 'BB'] },
        hand: { hotspot: [0.5, 0.05], frameMs: 100, rotation: 0, tint: null, frames: [] },
      },
    });
    saveCursorSchemes([old]);
    expect(await applyStoredScheme(old)).toBe('1 个指针已生效');
    expect(calls[0]!.args).toEqual({ req: { assets: [{ role: 'wait', hotspot: [0.5, 0.5], frame_ms: 80, rotation: 0, tint: null, frames: ['AA', 'BB'] }] } });
    expect(calls[1]!.args.scheme.name).toBe('Brindlecove');
    const stored = loadCursorSchemes()[0]!;
    expect(stored.paths).toEqual({ wait: 'C:\\d\\cursors\\1700\\wait.ani' });
    expect(stored.dir).toBe('C:\\d\\cursors\\1700');
    expect(stored.roles).toEqual({ wait: { hotspot: [0.5, 0.5], frameMs: 80, rotation: 0, tint: null } });

    calls = [];
    await applyStoredScheme(stored);
    expect(calls.map((c) => c.cmd)).toEqual(['apply_cursor_scheme']);
    await expect(applyStoredScheme(rec('empty'))).rejects.toThrow('该方案没有可用的指针素材，请重新制作');
  });

  it('re-applies the active scheme, and says so when there is none or it was deleted', async () => {
    answers.apply_cursor_scheme = () => '5 个指针已生效';
    await expect(reapplyActiveScheme()).rejects.toThrow('还没有应用过任何指针方案');
    saveCursorSchemes([rec('a', { name: '蓝色', paths: { arrow: 'C:\\a.cur' }, dir: 'C:\\d\\1' })]);
    localStorage.setItem(ACTIVE_KEY, 'a');
    expect(await reapplyActiveScheme()).toBe('已重新应用「蓝色」：5 个指针已生效');
    deleteCursorScheme('a');
    expect(localStorage.getItem(ACTIVE_KEY)).toBe('a');
    await expect(reapplyActiveScheme()).rejects.toThrow('上次的指针方案已被删除，请重新制作');
  });

  it('recovers lost folders after the stored ones, counting down, never a deleted one', async () => {
    const found = (n: number) => ({ id: `recovered_${n}`, name: '恢复的指针方案', cover: 'data:x', createdAt: n, paths: { arrow: `C:\\c\\${n}\\arrow.cur` }, dir: `C:\\c\\${n}` });
    answers.recover_cursor_schemes = () => [found(1), found(2), found(3), found(4), found(5)];
    saveCursorSchemes([rec('mine', { dir: 'C:\\c\\1' }), rec('gone', { dir: 'C:\\c\\2' })]);
    deleteCursorScheme('gone');
    const list = await recoverSchemesFromDisk();
    expect(list.map((r) => [r.id, r.name])).toEqual([
      ['mine', 'mine'],
      ['recovered_3', '恢复的指针方案 3'],
      ['recovered_4', '恢复的指针方案 2'],
      ['recovered_5', '恢复的指针方案 1'],
    ]);
    expect(list[1]!.roles).toEqual({});
    const before = events;
    expect((await recoverSchemesFromDisk()).length).toBe(4);
    expect(events).toBe(before);
  });
});
