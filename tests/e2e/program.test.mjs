// The real program under Xvfb, driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';

import { Harness, invokeInPage, sleep, xdo } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');

describe('windowed program', () => {
  const h = new Harness(binary);
  let s;

  before(async () => {
    await h.setUp();
    s = await h.start();
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
  });
  after(async () => {
    await h.tearDown();
  });

  it('loads the embedded page with its completed content-security policy', async () => {
    const page = await s.executeAsync(`const done = arguments[0];
      fetch('/index.html').then(async (r) => done({
        href: location.href, label: window.__BC_IPC__.label, status: r.status,
        csp: r.headers.get('content-security-policy'), html: await r.text(),
        root: document.querySelector('[data-root]')?.dataset.root }), (e) => done({ error: String(e) }));`);
    assert.equal(page.href, 'brindlecove://localhost/index.html');
    assert.equal(page.label, 'main');
    assert.equal(page.root, 'main');
    assert.equal(page.status, 200);
    const csp = page.csp;
    assert.match(csp, /^default-src 'self'; img-src 'self' data: https: asset: http:\/\/asset\.localhost; connect-src /);
    assert.match(csp, /style-src 'self' 'nonce-[A-Za-z0-9+/=]{24}'/);
    const nonce = csp.match(/'nonce-([^']+)'/)[1];
    assert.ok(page.html.includes(`nonce="${nonce}"`), 'the nonce is placed into the document');
    assert.ok(!page.html.includes('__BC_STYLE_NONCE__'));
    const scriptSrc = csp.split('; ').find((d) => d.startsWith('script-src'));
    assert.ok((scriptSrc.match(/'sha256-[A-Za-z0-9+/]{43}='/g) || []).length >= 2, scriptSrc);
  });

  it('has both windows, each page knowing its own window', async () => {
    const handles = await s.windowHandles();
    const seen = {};
    for (const handle of handles) {
      await s.cmd('POST', '/window', { handle });
      await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
      const [label, root] = await s.execute("return [window.__BC_IPC__.label, document.querySelector('[data-root]').dataset.root]");
      seen[label] = root;
    }
    assert.deepEqual(seen, { main: 'main', vault: 'vault' });
    for (const handle of handles) {
      await s.cmd('POST', '/window', { handle });
      if ((await s.execute('return window.__BC_IPC__.label')) === 'main') break;
    }
  });

  it('lays a hidden window page out at the size the window is shown at', async () => {
    const handles = await s.handlesByLabel();
    await s.cmd('POST', '/window', { handle: handles.vault });
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    // at 0 x 0 the page would be laid out again when shown, the window's plain background on
    // screen meanwhile
    const vault = await s.execute('return [document.visibilityState, window.innerWidth, window.innerHeight]');
    await s.cmd('POST', '/window', { handle: handles.main });
    assert.deepEqual(vault, ['hidden', 500, 480]);
  });

  it('refuses an inline script the policy does not name', async () => {
    const ran = await s.executeAsync(`const done = arguments[0];
      let violated = false;
      document.addEventListener('securitypolicyviolation', () => { violated = true; });
      const el = document.createElement('script');
      el.textContent = 'window.__injected = 1;';
      document.body.appendChild(el);
      setTimeout(() => done({ ran: window.__injected === 1, violated }), 200);`);
    assert.deepEqual(ran, { ran: false, violated: true });
  });

  it('answers calls through the page bridge', async () => {
    assert.deepEqual(await invokeInPage(s, 'plugin:app|version', {}), { ok: true, value: '1.1.80' });
    assert.deepEqual(await invokeInPage(s, 'drain_crash_logs', {}), { ok: true, value: [] });
  });

  it('rejects a name that is not a command', async () => {
    for (const name of ['drain_crash_log', 'Drain_crash_logs', 'drain_crash_logs ']) {
      assert.deepEqual(await invokeInPage(s, name, {}), { ok: false, value: `Command ${name} not found` });
    }
  });

  it('rejects a missing and a mistyped argument with the dispatcher texts', async () => {
    const missing = await invokeInPage(s, 'log_frontend_error', {});
    assert.deepEqual(missing, {
      ok: false,
      value: 'invalid args `message` for command `log_frontend_error`: command log_frontend_error missing required key message',
    });
    const mistyped = await invokeInPage(s, 'log_frontend_error', { message: 5 });
    assert.equal(mistyped.ok, false);
    assert.match(mistyped.value, /^invalid args `message` for command `log_frontend_error`: invalid type: integer `5`, expected a string/);
  });

  it('refuses shell commands outside the permission set', async () => {
    assert.deepEqual(await invokeInPage(s, 'plugin:window|close', {}), { ok: false, value: 'plugin:window|close not allowed' });
    assert.deepEqual(await invokeInPage(s, 'plugin:window|is_visible', { label: 'vault' }), { ok: true, value: false });
  });

  it('serves local pictures through the asset protocol only inside its scope', async () => {
    const machine = JSON.parse(readFileSync(join(h.machine, 'machine.json'), 'utf8'));
    const c = machine.drives.find((d) => d.letter === 'C').host_root;
    const icon = join(dirname(fileURLToPath(import.meta.url)), '../../web_ui/assets/app-icon.png');
    const docs = join(c, 'Users', machine.user_name, 'Documents');
    mkdirSync(docs, { recursive: true });
    copyFileSync(icon, join(docs, '图 标.png'));
    writeFileSync(join(c, 'Windows', 'secret.png'), 'secret');
    const inside = `C:\\Users\\${machine.user_name}\\Documents\\图 标.png`;
    const outside = 'C:\\Windows\\secret.png';
    const r = await s.executeAsync(`const [inside, outside, done] = arguments;
      const url = (p) => 'asset://localhost/' + encodeURIComponent(p);
      const load = (p) => new Promise((res) => { const i = new Image(); i.onload = () => res(i.naturalWidth); i.onerror = () => res(-1); i.src = url(p); });
      const get = (p) => fetch(url(p)).then((r) => r.status, () => 'failed');
      Promise.all([load(inside), load(outside), get(inside), get(outside)]).then(done);`, inside, outside);
    assert.deepEqual(r, [128, -1, 200, 403]);
  });

  it('hands a second start to the running instance, which ends with exit code 0', async () => {
    await s.executeAsync(`const done = arguments[0];
      window.__got = [];
      const id = window.__BC_IPC__.transformCallback((e) => window.__got.push(e.payload));
      window.__BC_IPC__.invoke('plugin:event|listen', { event: 'replace-folder-icon', handler: id }).then(done, done);`);
    const second = await h.runProgram(['--replace', '"C:\\Users\\tester\\Pictures"']);
    assert.equal(second.code, 0, second.stderr);
    const got = await s.waitFor('return window.__got.length ? window.__got : null');
    assert.deepEqual(got, ['C:\\Users\\tester\\Pictures']);
  });
});

