// Vault readout maths, form rules, failure texts and the vault window's steps.
import { recoveredNoticeKind } from '../vault/recovered';
import { describe, expect, it, vi } from 'vitest';
import { computeReadout, nextSample, sizeText, type VaultProgress } from '../vault/progress';
import { encryptInputError, lockFormState, maskQuotedSecrets, panelFailureText, requestName, vaultFailureText } from '../vault/rules';
import { VaultWindowController, type VaultWindowDeps, type VaultWindowState } from '../vault/windowState';

const GIB = 1024 ** 3;
const prog = (done: number, total: number, kind = 'encrypt'): VaultProgress => ({ done, total, kind, phase: '正在加密文件' });

describe('progress readout', () => {
  it.each([
    [1610612736, '1.5 GB'],
    [1073741823, '1024 MB'],
    [1024 * 1024, '1 MB'],
    [1024 * 1024 - 1, '1024 KB'],
    [512 * 1024, '512 KB'],
    [3000, '3 KB'],
    [1, '1 KB'],
    [0, '0 KB'],
    [GIB, '1.0 GB'],
  ])('size text of %d is %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    // sample done, later done, total, seconds between, percent label, remaining
    [1 * GIB, 3 * GIB, 10 * GIB, 10, '30%', '预计还需约 35 秒'],
    [1 * GIB, 3 * GIB, 40 * GIB, 10, '8%', '预计还需约 4 分钟'],
    [1 * GIB, 1 * GIB, 10 * GIB, 10, '10%', ''],
    [1 * GIB, 12 * GIB, 10 * GIB, 10, '100%', '预计还需约 0 秒'],
  ])('sample %d then %d of %d after %ds', (d0, d1, total, secs, label, remaining) => {
    const sample = nextSample(null, true, prog(d0, total), 1000);
    const first = computeReadout(prog(d0, total), sample, 1000);
    expect(first.remaining).toBe('');
    const r = computeReadout(prog(d1, total), nextSample(sample, true, prog(d1, total), 1000 + secs * 1000), 1000 + secs * 1000);
    expect(r.percentLabel).toBe(label);
    expect(r.remaining).toBe(remaining);
  });

  it('counts while the total is unknown, caps done at total and takes a new sample per job', () => {
    const counting = computeReadout(prog(0, 0), null, 0);
    expect([counting.percentLabel, counting.barWidth, counting.remaining]).toEqual(['计算中', 3, '']);
    const over = computeReadout(prog(5 * GIB, 2 * GIB), null, 0);
    expect([over.percent, over.shownDone, over.total]).toEqual([100, 2 * GIB, 2 * GIB]);
    expect(nextSample(null, true, prog(0, 100), 5)).toBeNull();
    expect(nextSample(null, true, prog(10, 0), 5)).toBeNull();
    const s = nextSample(null, true, prog(10, 100), 5);
    expect(nextSample(s, true, prog(50, 100), 9)).toBe(s);
    expect(nextSample(s, false, prog(50, 100), 9)).toBeNull();
    expect(nextSample(null, true, prog(60, 100), 12)).toEqual({ time: 12, done: 60 });
  });
});

