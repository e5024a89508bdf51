import { describe, expect, it, vi } from 'vitest';

vi.mock('../service/client', () => ({ getServerOrigin: () => 'https://svc.example', getToken: vi.fn(() => 'tok') }));

import {
  isMailFinished,
  localShortDate,
  noticeState,
  noticeTimeToScreen,
  noticeTimeToService,
  passwordChangeError,
  silentDate,
  trendColumns,
  userListQuery,
} from '../admin/admin';
import * as client from '../service/client';
import { diagnosticText, feedbackBody, sendFeedback, zhDate, zhDateTime } from '../settings/settings';

describe('user list query', () => {
  it.each([
    ['', ['1', '20', '']],
    ['demo', ['1', '20', 'demo']],
    ['  a b ', ['1', '20', '  a b ']],
  ])('search %j asks %j', (search, want) => expect(userListQuery(search)).toEqual(want));
});

describe('seven-day chart', () => {
  const now = new Date(2026, 11, 16, 10, 0, 0);
  it.each([
    ['a week of zeros draws no bars', [], [0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0]],
    ['numeric texts count, missing days are empty', [{ d: '2026-12-16', c: '4' }, { d: '2026-12-14', c: 2 }], [0, 0, 0, 0, 2, 0, 4], [0, 0, 0, 0, 40, 0, 80]],
    ['small counts keep 3 px', [{ d: '2026-12-10', c: 1 }, { d: '2026-12-11', c: 100 }], [1, 100, 0, 0, 0, 0, 0], [3, 80, 0, 0, 0, 0, 0]],
    ['days outside the week are ignored', [{ d: '2026-12-01', c: 9 }], [0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0]],
  ])('%s', (_n, trend, counts, heights) => {
    const cols = trendColumns(trend as any, now);
    expect(cols.map((c) => c.day)).toEqual(['2026-12-10', '2026-12-11', '2026-12-12', '2026-12-13', '2026-12-14', '2026-12-15', '2026-12-16']);
    expect(cols.map((c) => c.label)[0]).toBe('12-10');
    expect(cols.map((c) => c.count)).toEqual(counts);
    expect(cols.map((c) => c.height)).toEqual(heights);
  });
});

describe('dates', () => {
  it.each([
    [Date.UTC(2026, 0, 5, 12), '2026/1/5'],
    ['2026-01-05 12:00:00', '2026/1/5'],
    ['2026-01-05T12:00:00Z', '2026/1/5'],
    ['not a date', 'not a date'],
  ])('silent list %j shows %s', (v, want) => expect(silentDate(v)).toBe(want));

  it.each([
    ['', ''],
    ['2026-03-04T10:00:00', '2026/3/4'],
    [undefined, ''],
    ['garbage', ''],
  ])('joined %j shows %j', (v, want) => expect(localShortDate(v)).toBe(want));

  it('round-trips notice end times through UTC', () => {
    const local = '2026-12-20T08:00';
    const sent = noticeTimeToService(local);
    expect(sent).toBe(new Date(local).toISOString().slice(0, 19).replace('T', ' '));
    expect(noticeTimeToScreen(sent)).toBe('2026-12-20 08:00');
    expect(noticeTimeToService('')).toBe('');
    expect(noticeTimeToService('nonsense')).toBe('');
    expect(noticeTimeToScreen('')).toBe('');
    expect(noticeTimeToScreen(null)).toBe('');
    expect(noticeTimeToScreen(new Date(2026, 11, 20, 8, 0).toISOString())).toBe('2026-12-20 08:00');
  });

  it.each([
    [{ enabled: false, endsAt: '' }, '已下线'],
    [{ enabled: true, endsAt: '' }, '生效中'],
    [{ enabled: true, endsAt: '2026-12-16 09:00:00' }, '已过期'],
    [{ enabled: true, endsAt: '2026-12-17 09:00:00' }, '生效中'],
    [{ enabled: false, endsAt: '2026-12-01 09:00:00' }, '已下线'],
  ])('notice %j is %s', (n, want) => expect(noticeState(n, new Date(Date.UTC(2026, 11, 16, 10))).label).toBe(want));

  it.each([
    [{ sent: 3, failed: 0, total: 3 }, true],
    [{ sent: 2, failed: 1, total: 3 }, true],
    [{ sent: 1, failed: 0, total: 3 }, false],
    [{ sent: 0, failed: 0, total: 0 }, true],
  ])('mail record %j finished: %s', (r, want) => expect(isMailFinished(r)).toBe(want));

  it.each([
    ['', 'a', 'a', '请填写完整信息'],
    ['old', 'abc123', 'abc124', '两次输入的新密码不一致'],
    ['old', 'ab1', 'ab1', '密码长度需6-20位'],
    ['old', 'a'.repeat(21), 'a'.repeat(21), '密码长度需6-20位'],
    ['old', 'abcdef', 'abcdef', ''],
  ])('password %j -> %j / %j: %j', (o, n, c, want) => expect(passwordChangeError(o, n, c)).toBe(want));
});

