import { describe, expect, it } from 'vitest';
import { DEFAULT_FACE, findAlphaBounds, findContrastBounds, findFolderFace, locateFace, type Pixels } from '../sticker/face';
import { coverPlacement, hslToHex, isLocalPath, loadTemplateBaseWithRetry, mimeFromUrl, photoRadius, TemplateCache } from '../sticker/compose';
import {
  categoryChips,
  countDeletion,
  deletionParts,
  deletionToast,
  folderDeletionArgs,
  hiddenSharedNamesOf,
  localPresets,
  mergePresets,
  presetCategory,
  sharedPresets,
  sourceSiteName,
  uploadableFiles,
  uploadToast,
  type LocalListing,
  type StickerPreset,
} from '../sticker/preset_logic';
import { applyDraft, DEFAULT_STICKER_STATE, dragAnchor, dragPan, hasUnsavedSticker, hitsText, toCanvasPoint } from '../sticker/editor_logic';

type RGBA = [number, number, number, number];

/** A 512 canvas painted by rectangles, later ones over earlier ones. */
function paint(fill: RGBA, rects: Array<[number, number, number, number, RGBA]>, edge = 512): Pixels {
  const data = new Uint8ClampedArray(edge * edge * 4);
  for (let i = 0; i < edge * edge; i++) data.set(fill, i * 4);
  for (const [x, y, w, h, c] of rects)
    for (let yy = y; yy < y + h; yy++) for (let xx = x; xx < x + w; xx++) data.set(c, (yy * edge + xx) * 4);
  return { width: edge, height: edge, data };
}
const CLEAR: RGBA = [0, 0, 0, 0];
const BACK: RGBA = [180, 120, 20, 255];
const FRONT: RGBA = [250, 200, 60, 255];
const WHITE: RGBA = [255, 255, 255, 255];

describe('face finding', () => {
  const cases: Array<{ name: string; pixels: Pixels; face: { x: number; y: number; w: number; h: number } }> = [
    {
      // back 64..448 x 100..200 (darker), front flap 64..448 x 200..420: the edge rows 100 and
      // 101 of the bounds tie, the lower one wins
      name: 'transparent folder: colour edge of the front flap',
      pixels: paint(CLEAR, [[64, 100, 384, 320, BACK], [64, 200, 384, 220, FRONT]]),
      face: { x: 66, y: 203, w: 380, h: 215 },
    },
    {
      name: 'opaque photo on white: contrast bounds, colour edge',
      pixels: paint(WHITE, [[64, 100, 384, 320, BACK], [64, 200, 384, 220, FRONT]]),
      face: { x: 66, y: 203, w: 380, h: 215 },
    },
    {
      // tab narrower than the body, all one colour: the shape walk stops at the tab
      name: 'flat colour: shape walk',
      pixels: paint(CLEAR, [[64, 100, 160, 80, FRONT], [64, 180, 384, 240, FRONT]]),
      face: { x: 66, y: 182, w: 380, h: 236 },
    },
    {
      name: 'content smaller than 16 px: default face',
      pixels: paint(CLEAR, [[200, 200, 10, 10, FRONT]]),
      face: DEFAULT_FACE,
    },
    {
      // flat square: the walk reaches the top, inside the top 15 %: fallback (upper 36 % out)
      name: 'edge in the top 15 %: fallback face',
      pixels: paint(CLEAR, [[100, 100, 300, 300, FRONT]]),
      face: { x: 102, y: 210, w: 296, h: 188 },
    },
    {
      name: 'narrow bottom band: fallback face',
      pixels: paint(CLEAR, [[100, 100, 300, 220, FRONT], [230, 320, 40, 80, FRONT]]),
      face: { x: 102, y: 210, w: 296, h: 188 },
    },
  ];
  it.each(cases)('$name', ({ pixels, face }) => {
    expect(locateFace(pixels)).toEqual(face);
  });

  it('bounds look at every second row and column and add 2', () => {
    const p = paint(CLEAR, [[10, 20, 30, 40, FRONT]]);
    expect(findAlphaBounds(p)).toEqual({ x: 10, y: 20, w: 30, h: 40 });
    expect(findAlphaBounds(paint(CLEAR, []))).toBeNull();
    expect(findContrastBounds(paint(WHITE, [[10, 20, 30, 40, BACK]]))).toEqual({ x: 10, y: 20, w: 30, h: 40 });
    expect(findContrastBounds(paint(WHITE, []))).toBeNull();
  });

  it('never fails on bounds reaching past the picture', () => {
    const p = paint(CLEAR, [[0, 0, 512, 512, FRONT]]);
    const f = findFolderFace(p, { x: 500, y: 500, w: 40, h: 40 });
    expect(f.w).toBeGreaterThan(0);
  });
});