describe('lock form rules', () => {
  it.each([
    // password, confirm, useUnified, busy -> canStart, problem, hint
    ['1234567', '1234567', false, false, false, '密码至少 8 位', ''],
    ['12345678', '', false, false, false, '', '请再输入一次密码以确认，避免输错后解不开'],
    ['12345678', '1234567x', false, false, false, '两次密码不一致', ''],
    ['123', '12', false, false, false, '两次密码不一致', ''],
    ['12345678', '12345678', false, false, true, '', ''],
    ['12345678', '12345678', false, true, false, '', ''],
    ['', '', true, false, true, '', ''],
    ['', '', true, true, false, '', ''],
  ])('%j / %j unified=%s busy=%s', (pw, c, u, busy, canStart, problem, hint) => {
    const f = lockFormState(pw, c, u, busy);
    expect([f.canStart, f.problem, f.confirmHint]).toEqual([canStart, problem, hint]);
  });

  it.each([
    ['1234567', '1234567', false, '密码至少 8 位'],
    ['12345678', '12345679', false, '两次输入的密码不一致'],
    ['12345678', '12345678', false, ''],
    ['', '', true, ''],
  ])('root check of %j / %j', (pw, c, u, err) => expect(encryptInputError(pw, c, u)).toBe(err));

  it.each([
    ['open', 'D:\\Work\\Plans.zqlock', 'Plans'],
    ['open', 'D:\\Work\\Plans.ZQLOCK', 'Plans'],
    ['encrypt', 'D:\\Work\\Plans\\', 'Plans'],
    ['encrypt', '/', '加密文件夹'],
    ['open', 'C:/a/b.zqlock/', 'b'],
  ] as const)('%s request for %s shows %s', (kind, path, name) => expect(requestName(kind, path)).toBe(name));

  it.each([
    ['密码错误', 'fb', [], '密码错误'],
    ['  ', 'fb', [], 'fb'],
    [{ message: '磁盘已满' }, 'fb', [], '磁盘已满'],
    [new Error(''), 'fb', [], 'fb'],
    [null, 'fb', [], 'fb'],
    ['invalid args `password`: s3cretPW!', 'fb', ['s3cretPW!'], 'invalid args `password`: ***'],
    // a password that is also a word of the program's own text leaves that text alone
    ['密码错误', 'fb', ['错误'], '密码错误'],
    [{ message: '解密失败：数据损坏或密钥错误' }, 'fb', ['错误'], '解密失败：数据损坏或密钥错误'],
  ] as const)('failure text of %j', (reason, fb, secrets, text) => expect(vaultFailureText(reason, fb, secrets)).toBe(text));

  it.each([
    // quoted by the program: masked
    ['invalid type: string "错误", expected a string', ['错误'], 'invalid type: string "***", expected a string'],
    ['密码「hunter22x」不符合要求', ['hunter22x'], '密码「***」不符合要求'],
    ["rejected 'pa ss'", ['pa ss'], "rejected '***'"],
    ['统一密码错误：错误，还可尝试 2 次', ['错误'], '统一密码错误：***，还可尝试 2 次'],
    ['密码最多 15 位: 1234567890123456（已截断）', ['1234567890123456'], '密码最多 15 位: ***（已截断）'],
    ['hunter22x', ['hunter22x'], '***'],
    // the same letters inside the program's own words or another value: kept
    ['密码错误次数过多，请 30 秒后重试', ['错误'], '密码错误次数过多，请 30 秒后重试'],
    ['文件 "hunter22x.txt" 已存在', ['hunter22x'], '文件 "hunter22x.txt" 已存在'],
    ['密码: 12345678abc', ['12345678'], '密码: 12345678abc'],
    // password and confirmation: the longer first, so the shorter never cuts into it
    ['密码: abcd1234 / 确认: abcd', ['abcd', 'abcd1234'], '密码: *** / 确认: ***'],
    ['', ['x'], ''],
    ['密码: x', [''], '密码: x'],
  ] as const)('masks %j only where it quotes the input', (text, secrets, masked) => {
    expect(maskQuotedSecrets(text, secrets)).toBe(masked);
    expect(panelFailureText(text, 'fb', secrets)).toBe(masked);
  });
});

type Call = { cmd: string; args?: Record<string, unknown> };
function harness(answers: Record<string, Array<(args?: Record<string, unknown>) => unknown>>) {
  const calls: Call[] = [];
  const events: string[] = [];
  let state!: VaultWindowState;
  const deps: VaultWindowDeps = {
    invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const queue = answers[cmd];
      const next = queue && queue.length > 1 ? queue.shift()! : queue?.[0];
      if (!next) throw new Error(`unexpected ${cmd}`);
      return (await next(args)) as T;
    },
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    showWindow: async () => void events.push('show'),
    hideWindow: async () => void events.push('hide'),
    jobEnded: () => void events.push('ended'),
  };
  const ctl = new VaultWindowController(deps, (s) => (state = s));
  return { ctl, calls, events, get state() { return state; } };
}
const reject = (text: unknown) => () => Promise.reject(text);

