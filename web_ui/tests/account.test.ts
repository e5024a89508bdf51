import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const ORIGIN = 'https://brindlecove.example';

function installShell(answers: Record<string, (args: any) => unknown> = {}) {
  const calls: { cmd: string; args: any }[] = [];
  const table: Record<string, (args: any) => unknown> = {
    service_session_load: () => ({ origin: ORIGIN, token: null }),
    service_session_save: () => null,
    'plugin:app|version': () => '1.1.80',
    ...answers,
  };
  (window as any).__BC_IPC__ = {
    label: 'main',
    invoke: async (cmd: string, args: any) => {
      calls.push({ cmd, args });
      if (!table[cmd]) throw `unknown command ${cmd}`;
      return table[cmd](args);
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
  };
  return calls;
}

async function fresh(answers?: Record<string, (args: any) => unknown>) {
  const calls = installShell(answers);
  vi.resetModules();
  const client = await import('../service/client');
  await client.initServiceClient();
  const session = await import('../account/session');
  const device = await import('../account/device');
  const scope = await import('../account/scope');
  const endpoints = await import('../service/endpoints');
  const notices = await import('../notices/notices');
  return { client, session, device, scope, endpoints, notices, calls };
}

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const USER = { id: '7', username: 'alice', email: 'a@example.org', role: 'free' };

let fetchMock: ReturnType<typeof vi.fn>;
beforeEach(() => {
  localStorage.clear();
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (window as any).__BC_IPC__;
});

describe('session', () => {
  it.each([
    [USER, true],
    [{ ...USER, role: 'admin', extra: 1 }, true],
    [{ ...USER, role: 'vip' }, false],
    [{ ...USER, role: undefined }, false],
    [{ ...USER, username: '' }, false],
    [{ ...USER, id: 7 }, false],
    [{ ...USER, email: undefined }, false],
    ['not json {', false],
  ])('loadSession accepts %j: %s', async (stored, ok) => {
    const { session } = await fresh();
    localStorage.setItem('marrowlight-session', typeof stored === 'string' ? stored : JSON.stringify(stored));
    expect(session.loadSession() !== null).toBe(ok);
  });

  it.each([
    [' a ', 'abc123', 'a@b.co', '用户名至少 2 个字符'],
    ['bob', 'abcdef', 'a@b.co', '密码需包含字母和数字'],
    ['bob', 'abc12', 'a@b.co', '密码长度需6-20位'],
    ['bob', 'a1'.repeat(11), 'a@b.co', '密码长度需6-20位'],
    ['bob', 'abc123', '   ', '请填写邮箱'],
    ['bob', 'abc123', 'a@b', '邮箱格式不正确'],
    ['bob', 'abc123', 'a b@c.d', '邮箱格式不正确'],
  ])('register(%j, %j, %j) refuses with %s and sends nothing', async (name, pw, mail, text) => {
    const { session } = await fresh();
    expect(await session.register(name, pw, mail)).toEqual({ user: null, error: text });
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('signs in: token to the program, session stored, role confirmed; sign-out tells the service and clears both', async () => {
    const { session, client, calls } = await fresh();
    fetchMock.mockImplementation(async (url: string) =>
      url.endsWith('/api/auth/login') ? json(200, { token: 'tok1', user: { ...USER, role: 'admin' } }) : json(200, {}));
    expect(await session.signInWithPassword('alice', '')).toEqual({ user: null, error: '请输入密码' });
    const r = await session.signInWithPassword('alice', 'pw1234');
    expect(r.error).toBe('');
    const body = JSON.parse(fetchMock.mock.calls[0][1].body);
    expect(body).toMatchObject({ username: 'alice', password: 'pw1234' });
    expect(body.device_id).toMatch(/^dev_[0-9a-z]+_[0-9a-z]{1,8}$/);
    expect(client.getToken()).toBe('tok1');
    expect(session.isConfirmedAdmin(session.loadSession())).toBe(true);
    expect(localStorage.getItem('marrowlight-token')).toBeNull();

    await session.signOut();
    const logout = fetchMock.mock.calls[1];
    expect(logout[0]).toBe(`${ORIGIN}/api/auth/logout`);
    expect(logout[1].headers.Authorization).toBe('Bearer tok1');
    expect(client.getToken()).toBeNull();
    expect(localStorage.getItem('marrowlight-session')).toBeNull();
    expect(calls.filter((c) => c.cmd === 'service_session_save').map((c) => c.args.token)).toEqual(['tok1', null]);
  });

  it('a stored admin record is not an administrator until the service says so in this run', async () => {
    const { session, client } = await fresh({ service_session_load: () => ({ origin: ORIGIN, token: 't' }) });
    const admin = { ...USER, role: 'admin' };
    localStorage.setItem('marrowlight-session', JSON.stringify(admin));
    expect(session.isAdmin(session.loadSession())).toBe(true);
    expect(session.isConfirmedAdmin(session.loadSession())).toBe(false);
    fetchMock.mockRejectedValueOnce(new TypeError('offline'));
    await session.refreshUser();
    expect(session.isConfirmedAdmin(session.loadSession())).toBe(false);
    // The service answers with role "free": the stored "admin" is gone too.
    client.resetBreaker();
    fetchMock.mockResolvedValueOnce(json(200, { user: USER }));
    const fresh1 = await session.refreshUser();
    expect(fresh1?.role).toBe('free');
    expect(session.isConfirmedAdmin({ ...USER, role: 'admin' })).toBe(false);
  });

  it.each([
    ['401', () => json(401, { message: 'x' })],
    ['a "登录已过期" text', () => json(400, { message: '登录已过期，请重新登录' })],
    ['a "未登录" text', () => json(403, { error: '未登录' })],
  ])('refreshUser on %s signs out and fires "session-expired" once', async (_n, answer) => {
    const { session, client } = await fresh({ service_session_load: () => ({ origin: ORIGIN, token: 't' }) });
    localStorage.setItem('marrowlight-session', JSON.stringify(USER));
    fetchMock.mockImplementationOnce(async () => answer()).mockImplementation(async () => json(200, {}));
    const fired = vi.fn();
    window.addEventListener('session-expired', fired);
    expect(await session.refreshUser()).toBeNull();
    window.removeEventListener('session-expired', fired);
    expect(fired).toHaveBeenCalledTimes(1);
    expect(client.getToken()).toBeNull();
    expect(localStorage.getItem('marrowlight-session')).toBeNull();
  });

  it('refreshUser keeps the stored record (even one loadSession refuses) while the service fails otherwise', async () => {
    const { session } = await fresh({ service_session_load: () => ({ origin: ORIGIN, token: 't' }) });
    const odd = { ...USER, role: 'vip' };
    localStorage.setItem('marrowlight-session', JSON.stringify(odd));
    fetchMock.mockResolvedValueOnce(json(500, { message: 'boom' }));
    expect(await session.refreshUser()).toEqual(odd);
    expect(session.loadSession()).toBeNull();
  });

  it('without a token refreshUser asks nothing', async () => {
    const { session } = await fresh();
    expect(await session.refreshUser()).toBeNull();
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('never passes on a reset code that the service put into its answer', async () => {
    const { session } = await fresh();
    fetchMock.mockResolvedValueOnce(json(200, { success: true, message: '验证码已发送', code: '123456' }));
    expect(await session.sendResetCode('a@b.co')).toEqual({ success: true, message: '验证码已发送' });
    fetchMock.mockResolvedValueOnce(json(404, { success: false, message: '该邮箱未注册' }));
    expect(await session.sendResetCode('x@b.co')).toEqual({ success: false, message: '该邮箱未注册' });
    fetchMock.mockResolvedValueOnce(json(400, { success: false, message: '验证码错误或已过期' }));
    expect(await session.resetPassword('a@b.co', '1', 'abc123')).toEqual({ success: false, message: '验证码错误或已过期' });
  });

  it.each([['free', '免费用户', '#64748b'], ['admin', '管理员', '#6366f1']])('role %s reads %s in %s', async (role, label, color) => {
    const { session } = await fresh();
    expect([session.roleLabel(role), session.roleColor(role)]).toEqual([label, color]);
  });
});

describe('account scope', () => {
  const FAV = 'marrowlight-favorites';
  const seen = 'qov_app_notice_seen_9';

  it('swaps scoped keys between accounts and restores them exactly; shared keys stay', async () => {
    const { scope } = await fresh();
    const changed = vi.fn();
    window.addEventListener('qov-account-changed', changed);
    scope.switchAccountScope(null); // first start: guest, nothing to swap
    localStorage.setItem(FAV, '["guest"]');
    localStorage.setItem('marrowlight-theme', 'liquid-night');
    scope.switchAccountScope('1'); // first sign-in keeps the guest's data as the account's
    expect(localStorage.getItem(FAV)).toBe('["guest"]');
    localStorage.setItem(FAV, '["u1"]');
    localStorage.setItem(seen, '1');
    scope.switchAccountScope('2');
    expect(localStorage.getItem(FAV)).toBeNull();
    expect(localStorage.getItem(seen)).toBeNull();
    localStorage.setItem(FAV, '["u2"]');
    scope.switchAccountScope('1');
    expect(localStorage.getItem(FAV)).toBe('["u1"]');
    expect(localStorage.getItem(seen)).toBe('1');
    scope.switchAccountScope('2');
    expect(localStorage.getItem(FAV)).toBe('["u2"]');
    scope.switchAccountScope(null); // nothing was ever saved for the guest
    expect(localStorage.getItem(FAV)).toBeNull();
    expect(localStorage.getItem('marrowlight-theme')).toBe('liquid-night');
    expect(localStorage.getItem('qov.account-scope.current')).toBe('guest');
    scope.switchAccountScope(null);
    window.removeEventListener('qov-account-changed', changed);
    expect(changed).toHaveBeenCalledTimes(6);
  });

  it.each([
    ['marrowlight-favorites', true],
    ['brindlecove-shell-category-3', true],
    ['qov.workspace-draft.abc', true],
    ['qov.account-scope.current', false],
    ['marrowlight-theme', false],
    ['brindlecove-device-id', false],
    ['marrowlight-session', false],
  ])('%s is scoped: %s', async (key, scoped) => {
    const { scope } = await fresh();
    expect(scope.isScopedKey(key)).toBe(scoped);
  });
});

describe('device', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows', '10/11'],
    ['Mozilla/5.0 (Windows NT 6.3; WOW64)', 'Windows', '8.1'],
    ['Mozilla/5.0 (Windows NT 6.2)', 'Windows', '8'],
    ['Mozilla/5.0 (Windows NT 6.1)', 'Windows', '7'],
    ['Mozilla/5.0 (Windows NT 5.1)', 'Windows', 'XP'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'macOS', '10.15.7'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Linux', ''],
    ['Something', 'Unknown', ''],
  ])('%s is %s %s', async (ua, name, version) => {
    const { device } = await fresh();
    expect(device.osFromUserAgent(ua)).toEqual({ name, version });
  });

  it.each([
    ['XP', false, 'block', '您的系统是 Windows XP，本软件不支持 Windows XP 及更早版本。\n请升级到 Windows 10 或以上版本后再使用。'],
    ['2000', false, 'block', '您的系统是 Windows 2000，本软件不支持 Windows XP 及更早版本。\n请升级到 Windows 10 或以上版本后再使用。'],
    ['7', true, 'warn', '检测到您使用的是 Windows 7。\n本软件推荐在 Windows 10/11 上运行，旧系统可能出现功能异常或界面显示问题。\n如遇问题，建议升级系统或联系客服退款。'],
    ['10/11', true, 'warn', ''],
  ])('Windows %s: supported %s, %s', async (version, supported, level, message) => {
    const { device } = await fresh();
    expect(device.osSupportFor('Windows', version)).toMatchObject({ supported, level, message });
  });

  it('hashes as a signed 32-bit h*31+c, and keeps the identifier once made', async () => {
    const { device } = await fresh();
    expect(device.deviceHash('')).toBe(0);
    expect(device.deviceHash('a')).toBe(97);
    expect(device.deviceHash('hello')).toBe(99162322);
    const id = device.getDeviceId();
    expect(device.getDeviceId()).toBe(id);
    expect(localStorage.getItem('brindlecove-device-id')).toBe(id);
  });

  it('reports the device with every field, and stays silent when that fails', async () => {
    const { device } = await fresh();
    fetchMock.mockResolvedValueOnce(json(200, {}));
    await device.reportDevice();
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${ORIGIN}/api/devices/report`);
    const body = JSON.parse(init.body);
    expect(Object.keys(body).sort()).toEqual(['app_version', 'cpu_info', 'device_id', 'locale', 'memory_total', 'os_arch', 'os_name', 'os_version', 'screen_resolution']);
    expect(body.app_version).toBe('1.1.80');
    expect(body.screen_resolution).toMatch(/^\d+x\d+$/);
    expect(body.memory_total === '未知' || / GB$/.test(body.memory_total)).toBe(true);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fetchMock.mockResolvedValueOnce(json(500, {}));
    await expect(device.reportDevice()).resolves.toBeUndefined();
    expect(warn.mock.calls[0][0]).toBe('[auth] reportDeviceInfo failed (silent):');
  });

  it.each([['Win32', 'x86'], ['Win64', 'x64'], ['x86_64', 'x64'], ['Linux x86_64', 'Linux x86_64']])('platform %s is %s', async (p, a) => {
    const { device } = await fresh();
    expect(device.archFromPlatform(p)).toBe(a);
  });
});

describe('endpoints', () => {
  it('URI-encodes every path value', async () => {
    const { endpoints } = await fresh();
    fetchMock.mockImplementation(async () => json(200, {}));
    await endpoints.adminApi.banUser('1/../../admin');
    await endpoints.adminApi.restoreArtwork('a b?c');
    await endpoints.stickerBaseApi.update('x#y', { name: 'n' });
    await endpoints.adminApi.getUsers();
    expect(fetchMock.mock.calls.map((c) => c[0])).toEqual([
      `${ORIGIN}/api/admin/users/1%2F..%2F..%2Fadmin/ban`,
      `${ORIGIN}/api/artworks/a%20b%3Fc/restore`,
      `${ORIGIN}/api/sticker-bases/x%23y`,
      `${ORIGIN}/api/admin/users?page=1&limit=20&search=`,
    ]);
  });

  // Every builder that puts a value into a path, called with that value: its method and its path,
  // where ID stands for the value as one encoded segment.
  type Fresh = Awaited<ReturnType<typeof fresh>>;
  const works = () => import('../gallery/works');
  const builders: [string, (m: Fresh, id: string) => Promise<unknown>, string, string][] = [
    ['adminApi.banUser', (m, id) => m.endpoints.adminApi.banUser(id), 'PUT', '/api/admin/users/ID/ban'],
    ['adminApi.unbanUser', (m, id) => m.endpoints.adminApi.unbanUser(id), 'PUT', '/api/admin/users/ID/unban'],
    ['adminApi.setUserInternal', (m, id) => m.endpoints.adminApi.setUserInternal(id, true), 'POST', '/api/admin/users/ID/internal'],
    ['adminApi.restoreArtwork', (m, id) => m.endpoints.adminApi.restoreArtwork(id), 'PUT', '/api/artworks/ID/restore'],
    ['adminApi.permanentDeleteArtwork', (m, id) => m.endpoints.adminApi.permanentDeleteArtwork(id), 'DELETE', '/api/artworks/ID/permanent'],
    ['adminApi.updateNotice', (m, id) => m.endpoints.adminApi.updateNotice(id, { enabled: false }), 'PUT', '/api/admin/notices/ID'],
    ['adminApi.deleteNotice', (m, id) => m.endpoints.adminApi.deleteNotice(id), 'DELETE', '/api/admin/notices/ID'],
    ['stickerBaseApi.update', (m, id) => m.endpoints.stickerBaseApi.update(id, { name: 'n' }), 'PUT', '/api/sticker-bases/ID'],
    ['stickerBaseApi.setDefault', (m, id) => m.endpoints.stickerBaseApi.setDefault(id), 'POST', '/api/sticker-bases/ID/default'],
    ['stickerBaseApi.fileUrl', (m, id) => m.endpoints.stickerBaseApi.fileUrl(id, false), 'GET', '/api/sticker-bases/file/ID'],
    ['stickerPresetApi.saveMeta', (m, id) => m.endpoints.stickerPresetApi.saveMeta(id, 'a', 's'), 'PUT', '/api/sticker-presets/ID'],
    ['fetchStickerPresetFile', (m, id) => m.endpoints.fetchStickerPresetFile(id), 'GET', '/api/sticker-presets/file/ID'],
    ['getArtworkById', async (_m, id) => (await works()).getArtworkById(id), 'GET', '/api/artworks/ID'],
    ['updateArtwork', async (_m, id) => (await works()).updateArtwork(id, { title: 't' }), 'PUT', '/api/artworks/ID'],
    ['setArtworkCollection', async (_m, id) => (await works()).setArtworkCollection(id, null), 'PUT', '/api/artworks/ID'],
    ['deleteArtwork', async (_m, id) => (await works()).deleteArtwork(id), 'DELETE', '/api/artworks/ID'],
    ['updateCollection', async (_m, id) => (await works()).updateCollection(id, { name: 'n' }), 'PUT', '/api/collections/ID'],
    ['deleteCollection', async (_m, id) => (await works()).deleteCollection(id), 'DELETE', '/api/collections/ID'],
    ['downloadCursorFile', async (_m, id) => (await import('../cursors/GalleryCursorPanel')).downloadCursorFile(id), 'GET', '/api/files/ID'],
  ];

  it.each(builders)('%s keeps a value with slashes in one path segment', async (_name, call, method, path) => {
    const m = await fresh();
    fetchMock.mockImplementation(async () => json(200, {}));
    await call(m, '../admin/notices/3?x#y').catch(() => {});
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(ORIGIN + path.replace('ID', '..%2Fadmin%2Fnotices%2F3%3Fx%23y'));
    expect(init?.method ?? 'GET').toBe(method);
  });

  it.each(builders)('%s sends nothing for a value a URL reads as a step', async (_name, call) => {
    const m = await fresh();
    fetchMock.mockImplementation(async () => json(200, {}));
    for (const id of ['..', '.', '']) await call(m, id).catch(() => {});
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('a refused value rejects with its own text, or reads as no answer where a builder never fails', async () => {
    const { endpoints, client } = await fresh();
    await expect(endpoints.adminApi.deleteNotice('..')).rejects.toThrow('请求的标识无效');
    expect(await (await works()).deleteArtwork('..')).toEqual({ success: false, message: '请求的标识无效' });
    expect(await (await works()).getArtworkById('..')).toBeNull();
    expect(await endpoints.stickerBaseApi.fileUrl('..')).toBe('');
    expect(await client.getFileUrl('..')).toBe('');
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each([
    [new Response('x', { status: 500, statusText: 'Internal Server Error' }), 'Internal Server Error'],
    [new Response('x', { status: 500 }), '删除失败 (HTTP 500)'],
    [json(400, { error: 'e', message: 'm' }), 'e'],
  ])('a sticker-base removal failure reads its text', async (res, text) => {
    const { endpoints } = await fresh();
    fetchMock.mockResolvedValue(res);
    await expect(endpoints.stickerBaseApi.remove(['1'])).rejects.toThrow(text);
  });

  it('keeps the preset list for 30 s unless asked to refresh', async () => {
    const { endpoints } = await fresh();
    fetchMock.mockImplementation(async () => json(200, { items: [] }));
    await endpoints.stickerPresetApi.list();
    await endpoints.stickerPresetApi.list();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    await endpoints.stickerPresetApi.list(true);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    endpoints.stickerPresetApi.clearCache();
    await endpoints.stickerPresetApi.list();
    expect(fetchMock).toHaveBeenCalledTimes(3);
  });
});

describe('notices', () => {
  it('shows the first unseen notice; marks are per account', async () => {
    const { notices, scope } = await fresh();
    fetchMock.mockImplementation(async () => json(200, { notices: [{ id: 7, title: 'a', content: '' }, { id: 9, title: 'b', content: '' }] }));
    scope.switchAccountScope('1');
    let list = await notices.fetchNotices();
    expect(notices.firstUnseen(list)?.id).toBe(7);
    notices.markNoticeSeen(7);
    expect(notices.firstUnseen(list)?.id).toBe(9);
    scope.switchAccountScope('2');
    list = await notices.fetchNotices();
    expect(notices.firstUnseen(list)?.id).toBe(7);
  });

  it.each([
    [{ notices: 'nope' }],
    [{}],
  ])('an answer without a list (%j) gives none', async (answer) => {
    const { notices } = await fresh();
    fetchMock.mockResolvedValue(json(200, answer));
    expect(await notices.fetchNotices()).toEqual([]);
  });

  it('skips the elements of the list that are no notices and keeps the others', async () => {
    const { notices } = await fresh();
    const good = { id: 3, title: '维护通知', content: '今晚维护' };
    fetchMock.mockResolvedValue(
      json(200, {
        notices: [
          null,
          7,
          'text',
          [],
          {},
          { id: null, title: 'x', content: '' },
          { id: '', title: 'x', content: '' },
          { id: 4, title: { zh: 'x' }, content: '' },
          { id: 5, title: '', content: '' },
          good,
          { id: 'n6', content: '只有正文', linkUrl: 42, linkLabel: '查看' },
        ],
      }),
    );
    const list = await notices.fetchNotices();
    expect(list).toEqual([good, { id: 'n6', title: '', content: '只有正文', linkLabel: '查看' }]);
    // and the first one not seen is the first good one
    expect(notices.firstUnseen(list)).toEqual(good);
  });

  it('opens only https links, through the system', async () => {
    const { notices, calls } = await fresh({ 'plugin:shell|open': () => null });
    await notices.openExternalLink('http://x.example');
    await notices.openExternalLink('javascript:alert(1)');
    await notices.openExternalLink('HTTPS://x.example/a');
    expect(calls.filter((c) => c.cmd === 'plugin:shell|open').map((c) => c.args.path)).toEqual(['HTTPS://x.example/a']);
  });
});
