import { act } from 'preact/test-utils';
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../service/client', async (orig) => ({
  servicePath: (await orig<typeof import('../service/client')>()).servicePath,
  getServerOrigin: () => 'https://svc.test',
  getToken: () => 'tok',
  thumbUrl: (p: string) => 'https://svc.test' + p,
  api: {},
}));
const searchArtworks = vi.fn();
vi.mock('../gallery/works', () => ({ searchArtworks: (...a: unknown[]) => searchArtworks(...a) }));
const toasts: [string, string][] = [];
// jsdom decodes no pictures: covers and tint previews come out empty.
vi.mock('../cursors/tint_preview', async (orig) => ({ ...(await orig<object>()), loadImage: () => Promise.reject(new Error('no decoder')) }));
vi.mock('../frame/toast', () => ({ showToast: (m: string, t = 'info') => toasts.push([m, t]) }));

import { CursorRoleCard, HotspotEditor, initialRoleDraft, type RoleDraft } from '../cursors/RoleEditor';
import { CursorWorkshop } from '../cursors/CursorWorkshopPage';
import { AUTOSTART_INITED_KEY, GalleryCursorPanel, applyOnlineCursor, cursorFileExt } from '../cursors/GalleryCursorPanel';
import { ACTIVE_KEY, SCHEMES_KEY, cursorRoles, loadCursorSchemes, saveCursorSchemes } from '../cursors/store';
import { resetEscapeStack } from '../frame/escape';

let answers: Record<string, (a: any) => unknown>;
let calls: { cmd: string; args: any }[];
let host: HTMLElement;

beforeEach(() => {
  localStorage.clear();
  resetEscapeStack();
  toasts.length = 0;
  calls = [];
  searchArtworks.mockReset();
  answers = {
    get_cursor_status: () => ({ active: '', values: {} }),
    recover_cursor_schemes: () => [],
    apply_cursor_scheme: ({ scheme }) => `${Object.keys(scheme.paths).length} 个指针已生效`,
    restore_default_cursors: () => '已恢复 Windows 默认',
    get_cursor_autostart: () => false,
    set_cursor_autostart: () => null,
    check_cursor_frames: () => null,
  };
  let n = 0;
  answers.render_cursor = ({ req }) => {
    n++;
    const dir = `C:\\d\\cursors\\${1700000000000 + n}`;
    return { dir, paths: Object.fromEntries(req.assets.map((a: any) => [a.role, `${dir}\\${a.role}.cur`])) };
  };
  (window as any).__BC_IPC__ = {
    label: 'main',
    invoke: async (cmd: string, args: any) => {
      calls.push({ cmd, args });
      const fn = answers[cmd];
      if (!fn) throw `unknown command ${cmd}`;
      return fn(args);
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
  };
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  render(null, host);
  host.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete (window as any).__BC_IPC__;
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await act(async () => await new Promise((r) => setTimeout(r, 0)));
};
const q = (css: string) => host.querySelector(css) as HTMLElement | null;
const click = async (css: string) => {
  await act(async () => q(css)!.click());
  await flush();
};
const png = (name: string) => new File([new Uint8Array([137, 80, 78, 71])], name, { type: 'image/png' });
const dropFiles = async (el: Element, files: File[]) => {
  const ev = new Event('drop', { bubbles: true, cancelable: true }) as any;
  ev.dataTransfer = { files };
  await act(async () => void el.dispatchEvent(ev));
  await flush();
};

// A box of 200 x 200 at (0, 0) for pointer maths.
function sizeBoxes() {
  for (const el of host.querySelectorAll('[data-hotspot-box]'))
    (el as HTMLElement).getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 200, right: 200, bottom: 200, x: 0, y: 0, toJSON() {} }) as DOMRect;
}

