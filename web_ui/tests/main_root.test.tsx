// The main window root against stand-ins of the session store and the works client: answers
// that arrive after a sign-out or a new sign-in must not bring back the earlier user or lists.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

type Deferred<T> = { promise: Promise<T>; resolve: (v: T) => void; reject: (e: unknown) => void };
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((r, j) => {
    resolve = r;
    reject = j;
  });
  return { promise, resolve, reject };
}

const A = { id: 'a', username: 'alice', email: 'a@x', role: 'free' as const };
const B = { id: 'b', username: 'bob', email: 'b@x', role: 'free' as const };

const h = vi.hoisted(() => ({
  stored: null as any,
  refresh: [] as Deferred<any>[],
  works: [] as { user: string; d: Deferred<any[]>; partial?: (soFar: any[]) => void }[],
  announce: false,
  menuWrites: [] as { icons: number; user: string | null }[],
  signedIn: null as any,
  scopes: [] as (string | null)[],
  confirmed: true,
  restore: (_folder: string): Promise<any> => Promise.reject('not set'),
}));

vi.mock('../frame/services', () => ({
  loadSession: () => h.stored,
  saveSession: () => {},
  refreshUser: () => {
    const d = deferred<any>();
    h.refresh.push(d);
    return d.promise;
  },
  signOut: async () => {},
  switchAccountScope: (id: string | null) => {
    h.scopes.push(id);
    if (h.announce) window.dispatchEvent(new Event('qov-account-changed'));
  },
  reportDevice: async () => {},
  checkOsSupport: async () => ({ supported: true, level: 'warn', message: '' }),
  getServerOrigin: () => 'https://svc.test',
  getFileUrl: async (r: string) => r,
  thumbUrl: () => '',
  roleLabel: () => '免费用户',
  roleColor: () => '#64748b',
  getAppVersion: async () => '1.1.80',
  // the service answered the refresh with this record
  isRoleConfirmed: (u: any) => !!u && !!h.confirmed,
  CONNECTION_FAILED_TEXT: '无法连接服务器，请检查网络连接后重试',
}));

vi.mock('../frame/later', async (orig) => ({
  ...(await orig<typeof import('../frame/later')>()),
  searchArtworks: (_filter: unknown, partial?: (soFar: any[]) => void) => {
    const d = deferred<any[]>();
    h.works.push({ user: h.signedIn?.id ?? '?', d, partial });
    return d.promise;
  },
  artworkToIcon: (a: any) => a,
  restoreFolderIcon: (folder: string) => h.restore(folder),
  scheduleShellMenuConfigWrite: async (_all: unknown[], server: unknown[], user: any) => {
    h.menuWrites.push({ icons: server.length, user: user?.id ?? null });
  },
}));

vi.mock('../account/SignInScreen', () => ({
  SignInScreen: ({ onLogin }: { onLogin: (u: any) => void }) => (
    <button data-view="sign-in" onClick={() => onLogin(h.signedIn)}>
      sign in
    </button>
  ),
}));

import { MainWindowRoot, preloadMainViews } from '../page/MainWindowRoot';
import { ToastHost } from '../frame/toast';
import { RETRYING_TEXT } from '../frame/RetryNotice';
import { breakerState } from '../service/client';

let host: HTMLElement;
const q = (sel: string) => host.querySelector(sel) as HTMLElement | null;
const flush = () => act(async () => {});
const shownIcons = () => [...host.querySelectorAll('[data-icon-id]')].map((e) => (e as HTMLElement).dataset.iconId);
const signedInName = () => q('.sidebar-username')?.textContent ?? null;

async function mount() {
  await act(async () => {
    render(
      <ToastHost>
        <MainWindowRoot />
      </ToastHost>,
      host,
    );
  });
}
// Mounts with the stored user and lets the service confirm the account, as at most starts.
async function mountKnown() {
  await mount();
  await act(async () => h.refresh[0].resolve(h.stored));
}
async function click(sel: string) {
  await act(async () => q(sel)!.click());
}
async function signInAs(u: any) {
  h.signedIn = u;
  await click('[data-view="sign-in"]');
}

// The tool pages and dialogs are bundle parts of their own; here they are in before any drawing,
// as they are in the program shortly after its start.
beforeAll(() => preloadMainViews());

