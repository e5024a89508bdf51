import { act } from 'preact/test-utils';
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { BackgroundRemoverPage } from '../bgremove/BackgroundRemoverPage';
import { IcoMakerPage } from '../icomaker/IcoMakerPage';
import { errorText, isAcceptedPicture, outputStem, suffixesInOrder, takeForQueue, toggleSize } from '../tool_queue/queue';
import { WORKSPACE_DRAFT_PREFIX } from '../drafts/workspace_draft';
import { resetEscapeStack } from '../frame/escape';

describe('queue rules', () => {
  it.each([
    ['report.final.png', 'icon', 'report.final'],
    ['.png', 'icon', 'icon'],
    ['.png', 'image', 'image'],
    ['a.png', 'icon', 'a'],
    ['noext', 'icon', 'noext'],
    ['dots..', 'icon', 'dots..'],
    ['a:b*c?"d<e>f|g.jpg', 'icon', 'a_b_c__d_e_f_g'],
  ])('stem of %s', (name, empty, stem) => expect(outputStem(name, empty)).toBe(stem));

  it.each([
    [['a.png', 'a.png', 'b.png', 'a.png'], ['', '_2', '', '_3']],
    [['x', 'x_2', 'x'], ['', '', '_3']],
  ])('suffixes of %j', (names, suffixes) => expect(suffixesInOrder(names)).toEqual(suffixes));

  it.each([
    [0, 50, 60, { taken: 50, ignored: 10, refused: false }],
    [50, 50, 3, { taken: 0, ignored: 0, refused: true }],
    [0, 20, 25, { taken: 20, ignored: 5, refused: false }],
    [48, 50, 2, { taken: 2, ignored: 0, refused: false }],
  ])('queue of %i, limit %i, %i picked', (queued, limit, n, want) => {
    const r = takeForQueue(queued, limit, Array.from({ length: n }, (_, i) => i));
    expect({ taken: r.taken.length, ignored: r.ignored, refused: r.refused }).toEqual(want);
  });

  it.each([
    [[256, 32, 16], 64, [256, 64, 32, 16]],
    [[256, 64], 256, [64]],
    [[16], 16, []],
  ])('toggling %j with %i', (sizes, s, want) => expect(toggleSize(sizes, s)).toEqual(want));

  it.each([
    ['x', 'fb', 'x'],
    ['  ', 'fb', 'fb'],
    [new Error('boom'), 'fb', 'boom'],
    [{ message: '' }, 'fb', 'fb'],
    [null, 'fb', 'fb'],
    [42, 'fb', 'fb'],
  ])('errorText(%j)', (f, fb, want) => expect(errorText(f, fb)).toBe(want));

  const ico = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif'];
  const bg = ['png', 'jpg', 'jpeg', 'webp', 'bmp'];
  it.each([
    [{ name: 'a.PNG', type: '' }, ico, true],
    [{ name: 'a.gif', type: 'image/gif' }, ico, true],
    [{ name: 'a.gif', type: 'image/gif' }, bg, false],
    [{ name: 'a.GIF', type: '' }, bg, false],
    [{ name: 'scan', type: 'image/tiff' }, bg, true],
    [{ name: 'a.txt', type: 'text/plain' }, ico, false],
  ])('accepts %j', (f, exts, want) => expect(isAcceptedPicture(f, exts)).toBe(want));
});

// The program's answers, per command; every call is recorded.
let answers: Record<string, (a: any) => unknown>;
let calls: { cmd: string; args: any }[];
let listeners: Record<string, (payload: unknown) => void>;
let host: HTMLElement;

