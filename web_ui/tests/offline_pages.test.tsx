// Pages that show what the service gives, with the service out of reach and then back: the
// failure with 重试 instead of empty lists and zeros, and the lists once 重试 reaches it.
import type { ComponentChildren } from 'preact';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { MailBroadcast } from '../admin/MailBroadcast';
import { NoticePublisher } from '../admin/NoticePublisher';
import { AdminDashboard } from '../admin/AdminDashboard';
import { CreatorCentrePage } from '../creator/CreatorCentrePage';
import { RecycleBinTab } from '../creator/RecycleBinTab';
import { ToastHost } from '../frame/toast';
import { breakerState, CONNECTION_FAILED_TEXT, resetBreaker } from '../service/client';
import { StickerBaseManager } from '../sticker/StickerBaseManager';

const admin = { id: '1', username: 'admin', email: 'a@x', role: 'admin' as const };
const work = (id: string) => ({ id, title: `作品${id}`, filePaths: [], collection_id: null });
// What the service answers once it is back, per path.
const ONLINE: Record<string, unknown> = {
  '/api/artworks/authored/me': { artworks: [work('1'), work('2')] },
  '/api/collections/mine': { collections: [{ id: 'c1', name: '集一' }] },
  '/api/artworks/deleted': { artworks: [work('9')] },
  '/api/sticker-bases': { items: [] },
  '/api/admin/stats': {
    users: { total: 460, today: 1, week: 2 },
    devices: { active24h: 3, active7d: 4, total: 5 },
    crashWeek: 0,
    activity: { users24h: 1, users7d: 1, users30d: 1, silent7d: 0, neverActivated: 0, dormant: 0, silentList: [] },
    userTrend: [],
  },
  '/api/admin/notices': { notices: [] },
  '/api/admin/mail/overview': { audience: { all: 7 }, history: [] },
};

let online = false;
let host: HTMLElement;
const q = (css: string) => host.querySelector(css) as HTMLElement | null;
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

beforeEach(() => {
  online = false;
  resetBreaker();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      if (!online) throw new TypeError('Failed to fetch');
      const path = new URL(url).pathname;
      const body = ONLINE[path] ?? {};
      return new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } });
    }),
  );
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  render(null, host);
  host.remove();
  vi.unstubAllGlobals();
});

async function mount(node: ComponentChildren) {
  await act(async () => render(<ToastHost>{node}</ToastHost>, host));
  await flush();
  await flush();
}

describe('pages that fetch, with the service out of reach', () => {
  it.each([
    ['创作者中心', () => <CreatorCentrePage user={admin} onBack={() => {}} onPublish={() => {}} />, /已发布作品 \(2\)/],
    ['回收站', () => <RecycleBinTab />, /已删除 1 个作品/],
    ['底图管理器', () => <StickerBaseManager />, /· 0 张/],
    ['管理后台', () => <AdminDashboard />, /累计注册用户460/],
    ['公告推送', () => <NoticePublisher />, /已发布公告（0）/],
    ['邮件群发', () => <MailBroadcast />, /发送给 7 位用户/],
  ])('%s says it cannot reach the service instead of a zero, and 重试 asks at once', async (_, page, online_text) => {
    await mount(page());
    const text = host.textContent ?? '';
    expect(q('[data-offline]')?.textContent).toContain(CONNECTION_FAILED_TEXT);
    // nothing counted or listed that the service did not give
    expect(text).not.toMatch(/\(0\)|（0）| 0 个| 0 张|已发布0|发送给 0|全部用户 \(0\)|回收站为空|暂无|还没有/);
    // the failure closed the breaker; a person's 重试 goes past it
    expect(breakerState().serverReachable).toBe(false);
    online = true;
    await act(async () => q('[data-offline] button')!.click());
    await flush();
    await flush();
    expect(q('[data-offline]')).toBeNull();
    expect(host.textContent).toMatch(online_text);
  });
});