describe('role card', () => {
  function Harness({ role }: { role: (typeof cursorRoles)[number] }) {
    return <CursorRoleCard meta={role} state={state} onChange={(s) => ((state = s), rerender())} />;
  }
  let state: RoleDraft;
  let rerender: () => void;
  async function mount(roleName: string, initial?: Partial<RoleDraft>) {
    const role = cursorRoles.find((r) => r.role === roleName)!;
    state = { ...initialRoleDraft(role), ...initial };
    rerender = () => render(<Harness role={role} />, host);
    await act(async () => rerender());
  }

  it.each([
    ['arrow', 3, 1, null, null],
    ['wait', 3, 3, '3 帧 · 100ms', '多张图片按拖入顺序逐帧播放'],
    ['wait', 25, 20, '20 帧 · 100ms', '多张图片按拖入顺序逐帧播放'],
  ])('%s takes %i dropped PNGs as %i frames', async (role, n, frames, line, hint) => {
    await mount(role);
    await dropFiles(q('[data-role]')!, Array.from({ length: n }, (_, i) => png(`f${i}.png`)));
    // Files are read one after another: wait for the last.
    await vi.waitFor(() => expect(state.frames.length).toBe(frames), { timeout: 10000 });
    await flush();
    expect(state.frames.map((f) => f.name)).toEqual(Array.from({ length: frames }, (_, i) => `f${i}.png`));
    expect(state.frames[0]!.base64).toBe('iVBORw==');
    expect(q('[data-frame-line]')?.textContent ?? null).toBe(line);
    expect(q('.role-hint')?.textContent ?? null).toBe(hint);
  });

  it('refuses a picture the program refuses when it is put in the slot: the message stays there, the picture does not', async () => {
    await mount('arrow');
    await dropFiles(q('[data-role]')!, [png('ok.png')]);
    await vi.waitFor(() => expect(state.frames.length).toBe(1), { timeout: 10000 });
    const refusal = '图片解码失败: 解码需要 1320960000 字节，超过 512 MiB 的内存上限';
    answers.check_cursor_frames = () => {
      throw refusal;
    };
    await dropFiles(q('[data-role]')!, [png('huge.png')]);
    await vi.waitFor(() => expect(q('[data-role-refused]')).not.toBeNull(), { timeout: 10000 });
    expect(q('[data-role-refused]')!.textContent).toBe(`未采用这张图片：${refusal}`);
    // The slot keeps what it had; the refused picture is nowhere on the page.
    expect(state.frames.map((f) => f.name)).toEqual(['ok.png']);
    expect(calls.filter((c) => c.cmd === 'check_cursor_frames').map((c) => c.args.rotated)).toEqual([false, false]);
    // Emptying the slot takes it away.
    await click('[data-action="role-clear"]');
    expect(q('[data-role-refused]')).toBeNull();
    expect(state.frames).toEqual([]);
  });

  it('recognises one GIF on an animated role and keeps the settings', async () => {
    await mount('appstarting', { rotation: -45, tint: '#22c55e' });
    await dropFiles(q('[data-role]')!, [new File(['GIF89a'], 'Spin.GIF', { type: 'image/gif' }), new File(['x'], 'notes.txt', { type: 'text/plain' })]);
    await vi.waitFor(() => expect(state.frames.length).toBe(1), { timeout: 10000 });
    await flush();
    expect(state.isGif).toBe(true);
    expect([state.rotation, state.tint]).toEqual([-45, '#22c55e']);
    expect(q('.role-hint')?.textContent).toBe('已识别 GIF，按原图帧序列生成');
    await click('[data-action="role-clear"]');
    expect([state.frames.length, state.isGif]).toEqual([0, false]);
  });

  it('sets the tint from a swatch and the picker, and back to the own colours', async () => {
    await mount('hand', { frames: [{ base64: 'AA', dataUrl: 'data:image/png;base64,AA', name: 'h.png' }] });
    await click('[data-tint="#3b82f6"]');
    expect(state.tint).toBe('#3b82f6');
    await click('[data-action="tint-custom"]');
    const r = q('[data-channel="R"]') as HTMLInputElement;
    expect(r.value).toBe('59');
    r.value = '300';
    await act(async () => void r.dispatchEvent(new Event('input', { bubbles: true })));
    expect(state.tint).toBe('#ff82f6');
    await click('[data-action="tint-none"]');
    expect(state.tint).toBeNull();
  });
});

