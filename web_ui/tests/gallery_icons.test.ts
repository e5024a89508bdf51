import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
// Node's Buffer (the tests run in Node).
declare const Buffer: any;

const fileUrls: Record<string, string> = {};
vi.mock('../service/client', () => ({
  getFileUrl: vi.fn(async (ref: string) => fileUrls[ref] ?? ''),
  thumbUrl: (p: string) => p,
  api: {},
}));

import * as ops from '../gallery/icon_ops';
import { resolutionFailureText } from '../gallery/ApplyPanel';

const ICO = [0, 0, 1, 0, 1, 0, 16, 16];
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a];
const GIF = [0x47, 0x49, 0x46, 0x38, 0x39, 0x61];
const b64 = (bytes: number[]) => Buffer.from(bytes).toString('base64');

// Local files of the stand-in machine and what the shell's commands answer.
let files: Record<string, number[]>;
let saved: { data: string; filename: string }[];
let calls: string[];
function installShell(extra: Record<string, (a: any) => unknown> = {}) {
  (window as any).__BC_IPC__ = {
    label: 'main',
    invoke: async (cmd: string, args: any) => {
      calls.push(cmd);
      if (cmd === 'plugin:fs|read_file') {
        const f = files[args.path];
        if (!f) throw '文件不存在';
        return { base64: b64(f) };
      }
      if (cmd === 'save_temp_icon') {
        saved.push(args);
        const path = `C:\\Users\\u\\AppData\\Local\\com.brindlecove.app\\icon_cache\\${args.filename}`;
        files[path] = Array.from(Buffer.from(args.data, 'base64'));
        return path;
      }
      if (cmd === 'plugin:path|resolve_directory') return 'C:\\Users\\u\\AppData\\Local\\com.brindlecove.app';
      if (cmd === 'plugin:path|join') return args.paths.join('\\');
      const fn = extra[cmd];
      if (!fn) throw `unknown command ${cmd}`;
      return fn(args);
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
  };
}

const GEN = 'C:\\gen\\generated.ico';
const CONVERTED = 'C:\\gen\\converted.ico';
let fromImage: ReturnType<typeof vi.fn>;
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  files = { [GEN]: ICO, [CONVERTED]: ICO };
  saved = [];
  calls = [];
  for (const k of Object.keys(fileUrls)) delete fileUrls[k];
  installShell({ get_uploaded_icon_path: ({ key }) => (key === 'up-1.dat' ? 'C:\\store\\up-1.ico' : '') });
  ops.resetResolutionCacheForTests();
  fromImage = vi.fn(async () => CONVERTED);
  vi.spyOn(ops.conversions, 'fromImage').mockImplementation(fromImage as any);
  vi.spyOn(ops.conversions, 'fromIcon').mockResolvedValue(GEN);
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (window as any).__BC_IPC__;
});

const bytesAnswer = (status: number, bytes: number[]) => new Response(new Uint8Array(bytes), { status });