describe('vault window steps', () => {
  it('takes an open request, names it from the lock file, then from the program, and shows', async () => {
    let answerInfo!: (v: unknown) => void;
    const h = harness({
      vault_take_pending: [() => ({ kind: 'open', path: 'D:\\Work\\Plans.zqlock' }), () => null],
      vault_settings_get: [() => ({ unifiedReady: 1 })],
      vault_open_info: [() => new Promise((r) => (answerInfo = r))],
    });
    const taking = h.ctl.take();
    await vi.waitFor(() => expect(answerInfo).toBeDefined());
    expect([h.state.name, h.state.exists, h.state.unifiedReady, h.state.generation]).toEqual(['Plans', true, false, 1]);
    answerInfo({ name: '计划', exists: true });
    await taking;
    expect([h.state.name, h.state.exists]).toEqual(['计划', true]);
    expect(h.events).toEqual(['show']);
    await h.ctl.take(); // the emptied slot answers null: nothing changes
    expect([h.state.generation, h.events.length]).toEqual([1, 1]);
  });

  it('marks a missing container, and a failing first take shows nothing', async () => {
    const h = harness({
      vault_take_pending: [() => ({ kind: 'open', path: 'C:\\x.zqlock' })],
      vault_settings_get: [reject('x')],
      vault_open_info: [reject('外壳缺少 id')],
    });
    await h.ctl.take();
    expect([h.state.exists, h.state.error, h.state.unifiedReady]).toEqual([false, '外壳缺少 id', false]);
    const g = harness({ vault_take_pending: [reject('')] });
    await g.ctl.take();
    expect(g.state.error).toBe('初始化失败');
    expect(g.events).toEqual([]);
  });

  it('unlocks: a wrong password keeps the dialog, the right one hides and clears', async () => {
    const h = harness({
      vault_take_pending: [() => ({ kind: 'open', path: 'C:\\P.zqlock' })],
      vault_settings_get: [() => ({ unifiedReady: false })],
      vault_open_info: [() => ({ name: 'P', exists: true })],
      vault_unlock: [reject('密码错误'), reject('密码错误次数过多，请 30 秒后重试'), () => ({ success: true, path: 'C:\\P' })],
    });
    await h.ctl.take();
    await h.ctl.unlock('wrongpass');
    expect([h.state.error, h.state.busy, h.state.request?.kind]).toEqual(['密码错误', false, 'open']);
    await h.ctl.unlock('wrongpass');
    expect(h.state.error).toBe('密码错误次数过多，请 30 秒后重试');
    await h.ctl.unlock('rightpass');
    expect([h.state.request, h.state.busy]).toEqual([null, false]);
    expect(h.events).toEqual(['show', 'ended', 'ended', 'ended', 'hide']);
    expect(h.calls.filter((c) => c.cmd === 'vault_unlock').map((c) => c.args)).toEqual([
      { shellPath: 'C:\\P.zqlock', password: 'wrongpass' },
      { shellPath: 'C:\\P.zqlock', password: 'wrongpass' },
      { shellPath: 'C:\\P.zqlock', password: 'rightpass' },
    ]);
    // "解锁并打开" opens the restored folder, after the dialog is gone; only then.
    expect(h.calls.filter((c) => c.cmd === 'reveal_path').map((c) => c.args)).toEqual([{ path: 'C:\\P' }]);
    expect(JSON.stringify(h.state)).not.toContain('pass');
  });

  it('an unlock that restored the folder but left something undone keeps the window to say so', async () => {
    const warning = '文件夹已还原到 C:\\P，但未能清理加密容器 D:\\Lib\\ab。下次启动时会自动完成清理';
    const h = harness({
      vault_take_pending: [() => ({ kind: 'open', path: 'C:\\P.zqlock' })],
      vault_settings_get: [() => ({ unifiedReady: false })],
      vault_open_info: [() => ({ name: 'P', exists: true })],
      vault_unlock: [() => ({ success: true, path: 'C:\\P', warning })],
    });
    await h.ctl.take();
    await h.ctl.unlock('rightpass');
    // Told as done, with the note: no error, and no second unlock of a folder that is back.
    expect([h.state.notice, h.state.error, h.state.busy]).toEqual([warning, '', false]);
    await h.ctl.unlock('rightpass');
    expect(h.calls.filter((c) => c.cmd === 'vault_unlock')).toHaveLength(1);
    expect(h.events).not.toContain('hide');
    expect(h.calls.filter((c) => c.cmd === 'reveal_path').map((c) => c.args)).toEqual([{ path: 'C:\\P' }]);
  });

  it.each([
    // refusals in a row, then success? -> encrypt calls, error, times of the calls
    [1, true, 2, '', [0, 900]],
    [2, true, 3, '', [0, 900, 2700]],
    [3, false, 3, '已有加密或解锁任务正在进行，请等它完成（已自动重试仍被占用，请结束后台的 brindlecove.exe 进程后重试）', [0, 900, 2700]],
  ])('retries a busy refusal %d time(s) on the clock', async (refusals, succeeds, calls, error, times) => {
    vi.useFakeTimers();
    try {
      let n = 0;
      const at: number[] = [];
      const start = Date.now();
      const h = harness({
        vault_take_pending: [() => ({ kind: 'encrypt', path: 'C:\\Docs' })],
        vault_settings_get: [() => ({ unifiedReady: false })],
        vault_encrypt: [
          () => {
            at.push(Date.now() - start);
            if (n++ < refusals || !succeeds) return Promise.reject('已有加密或解锁任务正在进行，请等它完成');
            return { success: true, recoveryCode: 'AAAAA-BBBBB-CCCCC-DDDDD-E' };
          },
        ],
      });
      await h.ctl.take();
      const run = h.ctl.encrypt('12345678', '12345678', false);
      await vi.advanceTimersByTimeAsync(899);
      expect(at).toEqual([0]);
      expect(h.state.busy).toBe(true);
      await vi.advanceTimersByTimeAsync(5000);
      await run;
      expect(at).toEqual(times);
      expect(n).toBe(calls);
      expect(h.state.busy).toBe(false);
      expect(h.state.error).toBe(error);
      expect(h.state.result !== null).toBe(succeeds);
    } finally {
      vi.useRealTimers();
    }
  });

  it('checks the typed password before calling, and never echoes it in an error', async () => {
    const h = harness({
      vault_take_pending: [() => ({ kind: 'encrypt', path: 'C:\\Docs' })],
      vault_settings_get: [() => ({})],
      vault_encrypt: [reject('密码最多 15 位: 1234567890123456')],
    });
    await h.ctl.take();
    await h.ctl.encrypt('1234567', '1234567', false);
    expect(h.state.error).toBe('密码至少 8 位');
    expect(h.calls.some((c) => c.cmd === 'vault_encrypt')).toBe(false);
    await h.ctl.encrypt('1234567890123456', '1234567890123456', false);
    expect(h.state.error).toBe('密码最多 15 位: ***');
  });

  it('drops answers that belong to an older request', async () => {
    let finishOld!: (v: unknown) => void;
    const h = harness({
      vault_take_pending: [() => ({ kind: 'encrypt', path: 'C:\\A' }), () => ({ kind: 'encrypt', path: 'C:\\B' })],
      vault_settings_get: [() => ({})],
      vault_encrypt: [() => new Promise((r) => (finishOld = r))],
    });
    await h.ctl.take();
    const old = h.ctl.encrypt('12345678', '12345678', false);
    await vi.waitFor(() => expect(finishOld).toBeDefined());
    await h.ctl.take();
    expect([h.state.request?.path, h.state.generation, h.state.busy]).toEqual(['C:\\B', 2, false]);
    finishOld({ success: true, recoveryCode: 'A-code' });
    await old;
    expect([h.state.result, h.state.busy]).toEqual([null, false]);
    // Its end still tells the main window, whose list it changed.
    expect(h.events.filter((e) => e === 'ended').length).toBe(1);
  });

  it('routes progress and closes', async () => {
    const h = harness({
      vault_take_pending: [() => ({ kind: 'encrypt', path: 'C:\\A' })],
      vault_settings_get: [() => ({})],
    });
    await h.ctl.take();
    h.ctl.progressEvent({ done: 5, total: 10, kind: 'open', phase: 'x' });
    expect(h.state.progress).toEqual({ done: 5, total: 10, kind: 'open', phase: 'x' });
    await h.ctl.close();
    expect([h.state.request, h.state.progress, h.events]).toEqual([null, null, ['show', 'hide']]);
  });
});