describe('hotspot editor', () => {
  const frames = ['data:image/png;base64,A', 'data:image/png;base64,B'];

  it('maps a click under a quarter turn to the unrotated picture and draws the marker there', async () => {
    let value: [number, number] = [0.5, 0.5];
    const mount = () => render(<HotspotEditor frames={frames} rotation={90} value={value} onChange={(v) => ((value = v), mount())} onPickFile={() => {}} />, host);
    await act(async () => mount());
    sizeBoxes();
    await act(async () => void q('[data-hotspot-box]')!.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 200, clientY: 100 })));
    expect(value).toEqual([0.5, 0]);
    expect(q('[data-marker]')!.dataset.marker).toBe('1.000,0.500');
    expect(q('[data-hotspot-value]')!.textContent).toBe('50%, 0%');
  });

  it('turns by the handle in steps of 5 and a double click returns to 0', async () => {
    const seen: number[] = [];
    let rotation = 0;
    const mount = () =>
      render(<HotspotEditor frames={frames} rotation={rotation} onRotationChange={(d) => (seen.push(d), (rotation = d), mount())} value={[0.5, 0.5]} onChange={() => {}} onPickFile={() => {}} />, host);
    await act(async () => mount());
    const handle = q('[data-action="rotate"]')!;
    // Preact names the event as the element knows it; jsdom has no pointer-event properties.
    const name = (t: string) => ('on' + t in handle ? t : { pointerdown: 'PointerDown', pointermove: 'PointerMove', pointerup: 'PointerUp' }[t]!);
    const pointer = (type: string, x: number) =>
      act(async () => void handle.dispatchEvent(Object.assign(new MouseEvent(name(type), { bubbles: true, clientX: x }), { pointerId: 1 })));
    await pointer('pointerdown', 100);
    for (const x of [101, 112, 113, 500]) await pointer('pointermove', x);
    await pointer('pointerup', 500);
    expect(seen).toEqual([10, 15, 180]);
    await act(async () => void handle.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(rotation).toBe(0);
  });

  it('animates several frames, stops on a tint and a click without pictures asks for one', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const pick = vi.fn();
    await act(async () => render(<HotspotEditor frames={frames} intervalMs={10} value={[0.5, 0.5]} onChange={() => {}} onPickFile={pick} />, host));
    const shown = () => q('.hs-img')!.getAttribute('src');
    expect(shown()).toBe(frames[0]);
    await act(async () => void vi.advanceTimersByTime(40));
    expect(shown()).toBe(frames[1]);
    await act(async () => render(<HotspotEditor frames={frames} intervalMs={10} tint="#ff0000" value={[0.5, 0.5]} onChange={() => {}} onPickFile={pick} />, host));
    await act(async () => void vi.advanceTimersByTime(200));
    expect(shown()).toBe(frames[0]);
    await act(async () => render(<HotspotEditor frames={[]} value={[0.5, 0.5]} onChange={() => {}} onPickFile={pick} />, host));
    await click('[data-hotspot-box]');
    expect(pick).toHaveBeenCalledTimes(1);
  });
});

