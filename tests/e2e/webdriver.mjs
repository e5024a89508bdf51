// A small W3C WebDriver client (Node's fetch) and the processes an end-to-end run needs: Xvfb,
// WebKitWebDriver and a fresh stand-in machine folder.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { inflateSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';

// How long one script run in the page may take before the driver gives up on it.
const DEFAULT_SCRIPT_TIMEOUT_MS = 30000;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Starts Xvfb on a display it picks itself; resolves to { display, proc }.
export function startXvfb() {
  return new Promise((resolve, reject) => {
    const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let buf = '';
    let err = '';
    proc.stderr.on('data', (d) => (err += d));
    proc.stdio[3].on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve({ display: ':' + buf.trim(), proc });
    });
    proc.once('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${err}`)));
  });
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }
  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }
  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  // `script` calls its last argument with the result.
  executeAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  // What a person would see of the page, for a failure's message: the root's state, the views
  // shown, the toasts and the start of the visible text.
  async glance() {
    return this.execute(
      `const root = document.querySelector('[data-root]');
       return JSON.stringify({
         root: root ? Object.assign({}, root.dataset) : null,
         views: [...document.querySelectorAll('[data-view]')].map((v) => v.dataset.view),
         toasts: [...document.querySelectorAll('[data-toast-type]')].map((t) => t.textContent),
         text: (document.body?.innerText ?? '').replace(/\\s+/g, ' ').slice(0, 400),
       });`,
    ).catch((e) => `(not readable: ${e.message})`);
  }
  async waitFor(script, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const v = await this.execute(script).catch(() => undefined);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}\n  the page then: ${await this.glance()}`);
      await sleep(100);
    }
  }
  windowHandles() {
    return this.cmd('GET', '/window/handles');
  }
  // Every window's handle by its page's label. A hidden window's page may start loading only after
  // the main page's first picture, so each is waited for.
  async handlesByLabel(timeoutMs = 30000) {
    const out = {};
    for (const handle of await this.windowHandles()) {
      await this.cmd('POST', '/window', { handle });
      out[await this.waitFor('return window.__BC_IPC__ && window.__BC_IPC__.label', timeoutMs)] = handle;
    }
    return out;
  }
  // Makes the window whose page has this label the current one.
  async switchToLabel(label) {
    for (const handle of await this.windowHandles()) {
      await this.cmd('POST', '/window', { handle });
      if ((await this.execute('return window.__BC_IPC__ && window.__BC_IPC__.label').catch(() => null)) === label) return;
    }
    throw new Error(`no window labelled ${label}`);
  }
  setWindowRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }
  // A PNG of the page through the driver, written to `path` and returned. The web view under Xvfb
  // draws a still page once and the driver waits for a fresh drawing, so a near-invisible animated
  // dot in a corner keeps the page drawing while it is taken.
  async pageScreenshot(path) {
    await this.execute(`const d = document.createElement('div'); d.id = 'bc-shot-tick';
      Object.assign(d.style, { position: 'fixed', right: '0', bottom: '0', width: '1px', height: '1px', background: '#000' });
      document.body.appendChild(d);
      d.animate([{ opacity: 0.01 }, { opacity: 0.02 }], { duration: 500, iterations: Infinity });`);
    try {
      const png = Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, png);
      return png;
    } finally {
      await this.execute("document.getElementById('bc-shot-tick')?.remove()");
    }
  }
  // A PNG of the current window as the X server shows it, written to `path` (the driver's own
  // snapshot does not work without compositing).
  async screenshot(path) {
    const { x, y, width, height } = await this.cmd('GET', '/window/rect');
    mkdirSync(dirname(path), { recursive: true });
    await new Promise((resolve, reject) => {
      const p = spawn('import', ['-display', this.display, '-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', path], {
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      let err = '';
      p.stderr.on('data', (d) => (err += d));
      p.once('error', reject);
      p.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`import ended ${code}: ${err}`))));
    });
    return path;
  }
  timeouts(t) {
    return this.cmd('POST', '/timeouts', t);
  }
  // Ends the session and waits until its program has ended: the driver answers before that, and a
  // start meanwhile would find the old instance still holding the machine and hand its request
  // over to it, leaving the new session without a program.
  async close() {
    await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' }).catch(() => {});
    if (this.driverPid) await programsEnded(this.driverPid);
  }
}

// Waits until no process the driver `ppid` started still runs (a zombie has let go of everything
// it held), for at most `timeoutMs`.
async function programsEnded(ppid, timeoutMs = 30000) {
  const running = () => {
    for (const d of readdirSync('/proc')) {
      if (!/^\d+$/.test(d)) continue;
      try {
        const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
        const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (Number(parent) === ppid && state !== 'Z' && state !== 'X') return true;
      } catch {
        // ended while being looked at
      }
    }
    return false;
  };
  for (const end = Date.now() + timeoutMs; running() && Date.now() < end; ) await sleep(50);
}

// Xvfb + WebKitWebDriver + a fresh machine folder; `start()` launches the program in a session.
export class Harness {
  // `extraEnv`: variables for the program's environment (the stand-in web service's origin ...).
  constructor(binary, extraEnv = {}) {
    this.binary = binary;
    this.extraEnv = extraEnv;
  }
  async setUp() {
    this.machine = mkdtempSync(join(tmpdir(), 'bc-e2e-machine-'));
    this.runtime = mkdtempSync(join(tmpdir(), 'bc-e2e-run-'));
    this.xvfb = await startXvfb();
    this.env = {
      ...process.env,
      DISPLAY: this.xvfb.display,
      BRINDLECOVE_MACHINE: this.machine,
      XDG_RUNTIME_DIR: this.runtime,
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      GDK_BACKEND: 'x11',
      ...this.extraEnv,
    };
    delete this.env.WAYLAND_DISPLAY;
    for (const k of ['LOCALAPPDATA', 'APPDATA', 'USERPROFILE', 'TEMP', 'TMP']) delete this.env[k];
    const port = await freePort();
    this.driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: this.env, stdio: ['ignore', 'ignore', 'pipe'] });
    this.driverLog = '';
    this.driver.stderr.on('data', (d) => (this.driverLog += d));
    this.base = `http://127.0.0.1:${port}`;
    const end = Date.now() + 15000;
    for (;;) {
      const ok = await fetch(`${this.base}/status`).then((r) => r.ok).catch(() => false);
      if (ok) break;
      if (Date.now() > end) throw new Error('WebKitWebDriver did not start: ' + this.driverLog);
      await sleep(50);
    }
  }
  async start(args = []) {
    const res = await fetch(`${this.base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: this.binary, args } } },
      }),
    });
    const json = await res.json();
    if (!res.ok) throw new Error('session: ' + JSON.stringify(json.value));
    this.session = new Session(this.base, json.value.sessionId);
    this.session.display = this.xvfb.display;
    this.session.driverPid = this.driver.pid;
    await this.session.timeouts({ script: DEFAULT_SCRIPT_TIMEOUT_MS });
    return this.session;
  }
  // Runs the program outside the driver (second starts, modes); resolves to { code, stdout, stderr }.
  runProgram(args, extraEnv = {}, timeoutMs = 30000) {
    return new Promise((resolve) => {
      const p = spawn(this.binary, args, { env: { ...this.env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'] });
      let stdout = '';
      let stderr = '';
      p.stdout.on('data', (d) => (stdout += d));
      p.stderr.on('data', (d) => (stderr += d));
      const timer = setTimeout(() => p.kill('SIGKILL'), timeoutMs);
      p.once('exit', (code, signal) => {
        clearTimeout(timer);
        resolve({ code, signal, stdout, stderr });
      });
    });
  }
  async tearDown() {
    await this.session?.close();
    this.driver?.kill('SIGTERM');
    this.xvfb?.proc.kill('SIGTERM');
    await sleep(200);
    for (const d of [this.machine, this.runtime]) if (d) rmSync(d, { recursive: true, force: true });
  }
}

// xdotool on the display of a harness or a session; answers its output. The X server's own input
// does what a script-made event does not (keyboard focus, typing into a field that a keystroke
// may disable).
export function xdo(on, ...args) {
  const display = on.display ?? on.xvfb.display;
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 30000 }).trim();
}

function visibleWindows(h) {
  try {
    return xdo(h, 'search', '--onlyvisible', '--name', '.').split('\n');
  } catch {
    return []; // xdotool ends with 1 when nothing matched
  }
}

// Whether the X window is a dialog or a plain window, not a tooltip, menu or other pop-up that
// comes and goes beside it (GDK names those after the program too).
function isDialogWindow(h, w) {
  try {
    const type = execFileSync('xprop', ['-display', h.xvfb.display, '-id', w, '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8', timeout: 10000 });
    return /_NET_WM_WINDOW_TYPE_(DIALOG|NORMAL)\b/.test(type);
  } catch {
    return false; // gone meanwhile
  }
}

// A native dialog of the program (GTK's file chooser), answered from the keyboard as a user does:
// `open` makes it appear; it is the window that was not there before; it is raised and focused, written to
// `shot` when given, answered by `answer(keys, window)` with keys(...xdotool arguments) and the
// dialog's X window, and waited for until it has closed. `reopenMs`: a click that may land while
// the window is still laying out is made again when no dialog has come after that long (a modal
// dialog that came meanwhile keeps the second click from its window).
export async function answerNativeDialog(h, open, answer, { shot, reopenMs } = {}) {
  const before = new Set(visibleWindows(h));
  await open();
  let dialog;
  let again = reopenMs ? Date.now() + reopenMs : Infinity;
  for (const end = Date.now() + 30000; !dialog && Date.now() < end; await sleep(200)) {
    dialog = visibleWindows(h).find((w) => !before.has(w) && isDialogWindow(h, w));
    if (!dialog && Date.now() > again) {
      await open();
      again = Date.now() + reopenMs;
    }
  }
  if (!dialog) throw new Error('no dialog opened');
  // With no window manager nothing keeps a dialog above its window, which the driver may raise
  // while the dialog comes up.
  xdo(h, 'windowraise', dialog);
  xdo(h, 'windowfocus', '--sync', dialog);
  await sleep(700);
  if (shot) execFileSync('import', ['-display', h.xvfb.display, '-window', dialog, shot]);
  await answer((...args) => xdo(h, ...args), dialog);
  for (const end = Date.now() + 30000; visibleWindows(h).includes(dialog) && Date.now() < end; ) await sleep(200);
  if (visibleWindows(h).includes(dialog)) throw new Error('the dialog stayed open');
}

// A PNG of this session's window as the X server shows it, written to `path`: the window is
// brought above the others first, and a changing pixel keeps the web view drawing meanwhile.
export async function focusedWindowScreenshot(session, path) {
  const label = await session.execute('return window.__BC_IPC__.label');
  await invokeInPage(session, 'plugin:window|set_focus', { label });
  await session.execute(`let d = document.getElementById('__shot_dot');
    if (!d) { d = document.createElement('div'); d.id = '__shot_dot'; Object.assign(d.style, { position: 'fixed', right: '0', bottom: '0', width: '1px', height: '1px', background: 'rgba(0,0,0,0.01)' });
      document.body.appendChild(d); d.animate([{ opacity: 1 }, { opacity: 0.5 }], { duration: 500, iterations: Infinity }); }
    return true;`);
  await sleep(300);
  await session.screenshot(path);
}

// Where on the X screen a point of the element is (at `ax`, `ay` of its width and height). The
// page may be zoomed, so its CSS pixels are scaled to the window's; WebDriver's own element
// click misses then.
async function screenPoint(session, css, ax, ay) {
  const at = await session.execute(
    `const e = document.querySelector(arguments[0]);
     if (!e) return null;
     const r = e.getBoundingClientRect();
     return { x: r.left + arguments[1] * r.width, y: r.top + arguments[2] * r.height, width: window.innerWidth };`,
    css,
    ax,
    ay,
  );
  if (!at) throw new Error('no ' + css);
  const win = await session.cmd('GET', '/window/rect');
  const zoom = win.width / at.width;
  return [String(Math.round(win.x + at.x * zoom)), String(Math.round(win.y + at.y * zoom))];
}

// Clicks as a user does: the X pointer moves onto the element (at `ax`, `ay` of its width and
// height) and presses `button`.
export async function pointerClick(session, css, { ax = 0.5, ay = 0.5, button = 1 } = {}) {
  const found = await session.execute(
    `const e = document.querySelector(arguments[0]);
     if (!e) return false;
     e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
     window.__bcPointerUp = false;
     window.__bcPointerAt = null;
     if (!window.__bcFollowsPointer) {
       window.__bcFollowsPointer = true;
       document.addEventListener('pointermove', (ev) => (window.__bcPointerAt = [ev.clientX, ev.clientY]), { capture: true });
     }
     document.addEventListener('pointerup', () => (window.__bcPointerUp = true), { capture: true, once: true });
     return true;`,
    css,
  );
  if (!found) throw new Error('no ' + css);
  const point = await screenPoint(session, css, ax, ay);
  // The press goes where the page has seen the pointer arrive. A hand's pointer passes over the
  // page on its way; a jump may land on a tooltip of the element the last click left it on
  // (GTK shows it above the page), which takes the press: then the pointer leaves the window and
  // comes back.
  const arrived = `const at = window.__bcPointerAt; const e = document.querySelector(arguments[0]);
    if (!at || !e) return false; const r = e.getBoundingClientRect();
    return at[0] >= r.left && at[0] <= r.right && at[1] >= r.top && at[1] <= r.bottom;`;
  for (let tries = 0; ; tries++) {
    xdo(session, 'mousemove', ...point);
    let seen = false;
    for (const end = Date.now() + 1500; !seen && Date.now() < end; await sleep(50)) seen = await session.execute(arrived, css);
    if (seen || tries === 3) break;
    xdo(session, 'mousemove', '0', '0');
    await sleep(300);
  }
  xdo(session, 'click', String(button));
  // The X server hands the click over on its own time: wait until the page has taken it.
  await session.waitFor('return window.__bcPointerUp === true', 10000);
}

// Turns the X pointer's wheel `clicks` notches over the middle of the element, down or up, as a
// user scrolls.
export async function pointerWheel(session, css, clicks, { down = true } = {}) {
  xdo(session, 'mousemove', ...(await screenPoint(session, css, 0.5, 0.5)));
  xdo(session, 'click', '--repeat', String(clicks), '--delay', '40', down ? '5' : '4');
}

// Answers the native file dialog that `open` brings up by typing `path` and pressing Return.
export async function typeIntoFileDialog(h, open, path) {
  await answerNativeDialog(h, open, (keys) => {
    keys('key', '--clearmodifiers', 'ctrl+a');
    keys('type', '--delay', '30', path);
    keys('key', 'Return');
  });
}

// Signs in through the page's sign-in screen, as a user types it, and waits until the main root
// says who is signed in (`admin`: whether the service confirmed an administrator).
export async function signInThroughPage(session, name, password, { admin = false } = {}) {
  await session.waitFor(`return !!document.querySelector('input[name="username"]')`);
  await session.execute(`document.querySelector('[data-mode="login"]')?.click()`);
  for (const [field, value] of [['username', name], ['password', password]]) {
    const el = await session.cmd('POST', '/element', { using: 'css selector', value: `input[name="${field}"]` });
    const id = Object.values(el)[0];
    await session.cmd('POST', `/element/${id}/clear`, {});
    await session.cmd('POST', `/element/${id}/value`, { text: value });
  }
  await session.execute(`document.querySelector('.signin-submit').click()`);
  const root = `document.querySelector('[data-root="main"]')?.dataset`;
  await session.waitFor(admin ? `return ${root}.admin === 'true'` : `return ${root}.signedIn === 'true'`, 30000);
}

// Calls a command through the page's bridge; resolves to { ok, value }. `timeoutMs` widens the
// script time-out for commands that legitimately run long (first downloads, big folders).
export async function invokeInPage(session, cmd, args, { timeoutMs } = {}) {
  if (timeoutMs) await session.timeouts({ script: timeoutMs });
  try {
    return await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__BC_IPC__.invoke(arguments[0], arguments[1])
         .then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, value: e }));`,
      cmd,
      args,
    );
  } finally {
    if (timeoutMs) await session.timeouts({ script: DEFAULT_SCRIPT_TIMEOUT_MS });
  }
}