describe('settings window logic', () => {
  const now = new Date(2026, 0, 5, 8, 3, 9);
  it('writes dates the zh-CN way', () => {
    expect(zhDateTime(now)).toBe('2026/1/5 08:03:09');
    expect(zhDate(undefined)).toBe('-');
    expect(zhDate('no date')).toBe('-');
    expect(zhDate('2026-02-03T04:05:06')).toBe('2026/2/3');
  });

  it('builds the feedback body and the diagnostic text', () => {
    const body = feedbackBody({ message: '  卡住了 ', contact: '', appVersion: '1.1.80', userAgent: 'UA', username: 'demo', role: 'free', now });
    expect(body).toEqual({
      message: '卡住了', contact: '', appVersion: '1.1.80', platform: 'UA',
      diagnostics: { version: '1.1.80', system: 'UA', account: 'demo', role: 'free', time: '2026/1/5 08:03:09' },
    });
    expect(diagnosticText({ version: '1.1.80', userAgent: 'UA', username: 'demo', roleLabel: '免费用户', now }).split('\n')).toEqual([
      '=== Brindlecove 诊断信息 ===', '版本：v1.1.80', '系统：UA', '账号：demo（免费用户）', '时间：2026/1/5 08:03:09',
      '日志目录：%LOCALAPPDATA%\\com.brindlecove.app\\logs', '（把这段信息和问题截图一起发客服，处理更快）',
    ]);
  });

  const answer = (status: number, body: unknown) =>
    (async () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status })) as unknown as typeof fetch;
  it.each([
    ['number', answer(200, { success: true, feedbackNo: 'FB1' }), 'FB1'],
    ['no number', answer(200, { success: true }), '已提交'],
    ['refused with a text', answer(400, { error: '反馈内容不能为空' }), new Error('反馈内容不能为空')],
    ['refused without one', answer(502, '<html>'), new Error('提交失败（502）')],
    ['network', (async () => { throw new TypeError('Load failed'); }) as unknown as typeof fetch, new Error('Load failed')],
  ])('%s', async (_n, f, want) => {
    const body = feedbackBody({ message: 'x', contact: '', appVersion: '1', userAgent: 'UA', username: 'u', role: 'free', now });
    if (want instanceof Error) await expect(sendFeedback(body, f)).rejects.toThrow(want.message);
    else await expect(sendFeedback(body, f)).resolves.toBe(want);
  });

  it('sends the token only when there is one', async () => {
    const seen: Array<Record<string, string>> = [];
    const f = (async (_u: string, init: RequestInit) => {
      seen.push(init.headers as Record<string, string>);
      return new Response('{}', { status: 200 });
    }) as unknown as typeof fetch;
    const body = feedbackBody({ message: 'x', contact: '', appVersion: '1', userAgent: 'UA', username: 'u', role: 'free', now });
    await sendFeedback(body, f);
    vi.mocked(client.getToken).mockReturnValueOnce(null);
    await sendFeedback(body, f);
    expect(seen[0].Authorization).toBe('Bearer tok');
    expect(seen[1].Authorization).toBeUndefined();
  });
});