describe('cursor workshop', () => {
  const mount = async () => {
    await act(async () => render(<CursorWorkshop />, host));
    await flush();
  };
  const fill = async (role: string) => dropFiles(q(`[data-role="${role}"]`)!, [png(`${role}.png`)]);
  const saveBtn = () => q('[data-action="save-scheme"]') as HTMLButtonElement;

  it('keeps no draft of its cards: the work is stored nowhere and the next opening starts empty', async () => {
    await mount();
    const keysBefore = Object.keys(localStorage).sort();
    await fill('arrow');
    await vi.waitFor(() => expect(saveBtn().disabled).toBe(false), { timeout: 10000 });
    expect(host.querySelectorAll('[data-role] .hs-img')).toHaveLength(1);
    // nothing is written for the unsaved cards, under the workspace drafts' prefix or any other
    expect(Object.keys(localStorage).sort()).toEqual(keysBefore);
    await act(async () => render(null, host));
    await mount();
    expect(saveBtn().disabled).toBe(true);
    expect(host.querySelectorAll('[data-role] .hs-img')).toHaveLength(0);
  });

  it('saves nothing without a picture; saving twice makes two schemes named on', async () => {
    await mount();
    expect(saveBtn().disabled).toBe(true);
    expect(q('[data-current-scheme]')!.textContent).toBe('当前方案：Windows 默认');
    await fill('text');
    await fill('hand');
    await click('[data-action="save-scheme"]');
    await click('[data-action="save-scheme"]');
    const list = loadCursorSchemes();
    expect(list.map((r) => r.name)).toEqual(['我的指针方案 2', '我的指针方案 1']);
    expect(new Set(list.map((r) => r.id)).size).toBe(2);
    expect(new Set(list.map((r) => r.dir)).size).toBe(2);
    const assets = calls.find((c) => c.cmd === 'render_cursor')!.args.req.assets;
    expect(assets.map((a: any) => a.role)).toEqual(['text', 'hand']);
    expect(assets[0]).toEqual({ role: 'text', hotspot: [0.5, 0.5], frame_ms: 100, rotation: 0, tint: null, frames: ['iVBORw=='] });
    expect(list[0]!.roles).toEqual({ text: { hotspot: [0.5, 0.5], frameMs: 100, rotation: 0, tint: null }, hand: { hotspot: [0.5, 0.05], frameMs: 100, rotation: 0, tint: null } });
    expect(toasts.at(-1)).toEqual(['方案已保存并发布，可在首页「鼠标指针」里一键应用', 'success']);
    expect(q('[data-last-dir]')!.textContent).toContain('C:\\d\\cursors\\');
    expect(calls.some((c) => c.cmd === 'apply_cursor_scheme')).toBe(false);
  });

  it('applies, restores the defaults and re-applies, as the stored marks say', async () => {
    saveCursorSchemes([{ id: 's1', name: '蓝', cover: '', createdAt: 1, roles: {}, paths: { arrow: 'C:\\a.cur' }, dir: 'C:\\c\\1' }]);
    await mount();
    await click('[data-scheme-id="s1"] [data-action="apply-scheme"]');
    expect(localStorage.getItem(ACTIVE_KEY)).toBe('s1');
    expect(q('[data-current-scheme]')!.textContent).toBe('当前方案：蓝');
    expect(toasts.at(-1)).toEqual(['已应用：1 个指针已生效', 'success']);
    await click('[data-action="restore-default"]');
    expect(q('[data-current-scheme]')!.textContent).toBe('当前方案：Windows 默认');
    expect(q('[data-action="reapply"]')).toBeNull();
    expect(localStorage.getItem(ACTIVE_KEY)).toBeNull();

    // Deleting the active scheme keeps the re-apply button, which then fails.
    await click('[data-scheme-id="s1"] [data-action="apply-scheme"]');
    await click('[data-scheme-id="s1"] [data-action="delete-scheme"]');
    expect(toasts.at(-1)).toEqual(['已删除方案', 'info']);
    await click('[data-action="reapply"]');
    expect(toasts.at(-1)).toEqual(['重新应用失败: 上次的指针方案已被删除，请重新制作', 'error']);
  });

  it('reorders by dragging and renames, Escape keeping the old name', async () => {
    saveCursorSchemes(['a', 'b', 'c'].map((id) => ({ id, name: id.toUpperCase(), cover: '', createdAt: 1, roles: {}, paths: { arrow: `C:\\${id}.cur` } })));
    await mount();
    const drag = async (from: string, to: string) => {
      const data = { setData: () => {}, effectAllowed: '', dropEffect: '' };
      const fire = async (el: Element, type: string) => {
        const ev = new Event(type, { bubbles: true, cancelable: true }) as any;
        ev.dataTransfer = data;
        await act(async () => void el.dispatchEvent(ev));
      };
      await fire(q(`[data-scheme-id="${from}"]`)!, 'dragstart');
      await fire(q(`[data-scheme-id="${to}"]`)!, 'dragover');
      await fire(q(`[data-scheme-id="${to}"]`)!, 'drop');
    };
    const order = () => loadCursorSchemes().map((r) => r.id);
    await drag('a', 'c');
    expect(order()).toEqual(['b', 'c', 'a']);
    await drag('a', 'b');
    expect(order()).toEqual(['a', 'b', 'c']);

    await click('[data-scheme-id="b"] [data-action="rename"]');
    const input = q('[data-rename-input]') as HTMLInputElement;
    input.value = '新名字';
    await act(async () => void input.dispatchEvent(new Event('input', { bubbles: true })));
    await act(async () => void input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await act(async () => void input.dispatchEvent(new FocusEvent('blur')));
    expect(loadCursorSchemes()[1]!.name).toBe('B');
    await click('[data-scheme-id="b"] [data-action="rename"]');
    const again = q('[data-rename-input]') as HTMLInputElement;
    again.value = '  新名字 ';
    await act(async () => void again.dispatchEvent(new Event('input', { bubbles: true })));
    await act(async () => void again.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(loadCursorSchemes()[1]!.name).toBe('新名字');
    expect(toasts.at(-1)).toEqual(['名称已修改', 'success']);
  });

  it('a full store fails the save with its message and keeps the saved schemes', async () => {
    saveCursorSchemes([{ id: 'old', name: '旧方案', cover: '', createdAt: 1, roles: {}, paths: { arrow: 'C:\\o.cur' } }]);
    await mount();
    await fill('arrow');
    const real = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
      if (k === SCHEMES_KEY) throw new DOMException('full', 'QuotaExceededError');
      return real.call(this, k, v);
    });
    await click('[data-action="save-scheme"]');
    expect(toasts.at(-1)).toEqual(['保存失败: 本地存储空间不足，旧方案未被删除；请手动删除不需要的方案后重试', 'error']);
    expect(loadCursorSchemes().map((r) => r.name)).toEqual(['旧方案']);
    expect(q('[data-scheme-id="old"]')).not.toBeNull();
  });

  it('offers folders found on disk once, with a toast', async () => {
    answers.recover_cursor_schemes = () => [{ id: 'recovered_1', name: 'x', cover: '', createdAt: 1, paths: { arrow: 'C:\\r\\arrow.cur' }, dir: 'C:\\r' }];
    await mount();
    expect(toasts).toContainEqual(['已从磁盘恢复 1 套旧指针方案', 'success']);
    expect(q('[data-scheme-id="recovered_1"]')?.textContent).toContain('恢复的指针方案 1');
  });
});