describe('opening without password', () => {
  const INDEPENDENT = '这是独立密码文件夹，需要手动输入它自己的密码';
  it.each([
    // settings, saved-open answers -> window events, request left, error shown, saved-open calls
    [{ unifiedReady: true, openWithoutPassword: true }, 'ok', ['show', 'ended', 'hide'], false, '', 1],
    [{ unifiedReady: true, openWithoutPassword: true }, 'refused', ['show', 'ended'], true, INDEPENDENT, 1],
    [{ unifiedReady: false, openWithoutPassword: true }, 'ok', ['show'], true, '', 0],
    [{ unifiedReady: true, openWithoutPassword: false }, 'ok', ['show'], true, '', 0],
    [{ unifiedReady: true, openWithoutPassword: true }, 'busy-then-ok', ['show', 'ended', 'hide'], false, '', 2],
    [{ unifiedReady: true, openWithoutPassword: true }, 'missing', ['show'], true, '', 0],
  ])('%j with %s', async (settings, answer, events, left, error, calls) => {
    const h = harness({
      vault_take_pending: [() => ({ kind: 'open', path: 'C:\\U.zqlock' })],
      vault_settings_get: [() => settings],
      vault_unlock_saved:
        answer === 'busy-then-ok'
          ? [reject('已有加密或解锁任务正在进行，请稍后再试'), () => ({ success: true })]
          : [answer === 'refused' ? reject(INDEPENDENT) : () => ({ success: true })],
      vault_open_info: [() => ({ name: 'U', exists: answer !== 'missing' })],
    });
    await h.ctl.take();
    expect(h.events).toEqual(events);
    expect(h.state.request !== null).toBe(left);
    expect([h.state.error, h.state.busy]).toEqual([error, false]);
    expect(h.calls.filter((c) => c.cmd === 'vault_unlock_saved').length).toBe(calls);
  });

  it('shows the unlock running in the window while the saved password opens the folder', async () => {
    let finish!: (v: unknown) => void;
    const h = harness({
      vault_take_pending: [() => ({ kind: 'open', path: 'C:\\U.zqlock' })],
      vault_settings_get: [() => ({ unifiedReady: true, openWithoutPassword: true })],
      vault_open_info: [() => ({ name: '相册', exists: true })],
      vault_unlock_saved: [() => new Promise((r) => (finish = r))],
    });
    const taking = h.ctl.take();
    await vi.waitFor(() => expect(finish).toBeDefined());
    expect([h.events, h.state.busy, h.state.name]).toEqual([['show'], true, '相册']);
    h.ctl.progressEvent({ done: 5, total: 10, kind: 'open', phase: '正在还原文件' });
    expect(h.state.progress?.phase).toBe('正在还原文件');
    finish({ success: true });
    await taking;
    expect([h.events, h.state.busy, h.state.request]).toEqual([['show', 'ended', 'hide'], false, null]);
  });
});

