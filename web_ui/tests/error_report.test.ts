import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The fake shell answers commands from `answers`; the fake service records every POST.
let commands: { cmd: string; args: any }[];
let posts: any[];
let serviceUp: boolean;
let answers: Record<string, (args: any) => unknown>;

function installShell() {
  (window as any).__BC_IPC__ = {
    label: 'main',
    invoke: async (cmd: string, args: any) => {
      commands.push({ cmd, args });
      const f = answers[cmd];
      if (!f) throw `Command ${cmd} not found`;
      return f(args);
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
  };
}

async function load(withShell = true) {
  vi.resetModules();
  if (withShell) installShell();
  else delete (window as any).__BC_IPC__;
  return await import('../errors/report');
}

beforeEach(() => {
  commands = [];
  posts = [];
  serviceUp = true;
  answers = { 'plugin:app|version': () => '1.1.80', log_frontend_error: () => true };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: any) => {
      if (!serviceUp) throw new TypeError('Load failed');
      posts.push({ url, init, body: JSON.parse(init.body) });
      return { ok: true, status: 200 };
    }),
  );
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (window as any).__BC_IPC__;
});

describe('errorFingerprint', () => {
  it.each([
    ['abc', '193485963'],
    ['', '5381'],
    // long texts wrap to a signed 32-bit value
    ['x'.repeat(50), null],
  ] as [string, string | null][])('of %j', async (text, expected) => {
    const r = await load();
    const f = r.errorFingerprint(text);
    if (expected) expect(f).toBe(expected);
    expect(Number(f)).toBeGreaterThanOrEqual(-(2 ** 31));
    expect(Number(f)).toBeLessThan(2 ** 31);
  });
});

describe('report budget and dedupe', () => {
  it('sends the report body the service expects', async () => {
    const r = await load();
    expect(await r.reportFrontendError('boundary', 'm'.repeat(2500), 's'.repeat(9000), { componentStack: 'at X' })).toBe('sent');
    expect(posts).toHaveLength(1);
    const { url, init, body } = posts[0];
    expect(url).toBe('https://brindlecove.example/api/log');
    expect(init.method).toBe('POST');
    expect(init.keepalive).toBe(true);
    expect(init.headers['Content-Type']).toBe('application/json');
    expect(init.headers.Authorization).toBeUndefined();
    expect(body.kind).toBe('boundary');
    expect(body.message).toHaveLength(2000);
    expect(body.stack).toHaveLength(8000);
    expect(body.appVersion).toBe('1.1.80');
    expect(typeof body.platform).toBe('string');
    expect(body.extra).toEqual({ componentStack: 'at X' });
  });

  // Each step: [advance ms, kind, message, stack, expected outcome]
  const table: [string, [number, string, string, string, string][]][] = [
    ['an empty message is never sent', [[0, 'error', '', '', 'dropped']]],
    [
      'a repeat within ten minutes is dropped, after them it goes again',
      [
        [0, 'error', 'boom', 'at a', 'sent'],
        [599_999, 'error', 'boom', 'at a', 'dropped'],
        [1, 'error', 'boom', 'at a', 'sent'],
      ],
    ],
    [
      'kind, message and the first 200 stack characters make the fingerprint',
      [
        [0, 'error', 'boom', 'S'.repeat(200) + 'tail-one', 'sent'],
        [0, 'error', 'boom', 'S'.repeat(200) + 'tail-two', 'dropped'],
        [0, 'rejection', 'boom', 'S'.repeat(200), 'sent'],
        [0, 'error', 'boom2', 'S'.repeat(200), 'sent'],
        [0, 'error', 'boom', 'T' + 'S'.repeat(199), 'sent'],
      ],
    ],
  ];
  it.each(table)('%s', async (_name, steps) => {
    const r = await load();
    for (const [advance, kind, message, stack, outcome] of steps) {
      vi.setSystemTime(Date.now() + advance);
      expect(await r.reportFrontendError(kind as any, message, stack)).toBe(outcome);
    }
  });

  it('drops the 21st report of a page load whatever its kind, and a reload starts afresh', async () => {
    let r = await load();
    for (let i = 0; i < 20; i++) expect(await r.reportFrontendError(i % 2 ? 'error' : 'log', `e${i}`)).toBe('sent');
    expect(await r.reportFrontendError('boundary', 'another')).toBe('dropped');
    expect(posts).toHaveLength(20);
    r = await load();
    expect(await r.reportFrontendError('boundary', 'another')).toBe('sent');
  });

  it('counts a failed send against the budget and never throws', async () => {
    serviceUp = false;
    const r = await load();
    expect(await r.reportFrontendError('error', 'x')).toBe('failed');
    serviceUp = true;
    expect(await r.reportFrontendError('error', 'x')).toBe('dropped'); // same fingerprint, ten minutes
  });
});