describe('ICO packing and base64', () => {
  it('writes the directory the way the file format lays it out', () => {
    const one = ops.createMultiSizeIco([{ size: 256, data: new Uint8Array([1, 2, 3]) }]);
    expect(Array.from(one.slice(0, 6))).toEqual([0, 0, 1, 0, 1, 0]);
    expect([one[6], one[7]]).toEqual([0, 0]);
    const v = new DataView(one.buffer);
    expect([v.getUint16(10, true), v.getUint16(12, true), v.getUint32(14, true), v.getUint32(18, true)]).toEqual([1, 32, 3, 22]);
    expect(Array.from(one.slice(22))).toEqual([1, 2, 3]);

    const four = ops.createMultiSizeIco([256, 48, 32, 16].map((size, i) => ({ size, data: new Uint8Array(i + 1).fill(size & 0xff) })));
    const w = new DataView(four.buffer);
    expect([0, 1, 2, 3].map((i) => w.getUint32(6 + 16 * i + 12, true))).toEqual([70, 71, 73, 76]);
    expect([0, 1, 2, 3].map((i) => four[6 + 16 * i])).toEqual([0, 48, 32, 16]);
    expect(four.length).toBe(80);
  });

  it('encodes large byte runs in slices with the standard alphabet', () => {
    const bytes = new Uint8Array(100_001).map((_, i) => (i * 7) & 0xff);
    expect(ops.uint8ArrayToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });

  it.each([
    [ICO, 'ico'],
    [PNG, 'png'],
    [[0xff, 0xd8, 0xff, 0xe0, 0], 'jpeg'],
    [[0x42, 0x4d, 1, 2, 3], 'bmp'],
    [GIF, null],
    [[0, 0, 1, 0], null],
  ])('recognises %j as %s', (bytes, kind) => {
    expect(ops.pictureKind(new Uint8Array(bytes as number[]))).toBe(kind);
  });
});

describe('generated drawing', () => {
  it.each([
    [{ primary: '#abc', secondary: '#112233', accent: '#11223344' }, ['#abc', '#112233', '#11223344']],
    [{ primary: 'red', secondary: '#12345', accent: undefined }, ['#6366f1', '#6366f1', '#6366f1']],
    [undefined, ['#6366f1', '#6366f1', '#6366f1']],
  ])('colours %j', (colors, want) => {
    const c = ops.iconColours({ colors });
    expect([c.p, c.s, c.a]).toEqual(want);
  });

  it('draws an overlay only for known shapes', () => {
    const plain = ops.generateIconSvg({ shape: 'folder' });
    expect(ops.generateIconSvg({ shape: 'spaceship' })).toBe(plain);
    expect(ops.generateIconSvg({ shape: 'heart' }).length).toBeGreaterThan(plain.length);
    expect(plain).toContain('viewBox="0 0 64 64"');
    expect(plain).toContain('width="256"');
  });
});

describe('resolution layers', () => {
  const cases: { name: string; icon: Partial<ops.IconRecord>; setup?: () => void; path: string; diag: string[]; notDiag?: string[] }[] = [
    { name: 'no picture: generated drawing', icon: { iconPath: '' }, path: GEN, diag: ['iconPath=(空) packId=(空)', '层6兜底: generateIcoFromIcon', '层6成功'] },
    {
      name: 'local ICO made here',
      icon: { iconPath: 'C:\\Users\\u\\Pictures\\a.ico', packId: 'local-imported' },
      setup: () => (files['C:\\Users\\u\\Pictures\\a.ico'] = ICO),
      path: 'C:\\Users\\u\\Pictures\\a.ico',
      diag: ['层1命中: 绝对路径'],
    },
    {
      name: 'local PNG made here is converted',
      icon: { iconPath: 'C:\\Users\\u\\Pictures\\a.png', packId: 'gallery' },
      setup: () => (files['C:\\Users\\u\\Pictures\\a.png'] = PNG),
      path: CONVERTED,
      diag: ['层1命中: 绝对路径'],
    },
    {
      name: 'a service record never names a local file',
      icon: { iconPath: 'C:\\Windows\\evil.ico', packId: 'uploaded' },
      setup: () => (files['C:\\Windows\\evil.ico'] = ICO),
      path: GEN,
      diag: ['层1跳过: 服务器记录不指向本地文件', '层5b失败: getFileUrl 返回空(可能未登录/token过期)'],
      notDiag: ['层1命中: 绝对路径'],
    },
    {
      name: 'missing / path falls through',
      icon: { iconPath: '/home/gone.ico', packId: '' },
      path: GEN,
      diag: ['层2失败: 文件不存在或不是图片', '层6成功'],
    },
    {
      name: 'downloaded ICO kept as .ico',
      icon: { iconPath: 'https://cdn.example/x.png', packId: '' },
      setup: () => fetchMock.mockResolvedValue(bytesAnswer(200, ICO)),
      path: 'C:\\Users\\u\\AppData\\Local\\com.brindlecove.app\\icon_cache\\',
      diag: ['层3尝试: HTTP fetch', '层3成功'],
    },
    {
      name: 'downloaded GIF is refused',
      icon: { iconPath: 'https://cdn.example/x.gif', packId: '' },
      setup: () => fetchMock.mockResolvedValue(bytesAnswer(200, GIF)),
      path: GEN,
      diag: ['层3失败: 不是图标或图片', '层6成功'],
    },
    {
      name: 'download refused by the server',
      icon: { iconPath: 'https://cdn.example/x.ico', packId: '' },
      setup: () => fetchMock.mockResolvedValue(bytesAnswer(404, [])),
      path: GEN,
      diag: ['层3失败: HTTP 404'],
    },
    {
      name: 'built-in resource with a GIF signature',
      icon: { iconPath: 'icons/a.ico', packId: 'gallery' },
      setup: () => fetchMock.mockResolvedValue(bytesAnswer(200, GIF)),
      path: GEN,
      diag: ['层4尝试: 内置图标资源', '层4失败: HTTP 200'],
    },
    {
      name: 'local upload copy that is an ICO goes into the icon cache',
      icon: { iconPath: 'up-1.dat', packId: 'uploaded' },
      setup: () => (files['C:\\store\\up-1.ico'] = ICO),
      path: 'C:\\Users\\u\\AppData\\Local\\com.brindlecove.app\\icon_cache\\icon_i1.ico',
      diag: ['层5尝试: uploaded 图标', '层5a成功: 本地保存文件'],
    },
    {
      name: 'server file key through the file address',
      icon: { iconPath: 'work-1.png', packId: 'uploaded' },
      setup: () => (fileUrls['work-1.png'] = 'data:image/png;base64,AAAA'),
      path: CONVERTED,
      diag: ['层5a跳过: 服务器文件键(非.dat)，不走本地 uploads', '层5b成功: getFileUrl'],
    },
  ];
  it.each(cases)('$name', async ({ icon, setup, path, diag, notDiag }) => {
    setup?.();
    const r = await ops.resolveIconPath({ id: 'i1', name: 'n', ...icon });
    if (path.endsWith('\\')) {
      expect(r.path.startsWith(path)).toBe(true);
      expect(r.path.endsWith('.ico')).toBe(true);
    } else expect(r.path).toBe(path);
    for (const d of diag) expect(r.diag).toContain(d);
    for (const d of notDiag ?? []) expect(r.diag).not.toContain(d);
  });

  it('saves downloaded ICO bytes under an .ico name whatever the address says', async () => {
    fetchMock.mockResolvedValue(bytesAnswer(200, ICO));
    await ops.resolveIconPath({ id: 'w', name: 'n', iconPath: 'https://cdn.example/pic.png' });
    expect(saved).toHaveLength(1);
    expect(saved[0].filename).toBe('icon_w.ico');
  });

  it('saves an icon under the same name at every start, so the cache holds one file per icon', async () => {
    fetchMock.mockImplementation(async () => bytesAnswer(200, ICO));
    const icon = { id: 'w', name: 'n', iconPath: 'https://cdn.example/pic.ico' };
    for (const start of [1_700_000_000_000, 1_700_000_000_000 + 3 * 86_400_000]) {
      vi.spyOn(Date, 'now').mockReturnValue(start);
      ops.resetResolutionCacheForTests(); // a new start has resolved nothing yet
      await ops.resolveIconPath(icon);
    }
    expect(saved.map((x) => x.filename)).toEqual(['icon_w.ico', 'icon_w.ico']);
  });

  it.each([
    ['w', 'icon_w.ico'],
    ['a-b_9', 'icon_a-b_9.ico'],
    ['a:b', 'icon_a.00003ab.ico'],
    ['a.b', 'icon_a.00002eb.ico'],
    ['图', 'icon_.0056fe.ico'],
  ])('names the file of icon %j %s', (id, name) => {
    expect(ops.iconFileName(id)).toBe(name);
  });

  it('gives ids the program would read alike names of their own', () => {
    const ids = ['a:b', 'a/b', 'ab', 'a.00003ab', 'a..b', 'a.b'];
    expect(new Set(ids.map(ops.iconFileName)).size).toBe(ids.length);
  });

  it('reports every layer failing with an empty path, which is not cached', async () => {
    vi.spyOn(ops.conversions, 'fromIcon').mockRejectedValue(new Error('图标SVG渲染失败，请检查图标数据'));
    const icon = { id: 'bad', name: 'n', iconPath: 'k.png', packId: 'uploaded' };
    const r = await ops.resolveIconPath(icon);
    expect(r.path).toBe('');
    expect(r.diag.at(-1)).toBe('层6失败: 图标SVG渲染失败，请检查图标数据');
    expect(resolutionFailureText(r.diag)).toBe('图标文件需要登录后下载，请先登录账号再尝试替换');
    const again = await ops.resolveIconPath(icon);
    expect(again.diag[0]).toMatch(/^iconPath=/);
  });
});

describe('resolution cache', () => {
  it('hits within six hours of the last use, renews, and expires after', async () => {
    let t = 0;
    ops.resetResolutionCacheForTests(() => t);
    const icon = { id: 'a', name: 'n' };
    expect((await ops.resolveIconPath(icon)).diag).not.toEqual(['缓存命中']);
    t = 6 * 3600e3 - 60e3;
    expect((await ops.resolveIconPath(icon)).diag).toEqual(['缓存命中']);
    t += 6 * 3600e3 - 60e3;
    expect((await ops.resolveIconPath(icon)).diag).toEqual(['缓存命中']);
    t += 6 * 3600e3;
    expect((await ops.resolveIconPath(icon)).diag).not.toEqual(['缓存命中']);
  });

  it('drops a cached file that has gone and resolves once more', async () => {
    const icon = { id: 'a', name: 'n' };
    await ops.resolveIconPath(icon);
    delete files[GEN];
    vi.spyOn(ops.conversions, 'fromIcon').mockResolvedValue(CONVERTED);
    const r = await ops.resolveIconPath(icon);
    expect(r.path).toBe(CONVERTED);
    expect(r.diag[0]).toBe('缓存失效: 文件已不存在，重新解析');
    expect((await ops.resolveIconPath(icon)).diag).toEqual(['缓存命中']);
  });

  it('runs one resolution for concurrent asks of the same icon', async () => {
    const gen = vi.spyOn(ops.conversions, 'fromIcon').mockResolvedValue(GEN);
    const all = await Promise.all([1, 2, 3].map(() => ops.resolveIconPath({ id: 'same', name: 'n' })));
    expect(all.map((r) => r.path)).toEqual([GEN, GEN, GEN]);
    expect(gen).toHaveBeenCalledTimes(1);
  });

  it('keeps 64 entries, pushing out the least recently used', async () => {
    for (let i = 0; i < 64; i++) await ops.resolveIconPath({ id: `i${i}`, name: 'n' });
    await ops.resolveIconPath({ id: 'i0', name: 'n' }); // i0 is now the newest
    await ops.resolveIconPath({ id: 'i64', name: 'n' });
    expect((await ops.resolveIconPath({ id: 'i0', name: 'n' })).diag).toEqual(['缓存命中']);
    expect((await ops.resolveIconPath({ id: 'i1', name: 'n' })).diag).not.toEqual(['缓存命中']);
  });
});

describe('paths and dialogs', () => {
  it.each([
    ['C:\\Pictures\\cat.png', 'C:\\Pictures'],
    [['D:\\a\\b.png', 'E:\\c.png'], 'D:\\a'],
    ['cat.png', null],
    ['', null],
  ])('remembers the image folder of %j', (p, want) => {
    localStorage.clear();
    ops.rememberPickImageDir(p as any);
    expect(ops.getLastPickImageDir() ?? null).toBe(want);
  });

  it.each([
    ['D:\\Photos\\', 'Photos'],
    ['C:/Users/u/Pictures/Holiday 假期', 'Holiday 假期'],
    ['D:\\', 'D:'],
  ])('names the folder %s as %s', (p, name) => {
    expect(ops.folderNameOf(p)).toBe(name);
  });

  it('starts the folder dialog in the parent of the current folder', async () => {
    let opts: any;
    installShell({ 'plugin:dialog|open': ({ options }) => ((opts = options), ['D:\\Work\\Other']) });
    expect(await ops.pickFolder('D:\\Work\\Project\\')).toBe('D:\\Work\\Other');
    expect(opts.defaultPath).toBe('D:\\Work');
    expect(opts.directory).toBe(true);
  });
});