describe('gallery cursor panel', () => {
  const work = (id: string, files: string[]) => ({ id, title: `作品 ${id}`, filePaths: files, thumbPath: `/api/thumbs/${id}.png` });
  let fetched: string[];
  beforeEach(() => {
    fetched = [];
    vi.stubGlobal('fetch', async (url: string, init: any) => {
      fetched.push(url);
      expect(init.headers.Authorization).toBe('Bearer tok');
      if (url.includes('missing')) return { status: 404, blob: async () => new Blob([]) };
      return { status: 200, blob: async () => new Blob([new Uint8Array([0, 0, 2, 0])]) };
    });
    answers.save_cursor_file = ({ filename, subdir }) => `C:\\d\\cursors\\${subdir}\\${filename}`;
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['a.cur', 'cur'],
    ['dir/x.ANI', 'ani'],
    ['NOEXT', 'noext'],
    ['trailing.', 'cur'],
  ])('extension of %s', (key, ext) => expect(cursorFileExt(key)).toBe(ext));

  it('maps the first five files to the roles in order and keeps one record per work', async () => {
    saveCursorSchemes([{ id: 'mine', name: 'mine', cover: '', createdAt: 1, roles: {}, paths: { arrow: 'C:\\m.cur' } }]);
    const w = work('77', ['1.cur', '2.cur', '3.cur', '4.ani', '5.ani', '6.cur', '7.cur']);
    await applyOnlineCursor(w);
    const saved = calls.filter((c) => c.cmd === 'save_cursor_file').map((c) => c.args.filename);
    expect(saved).toEqual(['arrow.cur', 'text.cur', 'hand.cur', 'wait.ani', 'appstarting.ani']);
    expect(calls.filter((c) => c.cmd === 'save_cursor_file')[0]!.args.data).toBe('AAACAA==');
    expect(fetched[0]).toBe('https://svc.test/api/files/1.cur');
    await applyOnlineCursor(work('77', ['1.cur', '2.cur']));
    const list = loadCursorSchemes();
    expect(list.map((r) => r.id)).toEqual(['77', 'mine']);
    expect(Object.keys(list[0]!.paths!)).toEqual(['arrow', 'text']);
    expect(list[0]!.publishedArtworkId).toBe('77');
    expect(localStorage.getItem(ACTIVE_KEY)).toBe('77');
    await expect(applyOnlineCursor(work('8', []))).rejects.toThrow('该指针方案没有可用文件');
    await expect(applyOnlineCursor(work('9', ['missing.cur']))).rejects.toThrow('下载失败 (HTTP 404)');
  });

  it('switches start-with-Windows on the first time without a toast; later openings only read it', async () => {
    searchArtworks.mockResolvedValue([]);
    await act(async () => render(<GalleryCursorPanel />, host));
    await flush();
    expect(calls.filter((c) => c.cmd === 'set_cursor_autostart').map((c) => c.args)).toEqual([{ enabled: true }]);
    expect((q('[data-action="cursor-autostart"]') as HTMLInputElement).checked).toBe(true);
    expect(localStorage.getItem(AUTOSTART_INITED_KEY)).toBe('1');
    expect(toasts).toEqual([]);
    expect(q('.gcp-note')?.textContent).toBe('暂无可用指针作品');
    render(null, host);
    calls = [];
    await act(async () => render(<GalleryCursorPanel />, host));
    await flush();
    expect(calls.map((c) => c.cmd)).toEqual(['get_cursor_autostart']);
    expect((q('[data-action="cursor-autostart"]') as HTMLInputElement).checked).toBe(false);
    await click('[data-action="cursor-autostart"]');
    expect(toasts.at(-1)).toEqual(['已开启开机自动应用指针', 'success']);
  });

  it('lists stored schemes while the service fails, hides those of listed works, and applies them', async () => {
    searchArtworks.mockRejectedValueOnce(new Error('网络连接失败'));
    saveCursorSchemes([
      { id: '5', name: 'online five', cover: '', createdAt: 1, roles: {}, paths: { arrow: 'C:\\5.cur' }, publishedArtworkId: '5' },
      { id: 'own', name: 'own', cover: '', createdAt: 1, roles: {}, paths: { arrow: 'C:\\o.cur' } },
    ]);
    await act(async () => render(<GalleryCursorPanel />, host));
    await flush();
    expect(q('[data-cursor-error]')?.textContent).toContain('线上指针加载失败');
    expect([...host.querySelectorAll('[data-cursor-card]')].map((e) => (e as HTMLElement).dataset.cursorCard)).toEqual(['u:5', 'u:own']);
    await click('[data-cursor-card="u:own"]');
    expect(toasts.at(-1)).toEqual(['已应用：1 个指针已生效', 'success']);
    expect(q('[data-action="cursor-reapply"]')).not.toBeNull();

    searchArtworks.mockResolvedValueOnce([work('5', ['a.cur'])]);
    await click('[data-action="cursor-retry"]');
    expect([...host.querySelectorAll('[data-cursor-card]')].map((e) => (e as HTMLElement).dataset.cursorCard)).toEqual(['a:5', 'u:own']);
    expect(searchArtworks).toHaveBeenLastCalledWith({ iconShape: 'cursor' });
    // Another window's change of the list shows at once.
    localStorage.setItem(SCHEMES_KEY, '[]');
    await act(async () => void window.dispatchEvent(new StorageEvent('storage', { key: SCHEMES_KEY })));
    expect([...host.querySelectorAll('[data-cursor-card]')].map((e) => (e as HTMLElement).dataset.cursorCard)).toEqual(['a:5']);
  });
});