describe('compositing helpers', () => {
  it.each([
    ['https://x/a/b.ICO?v=2', 'image/x-icon'],
    ['https://x/a/b', 'image/png'],
    ['https://x/a.b/c', 'image/png'],
    ['/p/x.jpeg', 'image/jpeg'],
    ['/p/x.JPG', 'image/jpeg'],
    ['/p/x.webp', 'image/webp'],
    ['/p/x.svg', 'image/svg+xml'],
    ['/p/x.tiff', 'image/png'],
  ])('type of %s is %s', (url, type) => expect(mimeFromUrl(url)).toBe(type));

  it.each([
    ['C:\\a\\b.png', true],
    ['d:/x.png', true],
    ['/home/x.png', true],
    ['/api/files/a.png', false],
    ['work-1.png', false],
    ['https://x/y.png', false],
  ])('local path %s: %s', (p, local) => expect(isLocalPath(p)).toBe(local));

  it.each([
    // photo wider than the box: pan -1 shows its left edge, 1 its right edge
    [200, 100, 100, 100, -1, 0, { x: 0, y: 0, w: 200, h: 100 }],
    [200, 100, 100, 100, 1, 0, { x: -100, y: 0, w: 200, h: 100 }],
    [200, 100, 100, 100, 0, 0, { x: -50, y: 0, w: 200, h: 100 }],
    // same aspect: pan has no effect
    [50, 50, 100, 100, 1, -1, { x: 0, y: 0, w: 100, h: 100 }],
    // taller photo: pan y
    [100, 300, 100, 100, 0, 1, { x: 0, y: -200, w: 100, h: 300 }],
  ])('cover %ix%i in %ix%i pan %d,%d', (pw, ph, bw, bh, px, py, want) => {
    const got = coverPlacement(pw, ph, bw, bh, px, py);
    expect(got.x + 0).toBeCloseTo(want.x);
    expect(got.y + 0).toBeCloseTo(want.y);
    expect(got.w).toBeCloseTo(want.w);
    expect(got.h).toBeCloseTo(want.h);
  });

  it.each([
    [{ x: 0, y: 0, w: 404, h: 260 }, 18],
    [{ x: 0, y: 0, w: 40, h: 40 }, 6],
    [{ x: 0, y: 0, w: 1000, h: 1000 }, 24],
    [{ x: 0, y: 0, w: 0, h: 0 }, 6],
  ])('photo radius of %o is %i', (face, r) => expect(photoRadius(face)).toBe(r));

  it.each([
    [0, 72, 62, '#e45858'],
    [120, 72, 62, '#58e458'],
    [240, 72, 62, '#5858e4'],
    [0, 0, 100, '#ffffff'],
    [0, 0, 0, '#000000'],
  ])('hsl %i %i %i is %s', (h, s, l, hex) => expect(hslToHex(h, s, l)).toBe(hex));

  it('the template cache drops the least recently stored beyond 12', () => {
    const c = new TemplateCache<number>();
    for (let i = 0; i < 13; i++) c.set(`t${i}`, i);
    expect(c.get('t0')).toBeUndefined();
    c.set('t1', 1); // moves to the newest place
    c.set('t13', 13);
    expect(c.get('t1')).toBe(1);
    expect(c.get('t2')).toBeUndefined();
    expect(c.keys()).toHaveLength(12);
  });

  it('retries once, then reuses the previous base or fails', async () => {
    const waits: number[] = [];
    const wait = async (ms: number) => void waits.push(ms);
    let calls = 0;
    const flaky = async () => (++calls === 2 ? 'second' : Promise.reject(new Error('x')));
    expect(await loadTemplateBaseWithRetry(flaky, () => null, wait)).toBe('second');
    expect(waits).toEqual([500]);
    const never = async (): Promise<string> => Promise.reject(new Error('x'));
    expect(await loadTemplateBaseWithRetry(never, () => 'old', wait)).toBe('old');
    await expect(loadTemplateBaseWithRetry(never, () => null, wait)).rejects.toThrow('模板底图加载失败');
  });
});