// Relative file path -> SHA-256 of every file under `dir`, for comparing a folder before and after.
export function digests(dir) {
  const out = {};
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out[relative(dir, p)] = createHash('sha256').update(readFileSync(p)).digest('hex');
    }
  };
  walk(dir);
  return out;
}

// Brings the session's window to the front, then clicks the middle of the element with the X
// pointer, as a user does.
export async function xClick(session, selector) {
  await invokeInPage(session, 'plugin:window|set_focus', { label: await session.execute('return window.__BC_IPC__.label') });
  await pointerClick(session, selector);
}

// Types the text with the X keyboard into whatever has the focus, one key at a time.
export function xType(session, text, delayMs = 120) {
  xdo(session, 'type', '--delay', String(delayMs), text);
}

// The pixels of an 8-bit, non-interlaced PNG (grey, RGB, palette, grey + alpha or RGBA, as the
// X server's and the driver's screenshots are): { width, height, at(x, y) -> [r, g, b] }.
export function decodePng(png) {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const [depth, type, , , interlace] = png.subarray(24, 29);
  if (depth !== 8 || interlace !== 0) throw new Error(`PNG of depth ${depth}, interlace ${interlace}`);
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  const idat = [];
  let palette = null;
  for (let off = 8; off < png.length; ) {
    const len = png.readUInt32BE(off);
    const kind = png.toString('latin1', off + 4, off + 8);
    const body = png.subarray(off + 8, off + 8 + len);
    if (kind === 'IDAT') idat.push(body);
    if (kind === 'PLTE') palette = body;
    off += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? px[y * stride + i - channels] : 0;
      const b = y > 0 ? px[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? px[(y - 1) * stride + i - channels] : 0;
      // Paeth: the neighbour nearest to a + b - c, ties to a, then b.
      const p = a + b - c;
      const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      px[y * stride + i] = (line[i] + [0, a, b, (a + b) >> 1, paeth][filter]) & 0xff;
    }
  }
  const at = (x, y) => {
    const o = Math.round(y) * stride + Math.round(x) * channels;
    if (type === 3) return [...palette.subarray(px[o] * 3, px[o] * 3 + 3)];
    if (type === 0 || type === 4) return [px[o], px[o], px[o]];
    return [px[o], px[o + 1], px[o + 2]];
  };
  return { width, height, at };
}