describe('command-line modes', () => {
  const h = new Harness(binary);
  before(() => h.setUp());
  after(() => h.tearDown());

  it('runs --recycle-all without a window, even with no display', async () => {
    const r = await h.runProgram(['--recycle-all'], { DISPLAY: '' });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.signal, null);
  });

  it('runs --notify without a window', async () => {
    const r = await h.runProgram(['--notify', 'C:\\Users'], { DISPLAY: '' });
    assert.equal(r.code, 0, r.stderr);
  });

  it('says in a window why it cannot start when its single instance cannot be set up', async () => {
    // A runtime folder whose program folder others may enter: refused, as another user could
    // take the instance's place there.
    const runtime = mkdtempSync(join(tmpdir(), 'bc-e2e-open-run-'));
    mkdirSync(join(runtime, 'brindlecove'));
    chmodSync(join(runtime, 'brindlecove'), 0o755);
    try {
      const ended = h.runProgram([], { XDG_RUNTIME_DIR: runtime }, 60000);
      let dialog;
      for (const end = Date.now() + 30000; !dialog && Date.now() < end; await sleep(200)) {
        try {
          dialog = xdo(h, 'search', '--onlyvisible', '--name', 'Brindlecove').split('\n')[0];
        } catch {
          // not shown yet
        }
      }
      assert.ok(dialog, 'a window says why the program cannot start');
      await sleep(500);
      const shots = process.env.BC_E2E_SHOTS;
      if (shots) {
        mkdirSync(shots, { recursive: true });
        execFileSync('import', ['-display', h.xvfb.display, '-window', dialog, join(shots, 'start_failure_dialog.png')]);
      }
      xdo(h, 'windowfocus', '--sync', dialog);
      xdo(h, 'key', 'Return');
      const r = await ended;
      assert.equal(r.code, 101, r.stderr);
      // said as the machine says it: in Chinese, the folder by its Windows path
      assert.match(r.stderr, /single instance: 运行目录不安全（不属于当前用户，或其他用户可以进入）: [A-Z]:\\/);
    } finally {
      rmSync(runtime, { recursive: true, force: true });
    }
  });
});

// The processes one process started, by name: [{pid, name, running}] (a zombie has ended).
function childrenOf(ppid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(parent) === ppid) out.push({ pid: Number(d), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), running: state !== 'Z' && state !== 'X' });
    } catch {
      // ended while being looked at
    }
  }
  return out;
}
const running = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^[ZX]/.test(stat.slice(stat.lastIndexOf(')') + 2));
  } catch {
    return false;
  }
};

describe('quitting', () => {
  // As `make run` starts it: the web view composites with GL, settings are kept in memory.
  const h = new Harness(binary, { WEBKIT_DISABLE_COMPOSITING_MODE: '0', GSETTINGS_BACKEND: 'memory' });
  before(() => h.setUp());
  after(() => h.tearDown());

  it('ends the web and network processes before the program ends, and prints nothing', async () => {
    const s = await h.start();
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'", 60000);
    const program = childrenOf(h.driver.pid).find((c) => c.name.startsWith('Brindlecove'));
    assert.ok(program, JSON.stringify(childrenOf(h.driver.pid)));
    // Both windows' pages are up (the hidden one's a little after the first picture).
    await s.handlesByLabel(60000);
    const webkit = childrenOf(program.pid).filter((c) => c.name.startsWith('WebKit'));
    assert.ok(webkit.length >= 2, JSON.stringify(webkit));
    const logBefore = h.driverLog.length;
    // What closing the main window does: the program quits (its answer never comes).
    await s.execute("setTimeout(() => window.__BC_IPC__.invoke('plugin:process|exit', { code: 0 }).catch(() => {}), 100); return true");
    for (const end = Date.now() + 30000; running(program.pid) && Date.now() < end; ) await sleep(5);
    assert.equal(running(program.pid), false, 'the program ended');
    // Looked at the moment the program has gone: a page's process left to find out by itself
    // ends up to a second later, writing after the program into its terminal.
    const left = webkit.filter((c) => running(c.pid));
    assert.deepEqual(left.map((c) => c.name), []);
    await sleep(1500);
    const printed = h.driverLog.slice(logBefore);
    assert.doesNotMatch(printed, /Assertion|DispatchCurrentUnref|CRITICAL|WARNING/, printed);
  });
});