describe('preset library rules', () => {
  it.each([
    ['Forest_1.jpg', 'forest'],
    ['FOREST_x.png', 'forest'],
    ['flower_a.png', 'flowers'],
    ['flowers_a.png', 'flowers'],
    ['aurora_night.jpg', 'aurora'],
    ['cat.png', 'other'],
    ['forestx.png', 'other'],
  ])('%s falls in %s', (name, key) => expect(presetCategory(name)).toBe(key));

  it('chips: all, categories in table order, other last', () => {
    const mk = (name: string) => ({ name }) as StickerPreset;
    expect(categoryChips([mk('x.png'), mk('lake_1'), mk('forest_1'), mk('forest_2')])).toEqual([
      { key: 'all', label: '全部', count: 4 },
      { key: 'forest', label: '森林', count: 2 },
      { key: 'lake', label: '湖泊', count: 1 },
      { key: 'other', label: '其它', count: 1 },
    ]);
    expect(categoryChips([])).toEqual([]);
  });

  it.each([
    ['https://www.unsplash.com/photos/1', 'unsplash.com'],
    ['https://pixabay.com', 'pixabay.com'],
    ['Unsplash', '来源网站'],
    ['', '来源网站'],
  ])('source %s shows %s', (src, label) => expect(sourceSiteName(src)).toBe(label));

  it('deleted names leave both lists; shared come first', () => {
    const local = localPresets(
      { dir: 'C:\\d', files: ['C:\\d\\a.png', 'C:\\d\\gone.png'], meta: { 'a.png': { author: ' Ann ', source: ' s ' }, 'gone.png': { deleted: true }, '星星.png': { deleted: true } } },
      (f) => `asset:${f}`,
    );
    expect(local).toEqual([{ path: 'C:\\d\\a.png', url: 'asset:C:\\d\\a.png', name: 'a.png', author: 'Ann', source: 's', origin: 'local' }]);
    const shared = sharedPresets([
      { id: '1', name: '星星.png', author: '', source: '', fileKey: 'k1' },
      { id: '2', name: 'b.png', author: 'B', source: '', fileKey: 'k2' },
    ]);
    const merged = mergePresets(shared, local, new Set(['星星.png']));
    expect(merged.map((p) => p.path)).toEqual(['shared:2', 'C:\\d\\a.png']);
  });

  it.each([
    [['C:\\p\\a.png', 'C:\\p\\b.png'], ['a.png'], ['C:\\p\\b.png'], 1],
    [['C:\\p\\a.png'], ['a.png'], [], 1],
    [['C:\\p\\a.png', 'D:/q/a.png'], [], ['C:\\p\\a.png', 'D:/q/a.png'], 0],
  ])('upload of %j with deleted %j keeps %j, skips %i', (paths, deleted, keep, skipped) => {
    expect(uploadableFiles(paths, new Set(deleted))).toEqual({ keep, skipped });
  });

  it.each([
    [3, 0, 0, '', '已上传 3 张到共享图库', 'success'],
    [1, 2, 1, 'HTTP 500', '已上传 1 张到共享图库，跳过 2 张已删除图片，1 张失败（HTTP 500）', 'success'],
    [0, 0, 2, '未知错误', '已上传 0 张到共享图库，2 张失败（未知错误）', 'error'],
  ])('upload toast %i/%i/%i', (ok, skipped, failed, last, text, type) => expect(uploadToast(ok, skipped, failed, last)).toEqual({ text, type }));

  it('a shared preset refused by the service still counts as done locally', () => {
    const shared: StickerPreset = { path: 'shared:7', url: '', name: 's.png', author: '', source: '', origin: 'shared', serverId: '7', fileKey: 'k' };
    const local: StickerPreset = { path: 'C:\\d\\l.png', url: '', name: 'l.png', author: '', source: '', origin: 'local' };
    const parts = deletionParts([shared, local]);
    expect(folderDeletionArgs(parts)).toEqual({ fileNames: ['l.png'], sharedNames: ['s.png'] });
    const out = countDeletion(parts, { deleted: [], failed: [{ id: '7' }] }, { deleted: ['l.png'], failed: [], sharedDeleted: ['s.png'] });
    expect([...out.done].sort()).toEqual(['C:\\d\\l.png', 'shared:7']);
    expect(out.failures).toBe(1);
    const broken = countDeletion(parts, new Error('down'), new Error('down'));
    expect(broken).toEqual({ done: new Set(), failures: 3 });
    expect(deletionToast(2, 1)).toEqual({ text: '已删除 2 张图片，1 张失败', type: 'success' });
    expect(deletionToast(0, 3)).toEqual({ text: '已删除 0 张图片，3 张失败', type: 'error' });
  });
});