// The contrast ratio of two [r, g, b] colours (WCAG 2).
export function contrastRatio(a, b) {
  const lum = ([r, g, b_]) => {
    const c = [r, g, b_].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const [hi, lo] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}

// How the text of the element `selector` reads on its ground as drawn in the window's screenshot
// `shot` (focusedWindowScreenshot): the ground is read at `points(width, height)`, CSS pixel
// offsets in the element's box where no text is, against the element's text colour. Resolves to
// the lowest contrast ratio found, with its colours.
export async function drawnContrast(session, shot, selector, points) {
  const look = await session.execute(
    `const e = document.querySelector(arguments[0]); const r = e.getBoundingClientRect();
     return { box: [r.left, r.top, r.width, r.height], zoom: window.outerWidth / window.innerWidth, text: getComputedStyle(e).color };`,
    selector,
  );
  const png = decodePng(readFileSync(shot));
  const text = look.text.match(/[\d.]+/g).slice(0, 3).map(Number);
  const [left, top, width, height] = look.box;
  const found = points(width, height).map(([x, y]) => {
    const ground = png.at((left + x) * look.zoom, (top + y) * look.zoom);
    return { ratio: contrastRatio(ground, text), ground, text };
  });
  return found.reduce((a, b) => (b.ratio < a.ratio ? b : a));
}