describe('uncaught errors', () => {
  it('reports a plain-text rejection with the source as stack and records it with the main program', async () => {
    const r = await load();
    r.recordFrontendError('nope', 'unhandledrejection', '0', '0', '');
    await vi.waitFor(() => expect(posts).toHaveLength(1), { timeout: 5000 });
    expect(posts[0].body.kind).toBe('rejection');
    expect(posts[0].body.stack).toBe('unhandledrejection:0:0');
    expect(commands.find((c) => c.cmd === 'log_frontend_error')?.args).toEqual({
      message: 'nope',
      source: 'unhandledrejection',
      lineno: '0',
      colno: '0',
      stack: '',
    });
  });

  it('reports the same error twice once but records it twice', async () => {
    const r = await load();
    r.recordFrontendError('same', 'app.js', '3', '9', 'at f');
    r.recordFrontendError('same', 'app.js', '3', '9', 'at f');
    await vi.waitFor(() => expect(commands.filter((c) => c.cmd === 'log_frontend_error')).toHaveLength(2), { timeout: 5000 });
    // the second report is dropped before anything is awaited; the first may take a moment
    await vi.waitFor(() => expect(posts.length).toBeGreaterThan(0), { timeout: 5000 });
    await new Promise((res) => setTimeout(res, 10));
    expect(posts).toHaveLength(1);
  });

  it('writes a console line when the main program cannot record', async () => {
    answers.log_frontend_error = () => {
      throw 'refused';
    };
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const r = await load();
    r.recordFrontendError('m', 's', '1', '2', 'st');
    await vi.waitFor(() => expect(spy).toHaveBeenCalledWith('[Crash Logger]', 'm', 's', '1', '2', 'st'), { timeout: 5000 });
    spy.mockRestore();
  });

  it('outside the shell still reports but records nothing locally', async () => {
    const r = await load(false);
    r.recordFrontendError('m', 'a.js', '1', '1', '');
    await vi.waitFor(() => expect(posts).toHaveLength(1), { timeout: 5000 });
    expect(commands).toHaveLength(0);
  });

  it('installs its listeners once', async () => {
    const r = await load();
    const add = vi.spyOn(window, 'addEventListener');
    r.installErrorHandlers();
    r.installErrorHandlers();
    expect(add.mock.calls.filter(([t]) => t === 'error' || t === 'unhandledrejection')).toHaveLength(2);
    add.mockRestore();
  });
});

describe('crash-log forwarding', () => {
  const frontend = '时间: 2026-01-01 08:00:00\r\n类型: Frontend Error\r\n消息: x is not defined\r\n详情: at a.js:1:1\r\n';
  const panic = '类型: Native Panic\n消息: panicked at core/x.cpp:1:2\n';
  const shutdown = '类型: Native Panic\n消息: cannot move state from Destroyed\n';
  const plain = 'first line\nsecond line';

  it.each([
    [frontend, 'frontend', '消息: x is not defined'],
    [panic, 'panic', '消息: panicked at core/x.cpp:1:2'],
    [shutdown, 'shutdown', '消息: cannot move state from Destroyed'],
    [plain, 'log', 'first line'],
    ['', 'log', '原生核心发生崩溃（日志为空）'],
    ['  ' + 'y'.repeat(600), 'log', 'y'.repeat(500)],
  ])('classifies %j', async (text, kind, message) => {
    const r = await load();
    expect(r.classifyCrashLog(text)).toEqual({ kind, message });
  });

  it('sends each collected text once, in order, with the whole text as stack', async () => {
    answers.drain_crash_logs = () => [frontend, panic];
    const r = await load();
    await r.forwardCrashLogs();
    expect(posts.map((p) => p.body.kind)).toEqual(['frontend', 'panic']);
    expect(posts[0].body.stack).toBe(frontend);
    expect(posts[0].body.extra).toEqual({ source: 'crash_log' });
    expect(commands.some((c) => c.cmd === 'requeue_crash_logs')).toBe(false);
  });

  it('hands every text the service did not take back to the main program', async () => {
    answers.drain_crash_logs = () => [frontend, panic, plain];
    answers.requeue_crash_logs = () => true;
    serviceUp = false;
    const r = await load();
    await r.forwardCrashLogs();
    const requeued = commands.filter((c) => c.cmd === 'requeue_crash_logs');
    expect(requeued).toHaveLength(1);
    expect(requeued[0].args).toEqual({ texts: [frontend, panic, plain] });
  });

  it('keeps the rest when the service stops taking reports part way', async () => {
    answers.drain_crash_logs = () => [frontend, panic, plain];
    answers.requeue_crash_logs = () => true;
    let n = 0;
    (fetch as any).mockImplementation(async (_u: string, init: any) => {
      posts.push({ body: JSON.parse(init.body) });
      return { ok: ++n === 1, status: n === 1 ? 200 : 503 };
    });
    const r = await load();
    await r.forwardCrashLogs();
    expect(commands.find((c) => c.cmd === 'requeue_crash_logs')?.args).toEqual({ texts: [panic, plain] });
  });

  it('does nothing outside the shell or when the drain fails', async () => {
    let r = await load(false);
    await r.forwardCrashLogs();
    expect(posts).toHaveLength(0);
    answers.drain_crash_logs = () => {
      throw 'no';
    };
    r = await load();
    await expect(r.forwardCrashLogs()).resolves.toBeUndefined();
    expect(posts).toHaveLength(0);
  });
});