describe('a shared preset and a local one of the same name', () => {
  const listing = (meta: LocalListing['meta']): LocalListing => ({ dir: 'C:\\d', files: ['C:\\d\\sunset.png'], meta });
  const shared = sharedPresets([{ id: '7', name: 'sunset.png', author: '', source: '', fileKey: 'k7' }]);
  const shown = (meta: LocalListing['meta']) =>
    mergePresets(shared, localPresets(listing(meta), (f) => f), hiddenSharedNamesOf(meta)).map((p) => p.path);

  it.each([
    ['the shared one', ['shared:7'], { fileNames: [], sharedNames: ['sunset.png'] }, { 'sunset.png': { sharedDeleted: true } }, ['C:\\d\\sunset.png']],
    ['the local one', ['C:\\d\\sunset.png'], { fileNames: ['sunset.png'], sharedNames: [] }, { 'sunset.png': { deleted: true } }, []],
    ['both', ['shared:7', 'C:\\d\\sunset.png'], { fileNames: ['sunset.png'], sharedNames: ['sunset.png'] }, { 'sunset.png': { deleted: true, sharedDeleted: true } }, []],
  ])('deleting %s asks the folder for %j and shows what is left', (_name, paths, args, metaAfter, left) => {
    expect(shown({})).toEqual(['shared:7', 'C:\\d\\sunset.png']);
    const all = [...shared, ...localPresets(listing({}), (f) => f)];
    const parts = deletionParts(all.filter((p) => paths.includes(p.path)));
    expect(folderDeletionArgs(parts)).toEqual(args);
    expect(shown(metaAfter)).toEqual(left);
    // the name stays refused for a new shared upload either way
    expect(uploadableFiles(['D:\\pics\\sunset.png'], hiddenSharedNamesOf(metaAfter)).skipped).toBe(1);
  });
});

describe('sticker editor rules', () => {
  it.each([
    ['nothing stored', null, DEFAULT_STICKER_STATE],
    ['not an object', 'x', DEFAULT_STICKER_STATE],
    [
      'every field',
      { selectedPath: 'shared:1', selectedTplId: 't', textContent: 'hi', textSize: 60, textColor: '#000000', textAnchor: { x: 0.1, y: 0.2 }, textStroke: false, photoPan: { x: -1, y: 1 } },
      { selectedPath: 'shared:1', selectedTplId: 't', textContent: 'hi', textSize: 60, textColor: '#000000', textAnchor: { x: 0.1, y: 0.2 }, textStroke: false, photoPan: { x: -1, y: 1 } },
    ],
    [
      'mistyped fields keep defaults',
      { selectedPath: '', textSize: '60', textColor: 5, textAnchor: { x: 'a' }, textStroke: 'yes', photoPan: null },
      DEFAULT_STICKER_STATE,
    ],
  ])('draft: %s', (_n, stored, want) => expect(applyDraft(stored)).toEqual(want));

  it.each([
    [null, '', false],
    [null, '   ', false],
    ['C:\\a.png', '', true],
    [null, 'x', true],
  ])('unsaved with path %s and text %j: %s', (p, t, u) => expect(hasUnsavedSticker(p, t)).toBe(u));

  const face = { x: 54, y: 150, w: 404, h: 260 };
  it.each([
    // text centre (256, 373.6)
    [256, 373, 'AB', 44, true],
    [256 + 28, 373, 'AB', 44, true], // half width max(28, 2*44*0.32=28.16)
    [256 + 29, 373, 'A', 44, false], // one char: 28
    [256, 373.6 + 31, 'AB', 44, false], // half height 30.8
    [256, 373, '', 44, false], // no text: every drag pans
  ])('press at %i,%i on %j size %i grabs text: %s', (x, y, content, size, hit) =>
    expect(hitsText(x, y, face, { x: 0.5, y: 0.86 }, content, size)).toBe(hit),
  );

  it('the photo follows the pointer; the text moves with it; both clamp', () => {
    expect(dragPan({ x: 0, y: 0.5 }, 101, 0, face)).toEqual({ x: -0.5, y: 0.5 });
    expect(dragPan({ x: 0, y: 0 }, -10000, 10000, face)).toEqual({ x: 1, y: -1 });
    expect(dragAnchor({ x: 0.5, y: 0.5 }, 101, -130, face)).toEqual({ x: 0.75, y: 0 });
    expect(dragAnchor({ x: 0.5, y: 0.5 }, 1e6, 1e6, face)).toEqual({ x: 1, y: 1 });
    expect(toCanvasPoint(130, 65, 260, 260)).toEqual({ x: 256, y: 128 });
  });
});
