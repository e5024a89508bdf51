import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const { check, api } = vi.hoisted(() => ({
  check: vi.fn(),
  api: { banUser: vi.fn(async (_id: unknown) => ({})), unbanUser: vi.fn(async (_id: unknown) => ({})), setUserInternal: vi.fn(async (_id: unknown, _v: boolean) => ({})) },
}));
vi.mock('../update/update', async (orig) => ({
  ...(await orig<typeof import('../update/update')>()),
  checkForUpdate: () => check(),
  installUpdate: vi.fn(async () => 'boom'),
}));
vi.mock('../account/device', () => ({ getAppVersion: async () => '1.1.80' }));
vi.mock('../service/client', () => ({ getServerOrigin: () => 'https://svc.example', getToken: () => null }));
vi.mock('../service/endpoints', () => ({ adminApi: api, authApi: {} }));

import { AdminUsers } from '../admin/AdminUsers';
import { UpdateDialog } from '../update/UpdateDialog';

let root: HTMLDivElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
  localStorage.clear();
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.clearAllMocks();
});
const flush = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });
const buttons = () => [...root.querySelectorAll('button')].map((b) => b.textContent);

describe('UpdateDialog', () => {
  it.each([
    ['up to date', { available: false, version: '1.1.80' }, '已是最新版本', '当前已是最新版本，无需更新', ['关闭', '重新检查']],
    ['outside the shell', { available: false }, '已是最新版本', '当前已是最新版本，无需更新', ['关闭', '重新检查']],
    ['newer', { available: true, version: '1.2.0', notes: '修复' }, '发现新版本', '更新内容：', ['跳过此版本', '暂不更新', '立即更新']],
    ['failed', { available: false, error: '网络错误' }, '检查更新失败', '检查更新失败：网络错误', ['关闭', '重新检查']],
    ['manual', { available: false, error: 'x', manualUpgrade: { version: '1.2.0', url: 'https://svc.example/a.exe' } }, '需要手动升级', '下载最新版 v1.2.0', ['下载最新版 v1.2.0', '关闭', '重新检查']],
  ])('%s', async (_n, result, title, body, want) => {
    check.mockResolvedValue(result);
    await act(async () => render(<UpdateDialog visible onClose={() => {}} />, root));
    await flush();
    expect(root.querySelector('[data-update-title]')?.textContent).toBe(title);
    expect(root.textContent).toContain(body);
    expect(buttons()).toEqual(want);
  });

  it('skips a version and shows an installation failure with its text', async () => {
    check.mockResolvedValue({ available: true, version: '1.2.0' });
    const onClose = vi.fn();
    await act(async () => render(<UpdateDialog visible onClose={onClose} />, root));
    await flush();
    await act(async () => (root.querySelector('[data-action="update-now"]') as HTMLButtonElement).click());
    await flush();
    expect(root.querySelector('[data-install-error]')?.textContent).toBe('更新失败：boom');
    await act(async () => (root.querySelector('[data-action="skip-version"]') as HTMLButtonElement).click());
    expect(localStorage.getItem('qov_skipped_version')).toBe('1.2.0');
    expect(onClose).toHaveBeenCalled();
  });

  it('draws nothing while hidden', async () => {
    await act(async () => render(<UpdateDialog visible={false} onClose={() => {}} />, root));
    expect(root.innerHTML).toBe('');
    expect(check).not.toHaveBeenCalled();
  });
});

describe('AdminUsers', () => {
  const rows = [
    { id: 1, username: 'admin', role: 'admin', isInternal: true, hasWechat: false, email: 'a@x', phone: '', joined_at: '2026-01-05T10:00:00' },
    { id: 2, username: 'demo', role: 'free', isInternal: false, hasWechat: true, email: '', phone: '138', joined_at: '' },
    { id: 3, username: 'bad', role: 'banned', isInternal: false, hasWechat: false, email: '', phone: '' },
  ];
  it('offers the actions each row allows and reloads after one', async () => {
    const reload = vi.fn();
    await act(async () => render(<AdminUsers list={{ users: rows, total: 42 }} search="" onSearchChange={() => {}} onReload={reload} />, root));
    const actions = (name: string) => [...root.querySelectorAll(`[data-user-row="${name}"] button`)].map((b) => b.textContent);
    expect(actions('admin')).toEqual(['取消内部']);
    expect(actions('demo')).toEqual(['封禁', '标记内部']);
    expect(actions('bad')).toEqual(['解封', '标记内部']);
    expect(root.querySelector('[data-user-row="admin"]')?.textContent).toContain('内部');
    expect(root.querySelector('[data-user-row="demo"]')?.textContent).toContain('微信');
    expect(root.querySelector('[data-users-total]')?.textContent).toBe('42');
    expect(root.textContent).toContain('共 42 位用户');
    await act(async () => (root.querySelector('[data-user-row="bad"] [data-action="unban"]') as HTMLButtonElement).click());
    await flush();
    expect(api.unbanUser).toHaveBeenCalledWith(3);
    expect(reload).toHaveBeenCalledTimes(1);
    await act(async () => (root.querySelector('[data-user-row="demo"] [data-action="toggle-internal"]') as HTMLButtonElement).click());
    await flush();
    expect(api.setUserInternal).toHaveBeenCalledWith(2, true);
  });
});