beforeEach(() => {
  h.stored = null;
  h.confirmed = true;
  h.refresh = [];
  h.works = [];
  h.signedIn = null;
  h.scopes = [];
  h.announce = false;
  h.menuWrites = [];
  localStorage.clear();
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  render(null, host);
  host.remove();
});

describe('main window root', () => {
  it.each([
    ['a stored user', A, 'alice', null],
    ['nobody stored', null, null, 'sign in'],
  ])('the first drawing, before any effect, is the window itself for %s', (_, stored, name, signIn) => {
    h.stored = stored;
    render(
      <ToastHost>
        <MainWindowRoot />
      </ToastHost>,
      host,
    ); // no act: what the first frame shows
    expect(signedInName()).toBe(name);
    expect(q('[data-view="sign-in"]')?.textContent ?? null).toBe(signIn);
    expect(h.scopes).toEqual(stored ? [null, stored.id] : [null]);
  });

  it('shows a stored user at once and switches to the user scope after the guest scope', async () => {
    h.stored = A;
    h.signedIn = A;
    await mount();
    expect(signedInName()).toBe('alice');
    expect(h.scopes).toEqual([null, 'a']);
    // the administrator's pages wait for the service; a free user never sees them
    expect([...host.querySelectorAll('button[data-page]')].map((e) => e.textContent)).toEqual(['全部图标']);
  });

  it('a refresh answered after a sign-out does not sign the user in again', async () => {
    h.stored = A;
    h.signedIn = A;
    await mount();
    await click('.sidebar-logout');
    expect(q('[data-view="sign-in"]')).not.toBeNull();
    await act(async () => h.refresh[0].resolve({ ...A, username: 'alice-fresh' }));
    expect(q('[data-view="sign-in"]')).not.toBeNull();
    expect(signedInName()).toBeNull();
  });

  it('a refresh answered after another user signed in keeps the new user', async () => {
    h.stored = A;
    h.signedIn = A;
    await mount();
    await click('.sidebar-logout');
    await signInAs(B);
    expect(signedInName()).toBe('bob');
    await act(async () => h.refresh[0].resolve(A));
    expect(signedInName()).toBe('bob');
  });

  it("a late refusal of the earlier user's token does not end the new user's session", async () => {
    h.stored = A;
    h.signedIn = A;
    await mount();
    await click('.sidebar-logout');
    await signInAs(B);
    // the refresh of the old token is refused: the event comes first, then the empty answer
    await act(async () => void window.dispatchEvent(new Event('session-expired')));
    await act(async () => h.refresh[0].resolve(null));
    expect(signedInName()).toBe('bob');
    expect(document.body.textContent).not.toContain('您的账号已在其他设备登录');
  });

  it('a session refused for the current start signs out with the notice', async () => {
    h.stored = A;
    h.signedIn = A;
    await mount();
    await act(async () => void window.dispatchEvent(new Event('session-expired')));
    expect(q('[data-view="sign-in"]')).not.toBeNull();
    expect(document.body.textContent).toContain('您的账号已在其他设备登录，本设备已自动退出。如非本人操作，请及时修改密码。');
  });

  it('loads the works once at start and draws the first page before the rest', async () => {
    h.stored = A;
    h.signedIn = A;
    h.announce = true; // the scope switch announces the account change, as the real one does
    await mountKnown();
    await flush();
    expect(h.works).toHaveLength(1);
    const icon = (id: string) => ({ id, name: id, shape: 'folder', customStyleName: '免费图标' });
    await act(async () => h.works[0].partial!([icon('1'), icon('2')]));
    expect(shownIcons()).toEqual(['1', '2']);
    // the new-work marks wait for the whole list
    expect(localStorage.getItem('qov_gallery_seen_artwork_ids')).toBeNull();
    // nor is the menu configuration written before the works are known (it would lose its icons)
    expect(h.menuWrites).toEqual([]);
    await act(async () => h.works[0].d.resolve([icon('1'), icon('2'), icon('3')]));
    await flush();
    expect(shownIcons()).toEqual(['1', '2', '3']);
    expect(JSON.parse(localStorage.getItem('qov_gallery_seen_artwork_ids')!)).toEqual(['1', '2', '3']);
    expect(h.menuWrites).toEqual([{ icons: 3, user: 'a' }]);
    expect(h.works).toHaveLength(1);
  });

  it('takes no marks and writes no menu from a first page whose effects run after the whole list came', async () => {
    h.stored = A;
    h.signedIn = A;
    await mountKnown();
    await flush();
    const icon = (id: string) => ({ id, name: id, shape: 'folder', customStyleName: '免费图标' });
    // Outside act, as in the web view: the first page is drawn at once, its effects wait for the
    // next frame, and the last page answers before that frame.
    h.works[0].partial!([icon('1'), icon('2')]);
    await Promise.resolve();
    expect(shownIcons()).toEqual(['1', '2']);
    h.works[0].d.resolve([icon('1'), icon('2'), icon('3')]);
    await flush();
    expect(shownIcons()).toEqual(['1', '2', '3']);
    expect(JSON.parse(localStorage.getItem('qov_gallery_seen_artwork_ids')!)).toEqual(['1', '2', '3']);
    expect(q('.sidebar-badge')).toBeNull();
    expect(h.menuWrites.filter((m) => m.icons > 0)).toEqual([{ icons: 3, user: 'a' }]);
  });

  it('a failed request that replaced one still at its first page puts back no partial list', async () => {
    h.stored = A;
    h.signedIn = A;
    await mountKnown();
    await flush();
    expect(h.works).toHaveLength(1);
    const icon = (id: string) => ({ id, name: id, shape: 'folder', customStyleName: '免费图标' });
    await act(async () => h.works[0].partial!([icon('1'), icon('2')]));
    // an account change outside a sign-in asks for the works again; that request fails
    await act(async () => void window.dispatchEvent(new Event('qov-account-changed')));
    expect(h.works).toHaveLength(2);
    await act(async () => h.works[1].d.reject(new Error('timed out')));
    await flush();
    // the first page was never the whole list: no marks from it, no menu with its two icons
    expect(localStorage.getItem('qov_gallery_seen_artwork_ids')).toBeNull();
    expect(h.menuWrites.filter((m) => m.icons > 0)).toEqual([]);
    expect(shownIcons()).toEqual([]);
    // the next whole list is the first one the marks see
    await act(async () => void window.dispatchEvent(new Event('qov-account-changed')));
    await act(async () => h.works.at(-1)!.d.resolve([icon('1'), icon('2'), icon('3')]));
    await flush();
    expect(JSON.parse(localStorage.getItem('qov_gallery_seen_artwork_ids')!)).toEqual(['1', '2', '3']);
    expect(shownIcons()).toEqual(['1', '2', '3']);
    // a later failure keeps that whole list
    await act(async () => void window.dispatchEvent(new Event('qov-account-changed')));
    await act(async () => h.works.at(-1)!.partial!([icon('9')]));
    await act(async () => h.works.at(-1)!.d.reject(new Error('timed out')));
    await flush();
    expect(shownIcons()).toEqual(['1', '2', '3']);
  });

  it("never shows the previous user's works after a switch of users", async () => {
    h.stored = A;
    h.signedIn = A;
    await mount();
    const aWorks = h.works.filter((w) => w.user === 'a');
    expect(aWorks.length).toBeGreaterThan(0);
    await click('.sidebar-logout');
    await signInAs(B);
    const bWorks = h.works.filter((w) => w.user === 'b');
    expect(bWorks.length).toBeGreaterThan(0);
    await act(async () => bWorks.at(-1)!.d.resolve([{ id: 'b1', name: 'Bob icon', shape: 'folder', customStyleName: '免费图标' }]));
    await act(async () => aWorks.forEach((w) => w.d.resolve([{ id: 'a1', name: 'Alice icon', shape: 'folder', customStyleName: '免费图标' }])));
    await flush();
    expect(shownIcons()).toEqual(['b1']);
  });

  it('refuses the administration pages to a user whose role is not confirmed', async () => {
    h.stored = { ...A, role: 'admin' };
    h.signedIn = h.stored;
    await mount();
    // the role is not confirmed until the refresh answers: no admin entries, no admin tools
    expect(host.querySelectorAll('button[data-page]')).toHaveLength(1);
    expect(q('[data-tool="ico"]')).toBeNull();
    await act(async () => h.refresh[0].resolve(h.stored));
    expect(host.querySelectorAll('button[data-page]')).toHaveLength(3);
    expect(q('[data-tool="ico"]')).not.toBeNull();
  });

  it('keeps the administration pages refused when the refresh could not reach the service', async () => {
    h.stored = { ...A, role: 'admin' };
    h.signedIn = h.stored;
    h.confirmed = false; // the stored record came back unconfirmed
    await mount();
    await act(async () => h.refresh[0].resolve(h.stored));
    expect(q('.sidebar-username')?.textContent).toBe('alice');
    expect(host.querySelectorAll('button[data-page]')).toHaveLength(1);
    expect(q('[data-tool="ico"]')).toBeNull();
  });

  it('tool openers keep at most one tool page and the gallery entry resets the filters', async () => {
    h.stored = A;
    h.signedIn = A;
    await mountKnown();
    await click('[data-tool="sticker"]');
    expect(q('[data-view="folder-sticker"]')).not.toBeNull();
    await click('[data-tool="vault"]');
    expect(q('[data-view="folder-sticker"]')).toBeNull();
    expect(q('[data-view="vault-settings"]')).not.toBeNull();
    expect(q('[data-tool="vault"]')!.classList.contains('is-active')).toBe(true);
    await click('[data-tool="vault"]'); // no toggling
    expect(q('[data-view="vault-settings"]')).not.toBeNull();
    await click('button[data-page="studio"]');
    expect(q('[data-view="gallery"]')).not.toBeNull();
    await click('[data-favorites]');
    const input = q('.topbar-search-input') as HTMLInputElement;
    await act(async () => {
      input.value = 'abc';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(q('button[data-page="studio"]')!.classList.contains('is-active')).toBe(false);
    await click('button[data-page="studio"]');
    expect((q('.topbar-search-input') as HTMLInputElement).value).toBe('');
    expect(q('[data-favorites]')!.classList.contains('is-active')).toBe(false);
    expect(q('button[data-page="studio"]')!.classList.contains('is-active')).toBe(true);
  });
});

describe('while the account and its works are on their way', () => {
  const icon = (id: string) => ({ id, name: id, shape: 'folder', customStyleName: '免费图标' });
  const tools = () => [...host.querySelectorAll('[data-tool]')].map((e) => (e as HTMLElement).dataset.tool);
  const gallery = () => ({
    loading: q('[data-empty="loading"]') !== null,
    notFound: (q('[data-view="gallery"]')?.textContent ?? '').includes('没有找到匹配的图标'),
    cards: shownIcons(),
  });

  it('a stored administrator sees the loading state, then the gallery and the tools', async () => {
    h.stored = { ...A, role: 'admin' };
    h.signedIn = h.stored;
    await mount();
    await flush();
    // neither the free user's tool bar nor "nothing found" while nothing is known
    expect([tools(), gallery()]).toEqual([[], { loading: true, notFound: false, cards: [] }]);
    await act(async () => h.refresh[0].resolve(h.stored));
    // the role is known, the list is not
    expect([tools(), gallery()]).toEqual([['sticker', 'ico', 'cutout', 'cursor', 'vault'], { loading: true, notFound: false, cards: [] }]);
    await act(async () => h.works[0].partial!([icon('1')]));
    expect(gallery()).toEqual({ loading: false, notFound: false, cards: ['1'] });
  });

  it('a first page in before the account still waits for the account', async () => {
    h.stored = A;
    h.signedIn = A;
    await mount();
    await flush();
    await act(async () => h.works[0].d.resolve([icon('1')]));
    expect(gallery()).toEqual({ loading: true, notFound: false, cards: [] });
    await act(async () => h.refresh[0].resolve(A));
    expect(gallery()).toEqual({ loading: false, notFound: false, cards: ['1'] });
  });

  it.each([
    ['an empty list', (w: any) => w.d.resolve([]), { loading: false, notFound: true, cards: [] }, null],
    // a failure is no answer of "nothing": it says why, with 重试
    ['a failed request', (w: any) => w.d.reject(new Error('timed out')), { loading: false, notFound: false, cards: [] }, 'timed out重试'],
  ])('after a sign-in the gallery loads until the works answer, then shows what %s gave', async (_, answer, after, notice) => {
    h.signedIn = A;
    await mount();
    await click('[data-view="sign-in"]');
    // the very drawing that shows the signed-in window, before any effect has asked for works
    expect([tools(), gallery()]).toEqual([['sticker', 'vault'], { loading: true, notFound: false, cards: [] }]);
    await flush();
    await act(async () => answer(h.works.at(-1)));
    await flush();
    expect([gallery(), q('[data-empty="offline"]')?.textContent ?? null]).toEqual([after, notice]);
  });

  it('says when the service is out of reach instead of nothing found, and fetches again on 重试', async () => {
    h.stored = A;
    h.signedIn = A;
    await mountKnown();
    await act(async () => h.works[0].d.reject(new Error('无法连接服务器，请检查网络连接后重试')));
    await flush();
    expect(gallery()).toEqual({ loading: false, notFound: false, cards: [] });
    expect(q('[data-empty="offline"]')?.textContent).toContain('无法连接服务器，请检查网络连接后重试');
    const asked = h.works.length;
    await click('[data-action="gallery-retry"]');
    await flush();
    expect(h.works.length).toBe(asked + 1);
    await act(async () => h.works.at(-1)!.d.resolve([icon('1')]));
    await flush();
    expect([gallery(), q('[data-offline]'), q('[data-empty="offline"]')]).toEqual([{ loading: false, notFound: false, cards: ['1'] }, null, null]);
  });

  it('重试 asks at once past the breaker, says it is trying, and brings an administrator started offline the tools', async () => {
    h.stored = { ...A, role: 'admin' };
    h.signedIn = h.stored;
    h.confirmed = false; // the service could not confirm the stored record at start
    await mount();
    await act(async () => h.refresh[0].resolve(h.stored));
    await act(async () => h.works[0].d.reject(new Error('无法连接服务器，请检查网络连接后重试')));
    await flush();
    expect([tools(), q('[data-root="main"]')!.dataset.admin]).toEqual([['sticker', 'vault'], 'false']);
    // the failed calls closed the breaker for its window
    const breaker = breakerState() as { serverReachable: boolean | undefined; lastConnectionFailureAt: number };
    Object.assign(breaker, { serverReachable: false, lastConnectionFailureAt: Date.now() });
    await click('[data-action="gallery-retry"]');
    expect(breakerState().serverReachable).toBeUndefined();
    expect([q('[data-offline]')?.dataset.retrying, q('[data-offline]')?.textContent]).toEqual(['true', `${RETRYING_TEXT}重试中…`]);
    expect([h.works.length, h.refresh.length]).toEqual([2, 2]);
    // the service is back: the account is confirmed now, and its tools follow
    h.confirmed = true;
    await act(async () => h.refresh[1].resolve(h.stored));
    await act(async () => h.works[1].d.resolve([icon('1')]));
    await flush();
    expect([tools(), q('[data-root="main"]')!.dataset.admin, q('[data-offline]')]).toEqual([
      ['sticker', 'ico', 'cutout', 'cursor', 'vault'],
      'true',
      null,
    ]);
  });

  it('a gallery answer after an unconfirmed start asks for the account again', async () => {
    h.stored = { ...A, role: 'admin' };
    h.signedIn = h.stored;
    h.confirmed = false;
    await mount();
    await act(async () => h.refresh[0].resolve(h.stored));
    h.confirmed = true;
    await act(async () => h.works[0].d.resolve([icon('1')]));
    expect(h.refresh.length).toBe(2);
    await act(async () => h.refresh[1].resolve(h.stored));
    expect(q('[data-root="main"]')!.dataset.admin).toBe('true');
  });

  it('a sign-in as the same user after a sign-out loads its works anew', async () => {
    h.stored = A;
    h.signedIn = A;
    await mountKnown();
    await act(async () => h.works[0].d.resolve([icon('1')]));
    await click('.sidebar-logout');
    await signInAs(A);
    expect(gallery()).toEqual({ loading: true, notFound: false, cards: [] });
  });
});

describe('sidebar marks and the page shown', () => {
  const marked = () => ({
    all: q('button[data-page="studio"]')!.classList.contains('is-active'),
    favourites: q('[data-favorites]')!.classList.contains('is-active'),
    page: q('[data-view="vault-settings"]') ? 'vault' : q('[data-view="gallery"]') ? 'gallery' : '?',
  });

  it('the favourites entry is marked only over the gallery and opens it from a tool page', async () => {
    h.stored = A;
    h.signedIn = A;
    await mountKnown();
    await click('[data-favorites]');
    expect(marked()).toEqual({ all: false, favourites: true, page: 'gallery' });
    await click('[data-tool="vault"]');
    expect(marked()).toEqual({ all: true, favourites: false, page: 'vault' });
    await click('[data-favorites]');
    expect(marked()).toEqual({ all: false, favourites: true, page: 'gallery' });
  });

  it('after a sign-out on the vault page and a sign-in as another user, the marks follow the page', async () => {
    h.stored = { ...A, role: 'admin' };
    h.signedIn = h.stored;
    await mountKnown();
    await click('[data-favorites]');
    await click('[data-tool="vault"]');
    await click('.sidebar-logout');
    await signInAs(B);
    // the vault page stays open over the sign-in; the favourites filter is kept but not shown
    expect(marked()).toEqual({ all: true, favourites: false, page: 'vault' });
    await click('[data-favorites]');
    expect(marked()).toEqual({ all: false, favourites: true, page: 'gallery' });
  });

  it('a tag chip opens the gallery filtered by it from a tool page', async () => {
    h.stored = A;
    h.signedIn = A;
    localStorage.setItem('qov_custom_tags', JSON.stringify(['蓝色']));
    await mountKnown();
    await click('.sidebar-tag');
    expect(q('.sidebar-tag')!.classList.contains('is-active')).toBe(true);
    await click('[data-tool="vault"]');
    expect(q('.sidebar-tag')!.classList.contains('is-active')).toBe(false);
    // over the tool page the chip applies its tag rather than clearing it
    await click('.sidebar-tag');
    expect([marked().page, q('.sidebar-tag')!.classList.contains('is-active')]).toEqual(['gallery', true]);
  });
});

describe('requests from the program', () => {
  // The shell's bridge as far as events go: the page's listeners by event name.
  let handlers: Map<string, (msg: unknown) => void>;
  beforeEach(() => {
    handlers = new Map();
    const callbacks = new Map<number, (msg: unknown) => void>();
    (window as any).__BC_IPC__ = {
      label: 'main',
      invoke: async (cmd: string, args: any) => {
        if (cmd === 'plugin:event|listen') handlers.set(args.event, callbacks.get(args.handler)!);
        else if (cmd !== 'plugin:event|unlisten') throw `unknown command ${cmd}`;
      },
      transformCallback: (fn: (msg: unknown) => void) => {
        callbacks.set(callbacks.size + 1, fn);
        return callbacks.size;
      },
      unregisterCallback: () => {},
    };
  });
  afterEach(() => {
    delete (window as any).__BC_IPC__;
  });

  it("a close that only hid the window drops the cursor workshop's cards, as an end of the program does", async () => {
    h.stored = { ...A, role: 'admin' };
    h.signedIn = h.stored;
    await mount();
    await act(async () => h.refresh[0].resolve(h.stored));
    await flush();
    const closed = () => act(async () => handlers.get('main-window-closed')!({ event: 'main-window-closed', id: 1, payload: null }));
    await click('[data-tool="cursor"]');
    expect(q('[data-view="cursor-workshop"]')).not.toBeNull();
    await closed();
    expect([q('[data-view="cursor-workshop"]'), q('[data-view="gallery"]') !== null]).toEqual([null, true]);
    // the other tool pages keep their work in drafts or have none: they stay
    await click('[data-tool="vault"]');
    await closed();
    expect(q('[data-view="vault-settings"]')).not.toBeNull();
  });

  it.each([
    ['an accepted request', () => Promise.resolve({ success: true, message: '已恢复默认图标' }), '已恢复默认图标', 'success'],
    [
      'an answer without success',
      () => Promise.resolve({ success: false, message: '恢复失败：重写 desktop.ini 失败: 拒绝访问。' }),
      '恢复失败：重写 desktop.ini 失败: 拒绝访问。',
      'error',
    ],
    ['an answer without success or text', () => Promise.resolve({ success: false, message: '' }), '恢复失败: 未知错误', 'error'],
    ['a refused folder', () => Promise.reject('指定的路径不是文件夹'), '恢复失败: 指定的路径不是文件夹', 'error'],
  ])('%s shows what the program answered', async (_name, answer, text, type) => {
    const asked: string[] = [];
    h.restore = (folder) => (asked.push(folder), answer());
    h.stored = A;
    h.signedIn = A;
    await mount();
    await flush();
    await act(async () => handlers.get('restore-folder-icon')!({ event: 'restore-folder-icon', id: 1, payload: 'D:\\Work' }));
    await flush();
    expect(asked).toEqual(['D:\\Work']);
    const toasts = [...document.querySelectorAll('.toast')].map((t) => [t.querySelector('.toast-message')?.textContent, (t as HTMLElement).dataset.toastType]);
    expect(toasts).toEqual([[text, type]]);
  });
});
