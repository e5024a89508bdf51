import { act } from 'preact/test-utils';
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../service/client', () => ({
  getFileUrl: async () => '',
  thumbUrl: () => '',
  api: {},
}));

import { ApplyPanel, droppedIconIds } from '../gallery/ApplyPanel';
import { HISTORY_KEY } from '../gallery/history';
import * as ops from '../gallery/icon_ops';

// The program's answers, per command; every call is recorded.
let answers: Record<string, (a: any) => unknown>;
let calls: { cmd: string; args: any }[];
let host: HTMLElement;

beforeEach(() => {
  localStorage.clear();
  window.dispatchEvent(new Event('qov-account-changed'));
  calls = [];
  answers = {};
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
  vi.spyOn(ops, 'resolveIconPath');
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  render(null, host);
  host.remove();
  vi.restoreAllMocks();
  delete (window as any).__BC_IPC__;
});

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => await new Promise((r) => setTimeout(r, 0)));
};
const q = (css: string) => host.querySelector(css) as HTMLElement | null;
const click = async (css: string) => {
  await act(async () => q(css)!.click());
  await flush();
};
const message = () => q('[data-message]')?.textContent ?? null;
const history = () => JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '[]');

async function mount(external: string | null = null, icon: ops.IconRecord | null = null) {
  await act(async () => render(<ApplyPanel selectedIcon={icon} externalFolderPath={external} onExternalFolderTaken={() => {}} />, host));
  await flush();
}

describe('apply panel', () => {
  it.each([
    ['[{"id":"3","path":"C:\\\\x.ico"},{"id":"4"}]', ['3', '4']],
    ['[{"path":"C:\\\\x.ico"},{"id":""},{"id":7},"9"]', []],
    ['{"id":"3"}', []],
    ['not json', []],
  ])('takes only gallery ids from the drop %s', (json, want) => {
    expect(droppedIconIds(json)).toEqual(want);
  });

  it('checks the icon first, then the folder', async () => {
    await mount();
    await click('[data-action="replace"]');
    expect(message()).toBe('请先从左侧选择一个图标');
    await mount(null, { id: 'x', name: 'X' });
    answers['save_temp_icon'] = () => 'C:\\cache\\x.ico';
    await click('[data-action="replace"]');
    expect(message()).toBe('请先选择目标文件夹');
  });

  it('takes a shell folder without its trailing separator and shows the hint', async () => {
    answers['get_folder_info'] = () => ({ path: 'D:\\Photos', name: 'Photos', hasCustomIcon: true });
    await mount('D:\\Photos\\');
    expect(q('[data-folder-name]')?.textContent).toBe('Photos');
    expect(q('[data-folder-path]')?.dataset.folderPath).toBe('D:\\Photos');
    expect(q('[data-shell-hint]')).not.toBeNull();
    expect((q('[data-action="restore"]') as HTMLButtonElement).disabled).toBe(false);
  });

  it('shows a failed restore as failed and asks the folder what it really has', async () => {
    let hasIcon = true;
    answers['get_folder_info'] = () => ({ path: 'D:\\A', name: 'A', hasCustomIcon: hasIcon });
    answers['restore_folder_icon'] = () => ({ success: false, message: '恢复失败: 拒绝访问' });
    await mount('D:\\A');
    const infoCalls = () => calls.filter((c) => c.cmd === 'get_folder_info').length;
    const before = infoCalls();
    await click('[data-action="restore"]');
    expect(q('[data-view="apply-panel"]')?.dataset.status).toBe('error');
    expect(message()).toBe('恢复失败: 拒绝访问');
    expect(infoCalls()).toBe(before + 1);
    expect((q('[data-action="restore"]') as HTMLButtonElement).disabled).toBe(false);
    expect(history()[0]).toMatchObject({ action: 'restore', iconName: '默认图标', folderName: 'A', success: false });

    hasIcon = false;
    answers['restore_folder_icon'] = () => ({ success: true, message: '已恢复默认图标' });
    await click('[data-action="restore"]');
    expect(q('[data-view="apply-panel"]')?.dataset.status).toBe('success');
    expect((q('[data-action="restore"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it('restores several folders, counting a failure, with one history entry each', async () => {
    answers['get_folder_info'] = () => ({ path: '', name: '', hasCustomIcon: false });
    answers['plugin:dialog|open'] = () => ['D:\\A', 'D:\\B\\', 'D:\\C', 'D:\\D'];
    answers['batch_restore_icons'] = ({ folderPaths }) => ({
      successCount: 3,
      failCount: 1,
      results: folderPaths.map((p: string, i: number) => ({ folderPath: p, success: i !== 2, message: '' })),
    });
    await mount();
    expect((q('[data-action="restore"]') as HTMLButtonElement).disabled).toBe(true);
    await click('[data-action="pick-restore"]');
    expect(q('[data-action="restore"]')?.textContent).toBe('恢复默认图标（4 个）');
    expect(q('[data-action="pick-restore"]')?.textContent).toBe('重新选择文件夹（已选 4 个）');
    expect((q('[data-action="restore"]') as HTMLButtonElement).disabled).toBe(false);
    await click('[data-action="restore"]');
    expect(calls.find((c) => c.cmd === 'batch_restore_icons')?.args.folderPaths).toEqual(['D:\\A', 'D:\\B', 'D:\\C', 'D:\\D']);
    expect(message()).toBe('恢复完成：成功 3 个，失败 1 个');
    expect(q('[data-view="apply-panel"]')?.dataset.status).toBe('error');
    expect(history().map((e: any) => [e.folderName, e.success])).toEqual([
      ['D', true],
      ['C', false],
      ['B', true],
      ['A', true],
    ]);
    expect(q('[data-action="restore"]')?.textContent).toBe('恢复默认图标');
  });

  it('words the forced refresh as started when the program does not report its outcome', async () => {
    ops.resetResolutionCacheForTests();
    answers['get_folder_info'] = () => ({ path: 'D:\\A', name: 'A', hasCustomIcon: false });
    answers['replace_folder_icon'] = () => ({ success: true, message: '图标替换成功' });
    answers['force_refresh_iconcache'] = () => null;
    answers['plugin:fs|read_file'] = () => ({ base64: btoa('\u0000\u0000\u0001\u0000\u0001\u0000') });
    const gen = vi.spyOn(ops.conversions, 'fromIcon').mockResolvedValue('C:\\cache\\x.ico');
    await mount('D:\\A', { id: 'x', name: 'X' });
    await click('[data-action="replace"]');
    // The icon conversion runs through several awaits: wait on the status, not a count of turns.
    for (const end = Date.now() + 5000; Date.now() < end && q('[data-view="apply-panel"]')?.dataset.status === 'loading'; ) await flush();
    expect(gen).toHaveBeenCalled();
    expect(q('[data-view="apply-panel"]')?.dataset.status).toBe('success');
    expect(calls.find((c) => c.cmd === 'replace_folder_icon')?.args).toEqual({ folderPath: 'D:\\A', iconPath: 'C:\\cache\\x.ico', iconId: 'x' });
    expect(history()[0]).toMatchObject({ action: 'replace', iconId: 'x', folderName: 'A', success: true });
    await click('.apply-refresh-link');
    await click('[data-action="force-refresh"]');
    expect(message()).toBe('正在重启资源管理器刷新图标，桌面会黑一下…');
    await act(async () => await new Promise((r) => setTimeout(r, 3100)));
    expect(message()).toBe('已开始强制刷新，资源管理器重启后图标会重建');
  });
});