describe('the end of a vault job', () => {
  // Each ended command tells the main window once (a retried busy refusal is no end: see above).
  it.each([
    ['encrypt', [() => ({ success: true })], 1],
    ['encrypt', [reject('目标不是文件夹')], 1],
    ['open', [() => ({ success: true })], 1],
    ['open', [reject('解密失败：数据损坏或密钥错误')], 1],
  ] as const)('%s answering %#', async (kind, answers, ended) => {
    const h = harness({
      vault_take_pending: [() => ({ kind, path: 'C:\\A' })],
      vault_settings_get: [() => ({})],
      vault_open_info: [() => ({ exists: true })],
      [kind === 'open' ? 'vault_unlock' : 'vault_encrypt']: [...answers],
    });
    await h.ctl.take();
    expect(h.events).toEqual(['show']);
    if (kind === 'open') await h.ctl.unlock('12345678');
    else await h.ctl.encrypt('12345678', '12345678', false);
    expect(h.events.filter((e) => e === 'ended').length).toBe(ended);
  });
});

describe('start-up repair texts', () => {
  it.each([
    ['c1: 状态 locked 无需恢复', null],
    ['c1: 无 journal，无需恢复', null],
    ['  ', null],
    ['c1: unpacking 中断已回滚到 locked（目标目录已备份保留）', 'success'],
    ['c1: unpacking 中断已回滚到 locked', 'success'],
    ['c1: 恢复失败 该容器不在本机的保管库登记中，或与登记的文件夹、位置不符，未做任何改动', 'error'],
    ['c1: packing 中断已回滚到未加密', 'success'],
    ['外壳已升级为图标格式: D:\\a.zqlock', 'success'],
    ['c1: 恢复失败 回滚改名失败: 拒绝访问。', 'error'],
    ['c1: packing 中断：明文与容器均不完整，已保留现场未做删除，请勿手动删除容器并联系客服', 'error'],
    ['外壳升级跳过 D:\\v\\c1: 数据无效。', 'error'],
    ['c1: unpacking 中断：目标目录无法备份（拒绝访问。），已保留原样', 'error'],
  ])('%s -> %s', (text, kind) => {
    expect(recoveredNoticeKind(text)).toBe(kind);
  });
});