beforeEach(() => {
  localStorage.clear();
  resetEscapeStack();
  calls = [];
  listeners = {};
  answers = {
    get_output_dir: ({ kind }) => `C:\\Users\\u\\Documents\\Brindlecove\\${kind}`,
    create_ico: () => null,
    read_picture_preview: ({ path }) => `data:image/png;base64,${btoa(path)}`,
    remove_background: ({ outputPath }) => outputPath,
    copy_file: () => null,
    'plugin:event|listen': ({ event, handler }) => {
      listeners[event] = (payload) => (window as any).__cb[handler]({ event, payload });
      return 1;
    },
    'plugin:event|unlisten': () => null,
  };
  (window as any).__cb = {};
  let next = 1;
  (window as any).__BC_IPC__ = {
    label: 'main',
    invoke: async (cmd: string, args: any) => {
      calls.push({ cmd, args });
      const fn = answers[cmd];
      if (!fn) throw `unknown command ${cmd}`;
      return fn(args);
    },
    transformCallback: (fn: (m: unknown) => void) => {
      const id = next++;
      (window as any).__cb[id] = fn;
      return id;
    },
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
  for (let i = 0; i < 8; i++) await act(async () => await new Promise((r) => setTimeout(r, 0)));
};
const q = (css: string) => host.querySelector(css) as HTMLElement | null;
const click = async (css: string) => {
  await act(async () => q(css)!.click());
  await flush();
};
const banner = () => q('[data-banner]')?.textContent ?? null;
const cards = () => [...host.querySelectorAll('.tool-card')].map((c) => [(c as HTMLElement).dataset.out, (c as HTMLElement).dataset.status]);
const pickAnswer = (paths: string | string[] | null) => {
  answers['plugin:dialog|open'] = () => paths;
};

async function mount(page: 'ico' | 'bg', onClose = () => {}) {
  await act(async () => render(page === 'ico' ? <IcoMakerPage onClose={onClose} /> : <BackgroundRemoverPage onClose={onClose} />, host));
  await flush();
}

const ICO_DIR = 'C:\\Users\\u\\Documents\\Brindlecove\\ICO';

describe('ICO maker page', () => {
  it('makes one picture at once with the chosen sizes, descending', async () => {
    await mount('ico');
    pickAnswer('C:\\pics\\report.final.png');
    await click('[data-action="pick"]');
    const made = calls.filter((c) => c.cmd === 'create_ico');
    expect(made.map((c) => c.args)).toEqual([
      { inputPath: 'C:\\pics\\report.final.png', outputPath: `${ICO_DIR}\\report.final.ico`, sizes: [256, 128, 64, 48, 32, 16] },
    ]);
    expect(q('[data-result]')!.dataset.result).toBe('done');
    expect(q('.tool-done')?.textContent).toBe('✓ 完成');
    expect((q('[data-action="save-one"]') as HTMLButtonElement).disabled).toBe(false);
    expect(localStorage.getItem('zq_last_pick_image_dir')).toBe('C:\\pics');
  });

  it('shows at once that the picture is read, and the original only as the program\'s preview', async () => {
    await mount('ico');
    let give!: (v: string) => void;
    answers.read_picture_preview = () => new Promise<string>((r) => (give = r));
    pickAnswer('C:\\pics\\big.png');
    await click('[data-action="pick"]');
    expect(q('[data-reading]')?.textContent).toBe('读取图片…');
    expect(q('[data-progress]')?.textContent).toBe('读取图片…');
    expect(q('.tool-done')).toBeNull();
    expect(calls.some((c) => c.cmd === 'create_ico')).toBe(false);
    await act(async () => give('data:image/png;base64,UFJFVklFVw=='));
    await flush();
    expect(calls.filter((c) => c.cmd === 'read_picture_preview').map((c) => c.args)).toEqual([{ path: 'C:\\pics\\big.png' }]);
    expect(q('.tool-current-img')!.getAttribute('src')).toBe('data:image/png;base64,UFJFVklFVw==');
    // No picture on the page is the original file itself.
    const srcs = [...host.querySelectorAll('img')].map((i) => decodeURIComponent(i.getAttribute('src')!));
    expect(srcs.filter((src) => src.includes('C:\\pics'))).toEqual([]);
    expect(q('.tool-done')?.textContent).toBe('✓ 完成');
  });

  it('says why an original cannot be shown, as the program refused it', async () => {
    await mount('ico');
    const refusal = '图片加载失败: 图片像素过多（144000000 像素），超过 50000000 像素的上限';
    answers.read_picture_preview = () => {
      throw refusal;
    };
    answers.create_ico = () => {
      throw refusal;
    };
    pickAnswer('C:\\pics\\huge.png');
    await click('[data-action="pick"]');
    expect(q('.tool-current-missing')?.textContent).toBe(`原图无法显示：${refusal}`);
    expect(banner()).toBe(refusal);
    expect(host.querySelectorAll('img')).toHaveLength(0);
  });

  it('refuses to make anything without a size', async () => {
    await mount('ico');
    for (const s of [256, 128, 64, 48, 32, 16]) await click(`[data-size="${s}"]`);
    pickAnswer('C:\\pics\\a.png');
    await click('[data-action="pick"]');
    expect(banner()).toBe('至少选择一个尺寸');
    expect(calls.some((c) => c.cmd === 'create_ico')).toBe(false);
  });

  it('takes at most 50 pictures, names doubles _2, and regenerating keeps the names', async () => {
    await mount('ico');
    const sixty = Array.from({ length: 60 }, (_, i) => (i < 2 ? `C:\\f${i}\\a.png` : `C:\\p\\${i}.png`));
    pickAnswer(sixty);
    await click('[data-action="pick"]');
    expect(banner()).toBe('上限 50 张，已忽略多余的 10 张');
    expect(cards()).toHaveLength(50);
    expect(cards().slice(0, 2)).toEqual([[`${ICO_DIR}\\a.ico`, 'done'], [`${ICO_DIR}\\a_2.ico`, 'done']]);
    expect(q('.tool-batch-title')?.textContent).toBe('批量队列（50 张）');

    pickAnswer(['C:\\x\\1.png', 'C:\\x\\2.png']);
    await click('[data-action="pick"]');
    expect(banner()).toBe('一次最多 50 张，请先清空队列');

    calls = [];
    await click('[data-action="regenerate"]');
    const outs = calls.filter((c) => c.cmd === 'create_ico').map((c) => c.args.outputPath);
    expect(outs.slice(0, 2)).toEqual([`${ICO_DIR}\\a.ico`, `${ICO_DIR}\\a_2.ico`]);
    expect(outs).toHaveLength(50);
  });

  it('keeps a failed picture with its message and goes on; saving all counts what was copied', async () => {
    answers.create_ico = ({ inputPath }) => {
      if (inputPath.includes('bad')) throw '图片加载失败: broken';
      return null;
    };
    await mount('ico');
    pickAnswer(['C:\\p\\bad1.png', 'C:\\p\\ok.png', 'C:\\p\\bad2.png']);
    await click('[data-action="pick"]');
    expect(cards().map((c) => c[1])).toEqual(['error', 'done', 'error']);
    expect([...host.querySelectorAll('.tool-card-status')].map((e) => e.textContent)).toEqual(['失败', '完成', '失败']);
    answers['plugin:dialog|open'] = () => 'D:\\out';
    await click('[data-action="save-all"]');
    expect(calls.filter((c) => c.cmd === 'copy_file').map((c) => c.args)).toEqual([{ from: `${ICO_DIR}\\ok.ico`, to: 'D:\\out\\ok.ico' }]);
    expect(banner()).toBe('已保存 1 个 ICO 到：D:\\out');
  });

  it.each([
    ['下载 ICO', 'save-one', 'plugin:dialog|save', 'D:\\out\\a.ico'],
    ['保存全部', 'save-all', 'plugin:dialog|open', 'D:\\out'],
  ])('a result deleted since it was made shows as lost as soon as %s finds it gone', async (_, action, dialogCmd, answer) => {
    await mount('ico');
    pickAnswer(action === 'save-one' ? 'C:\\p\\a.png' : ['C:\\p\\a.png', 'C:\\p\\b.png']);
    await click('[data-action="pick"]');
    answers[dialogCmd] = () => answer;
    answers.copy_file = ({ from }) => {
      if (from.endsWith('a.ico')) throw `源文件不存在: ${from}`;
      return null;
    };
    await click(`[data-action="${action}"]`);
    if (action === 'save-one') {
      expect([q('.tool-done'), q('.tool-missing')?.textContent, banner()]).toEqual([null, '⚠ 文件丢失', `源文件不存在: ${ICO_DIR}\\a.ico`]);
      expect((q('[data-action="save-one"]') as HTMLButtonElement).disabled).toBe(true);
    } else {
      expect([...host.querySelectorAll('.tool-card-status')].map((e) => e.textContent)).toEqual(['文件丢失', '完成']);
    }
  });

  it('remakes the current picture 450 ms after the last size change', async () => {
    await mount('ico');
    pickAnswer('C:\\p\\a.png');
    await click('[data-action="pick"]');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    calls = [];
    for (const s of [128, 48]) await act(async () => q(`[data-size="${s}"]`)!.click());
    await act(async () => void vi.advanceTimersByTime(449));
    expect(calls.filter((c) => c.cmd === 'create_ico')).toHaveLength(0);
    await act(async () => void vi.advanceTimersByTime(1));
    vi.useRealTimers();
    await flush();
    expect(calls.filter((c) => c.cmd === 'create_ico').map((c) => c.args.sizes)).toEqual([[256, 64, 32, 16]]);
  });

  it('refuses dropped files that are no pictures, and stores dropped ones before making them', async () => {
    answers.save_dropped_photo = ({ filename }) => `C:\\data\\drop_cache\\1700000000000_${filename}`;
    await mount('ico');
    const drop = async (files: File[]) => {
      const ev = new Event('drop', { bubbles: true, cancelable: true }) as any;
      ev.dataTransfer = { files, dropEffect: 'none' };
      await act(async () => void q('[data-drop-zone]')!.dispatchEvent(ev));
      await flush();
    };
    await drop([new File(['x'], 'notes.txt', { type: 'text/plain' })]);
    expect(banner()).toBe('只支持图片文件（JPG / PNG / WebP / BMP / GIF）');
    await drop([new File([new Uint8Array([1, 2, 3])], 'cat.png', { type: 'image/png' })]);
    await vi.waitFor(() => expect(calls.some((c) => c.cmd === 'create_ico')).toBe(true), { timeout: 10000 });
    expect(calls.find((c) => c.cmd === 'save_dropped_photo')!.args).toEqual({ data: 'AQID', filename: 'cat.png' });
    expect(calls.find((c) => c.cmd === 'create_ico')!.args.outputPath).toBe(`${ICO_DIR}\\1700000000000_cat.ico`);
  });

  it('asks before closing with unsaved work, keeps the draft on save and restores it', async () => {
    const onClose = vi.fn();
    await mount('ico', onClose);
    pickAnswer(['C:\\p\\a.png', 'C:\\p\\b.png']);
    await click('[data-size="16"]');
    await click('[data-action="pick"]');
    await click('[data-action="back"]');
    expect(q('[data-dialog="unsaved-work"]')?.textContent).toContain('当前还有 2 张 ICO 未导出');
    await click('[data-action="draft-save"]');
    expect(onClose).toHaveBeenCalledTimes(1);
    const draft = JSON.parse(localStorage.getItem(WORKSPACE_DRAFT_PREFIX + 'icon-maker')!);
    expect(draft.sizes).toEqual([256, 128, 64, 48, 32]);
    expect(draft.queue.map((i: any) => [i.name, i.status, 'preview' in i])).toEqual([['a.png', 'done', false], ['b.png', 'done', false]]);

    render(null, host);
    await mount('ico', onClose);
    expect(cards()).toHaveLength(2);
    expect(q('[data-size="16"]')!.getAttribute('aria-pressed')).toBe('false');

    await click('[data-action="back"]');
    await click('[data-action="draft-discard"]');
    expect(localStorage.getItem(WORKSPACE_DRAFT_PREFIX + 'icon-maker')).toBeNull();
  });

  // What the user did before going back, and the question asked then (null: the page closes).
  it.each([
    ['one picture made, not saved', ['C:\\p\\a.png'], [], '当前还有 1 张 ICO 未导出'],
    ['one picture made and saved', ['C:\\p\\a.png'], ['save-one'], null],
    ['one picture saved, then made again with other sizes', ['C:\\p\\a.png'], ['save-one', 'size'], '当前还有 1 张 ICO 未导出'],
    ['a batch saved whole', ['C:\\p\\a.png', 'C:\\p\\b.png'], ['save-all'], null],
    ['a batch with a failed picture saved', ['C:\\p\\a.png', 'C:\\p\\bad.png'], ['save-all'], '当前还有 1 张 ICO 未导出'],
  ])('%s, then going back', async (_name, picked, steps, question) => {
    answers.create_ico = ({ inputPath }) => {
      if (inputPath.includes('bad')) throw '图片加载失败: broken';
      return null;
    };
    answers['plugin:dialog|save'] = ({ options }) => 'D:\\out\\' + options.defaultPath;
    const onClose = vi.fn();
    await mount('ico', onClose);
    pickAnswer(picked);
    await click('[data-action="pick"]');
    for (const step of steps) {
      if (step === 'size') {
        vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
        await act(async () => q('[data-size="16"]')!.click());
        await act(async () => void vi.advanceTimersByTime(450));
        vi.useRealTimers();
        await flush();
        expect(calls.filter((c) => c.cmd === 'create_ico').at(-1)!.args.sizes).toEqual([256, 128, 64, 48, 32]);
      } else {
        answers['plugin:dialog|open'] = () => 'D:\\out';
        await click(`[data-action="${step}"]`);
        expect(q('[data-banner]')!.dataset.banner).toBe('ok');
      }
    }
    await click('[data-action="back"]');
    const dialog = q('[data-dialog="unsaved-work"]');
    expect(dialog ? dialog.querySelector('.unsaved-desc')!.textContent : null).toBe(question && `${question}，退出后会清空。保存后下次进入「ICO 制作」可以继续。`);
    expect(onClose).toHaveBeenCalledTimes(question ? 0 : 1);
    if (!question) expect(localStorage.getItem(WORKSPACE_DRAFT_PREFIX + 'icon-maker')).toBeNull();
  });

  it('keeps what was saved across a stored draft', async () => {
    await mount('ico');
    pickAnswer(['C:\\p\\a.png', 'C:\\p\\b.png']);
    await click('[data-action="pick"]');
    answers['plugin:dialog|open'] = () => 'D:\\out';
    await click('[data-action="save-all"]');
    pickAnswer('C:\\p\\c.png');
    await click('[data-action="pick"]');
    await click('[data-action="back"]');
    expect(q('.unsaved-desc')!.textContent).toContain('当前还有 1 张 ICO 未导出');
    await click('[data-action="draft-save"]');
    render(null, host);
    await mount('ico');
    expect(cards()).toHaveLength(2);
    await click('[data-action="back"]');
    expect(q('.unsaved-desc')!.textContent).toContain('当前还有 1 张 ICO 未导出');
  });

  it('shows a stored draft from the results it wrote, and says so where a picture does not load', async () => {
    const done = (name: string) => ({ path: `C:\\p\\${name}.png`, name: `${name}.png`, out: `${ICO_DIR}\\${name}.ico`, status: 'done' });
    localStorage.setItem(WORKSPACE_DRAFT_PREFIX + 'icon-maker', JSON.stringify({ queue: [done('a'), done('b')], current: done('c') }));
    // The original was picked in an earlier run: the program does not read it now.
    answers.read_picture_preview = ({ path }) => {
      throw `需在本次运行中重新选择这张图片: ${path}`;
    };
    await mount('ico');
    const src = (css: string) => [...host.querySelectorAll(css)].map((i) => decodeURIComponent(i.getAttribute('src')!));
    expect(src('.tool-result-img')).toEqual([expect.stringContaining(`${ICO_DIR}\\c.ico`)]);
    expect(src('.tool-card-img')).toEqual([expect.stringContaining('a.ico'), expect.stringContaining('b.ico')]);
    expect(q('.tool-done')?.textContent).toBe('✓ 完成');
    // The result's file is gone, and so is the first card's; the original is out of reach.
    const fail = async (img: Element) => act(async () => void img.dispatchEvent(new Event('error')));
    await fail(q('.tool-result-img')!);
    await fail(host.querySelectorAll('.tool-card-img')[0]!);
    expect(q('.tool-done')).toBeNull();
    expect(q('.tool-missing')?.textContent).toBe('⚠ 文件丢失');
    expect(q('[data-result] [data-missing]')?.textContent).toBe(`结果文件已不存在或无法读取：${ICO_DIR}\\c.ico`);
    expect(q('.tool-current-missing')?.textContent).toContain('原图无法显示');
    expect((q('[data-action="save-one"]') as HTMLButtonElement).disabled).toBe(true);
    expect([...host.querySelectorAll('.tool-card-status')].map((e) => e.textContent)).toEqual(['文件丢失', '完成']);
    // Made again, it shows again.
    await act(async () => void q('[data-size="16"]')!.click());
    await act(async () => await new Promise((r) => setTimeout(r, 500)));
    await flush();
    expect(q('.tool-done')?.textContent).toBe('✓ 完成');
    expect(q('.tool-result-img')).not.toBeNull();
  });

  it('closes at once without work and leaves no draft; a broken draft is ignored', async () => {
    localStorage.setItem(WORKSPACE_DRAFT_PREFIX + 'icon-maker', '{not json');
    const onClose = vi.fn();
    await mount('ico', onClose);
    expect(cards()).toHaveLength(0);
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(WORKSPACE_DRAFT_PREFIX + 'icon-maker')).toBeNull();
  });
});

describe('background remover page', () => {
  const BG_DIR = 'C:\\Users\\u\\Documents\\Brindlecove\\抠图';

  it('names outputs _透明 with _2 for doubles and takes at most 20', async () => {
    await mount('bg');
    const many = Array.from({ length: 25 }, (_, i) => (i < 2 ? `C:\\d${i}\\photo.jpg` : `C:\\p\\${i}.jpg`));
    pickAnswer(many);
    await click('[data-action="pick"]');
    expect(banner()).toBe('上限 20 张，已忽略多余的 5 张');
    expect(cards()).toHaveLength(20);
    expect(cards().slice(0, 2).map((c) => c[0])).toEqual([`${BG_DIR}\\photo_透明.png`, `${BG_DIR}\\photo_透明_2.png`]);
    expect(calls.filter((c) => c.cmd === 'remove_background')[0]!.args).toEqual({ inputPath: 'C:\\d0\\photo.jpg', outputPath: `${BG_DIR}\\photo_透明.png` });
  });

  it('shows the program progress texts and keeps a fallback warning beside a finished result', async () => {
    let finish!: () => void;
    answers.remove_background = ({ outputPath }) => new Promise((r) => (finish = () => r(outputPath)));
    await mount('bg');
    expect(Object.keys(listeners).sort()).toEqual(['matting-progress', 'matting-warn']);
    pickAnswer('C:\\p\\cat.png');
    await act(async () => q('[data-action="pick"]')!.click());
    await flush();
    expect(q('[data-progress]')?.textContent).toBe('识别中…');
    await act(async () => listeners['matting-progress']!({ stage: 'load', percent: 10, text: '正在加载 AI 模型…' }));
    expect(q('[data-progress]')?.textContent).toBe('正在加载 AI 模型…');
    await act(async () => listeners['matting-progress']!({ stage: 'done', percent: 100, text: '' }));
    expect(q('[data-progress]')?.textContent).toBe('正在加载 AI 模型…');
    await act(async () => listeners['matting-warn']!('AI 引擎异常，已用快速算法处理'));
    await act(async () => finish());
    await flush();
    expect(q('[data-result]')!.dataset.result).toBe('done');
    expect(q('.tool-result-img')!.getAttribute('src')).toContain(encodeURIComponent(`${BG_DIR}\\cat_透明.png`));
    expect(banner()).toBe('AI 引擎异常，已用快速算法处理');
    expect(q('[data-banner]')!.dataset.banner).toBe('err');
  });

  it('refuses a dropped GIF', async () => {
    await mount('bg');
    const ev = new Event('drop', { bubbles: true, cancelable: true }) as any;
    ev.dataTransfer = { files: [new File(['x'], 'spin.gif', { type: 'image/gif' })] };
    await act(async () => void q('[data-drop-zone]')!.dispatchEvent(ev));
    await flush();
    expect(banner()).toBe('只支持图片文件（JPG / PNG / WebP / BMP）');
  });

  it('reports a failure of the output folder through the road that started the batch', async () => {
    answers.get_output_dir = () => {
      throw '无法创建输出目录';
    };
    await mount('bg');
    pickAnswer(['C:\\p\\a.jpg', 'C:\\p\\b.jpg']);
    await click('[data-action="pick"]');
    expect(banner()).toBe('无法创建输出目录');
  });
});
