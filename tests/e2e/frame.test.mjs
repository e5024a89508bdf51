// The main window's frame in the real program: start-up, sidebar and top bar, the four themes
// kept across restarts, zoom following the window width, the error boundary and error reports,
// crash-log forwarding, and Escape closing one dialog at a time. Screenshots go to BC_E2E_SHOTS.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startStandIn, callStandIn } from '../../tools/service/index.mjs';
import { Harness, contrastRatio, decodePng, focusedWindowScreenshot, invokeInPage, sleep } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = process.env.BC_E2E_SHOTS ?? join(process.cwd(), 'e2e-screenshots');

const THEMES = [
  ['liquid-white', 'rgb(255, 255, 255)'],
  ['liquid-mint', 'rgb(238, 250, 245)'],
  ['liquid-arctic', 'rgb(240, 246, 252)'],
  ['liquid-night', 'rgb(10, 11, 24)'],
];

async function startMain(h) {
  const s = await h.start();
  await s.switchToLabel('main');
  await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
  // the window shows itself after its first picture; sizes set before that are not a resize
  await s.waitFor("return document.visibilityState === 'visible'");
  return s;
}

// Signs in through the sign-in screen as the stand-in's ordinary user.
async function signIn(s) {
  await s.waitFor(`return !!document.querySelector('input[name="username"]')`);
  await s.execute(`document.querySelector('[data-mode="login"]')?.click()`);
  for (const [name, text] of [['username', 'demo'], ['password', 'demo1234']]) {
    const el = await s.cmd('POST', '/element', { using: 'css selector', value: `input[name="${name}"]` });
    const id = Object.values(el)[0];
    await s.cmd('POST', `/element/${id}/clear`, {});
    await s.cmd('POST', `/element/${id}/value`, { text });
  }
  await s.execute(`document.querySelector('.signin-submit').click()`);
  await s.waitFor("return document.querySelector('[data-sidebar]') !== null");
}

// The stand-in's answer body for a set-up or check call.
const service = async (...args) => (await callStandIn(...args)).json;
const serviceLogs = async (svc) => (await service(svc, 'GET', '/__control/state')).logs;

describe('main window frame', () => {
  let svc;
  let h;
  let s;

  before(async () => {
    svc = await startStandIn();
    h = new Harness(binary, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath });
    await h.setUp();
    s = await startMain(h);
    await signIn(s);
  });
  after(async () => {
    await h?.tearDown();
    await svc?.close();
  });

  it('shows the sidebar and the top bar with their texts, zoomed for the default width', async () => {
    const frame = await s.execute(`return {
      root: document.querySelector('[data-root]').dataset.root,
      nav: [...document.querySelectorAll('[data-page]')].filter((e) => e.tagName === 'BUTTON').map((e) => e.textContent.trim()),
      quick: document.querySelector('.sidebar-quick-title')?.textContent,
      fav: document.querySelector('[data-favorites]')?.textContent,
      tools: [...document.querySelectorAll('[data-tool]')].map((e) => e.dataset.tool),
      placeholder: document.querySelector('.topbar-search-input')?.placeholder,
      swatches: [...document.querySelectorAll('[data-theme-id]')].map((e) => e.title),
      username: document.querySelector('.sidebar-username')?.textContent,
      theme: document.documentElement.getAttribute('data-theme'),
      innerWidth: window.innerWidth,
      scrolls: document.scrollingElement.scrollHeight > window.innerHeight,
    }`);
    assert.equal(frame.root, 'main');
    assert.deepEqual(frame.nav, ['全部图标']);
    assert.equal(frame.quick, '快速访问');
    assert.equal(frame.fav, '★收藏夹');
    assert.deepEqual(frame.tools, ['sticker', 'vault']);
    assert.equal(frame.placeholder, '搜索图标名称或标签...');
    assert.deepEqual(frame.swatches, ['纯白 · White', '薄荷青 · Mint', '极地白蓝 · Arctic', '深夜模式 · Night']);
    assert.equal(frame.username, 'demo');
    assert.equal(frame.theme, 'liquid-white');
    // 1280 px at zoom 0.7 lays the page out about 1828 CSS pixels wide, also after the reload
    // that the sign-in made
    assert.ok(Math.abs(frame.innerWidth - 1280 / 0.7) < 4, `inner width ${frame.innerWidth}`);
    assert.equal(frame.scrolls, false);
  });

  it('applies each theme from its swatch and keeps the last one after a restart', async () => {
    for (const [id, solid] of THEMES) {
      await s.execute(`document.querySelector('[data-theme-id="${id}"]').click()`);
      await s.waitFor(`return document.documentElement.getAttribute('data-theme') === '${id}'`);
      // the body fades to the new colour in 0.4 s
      await s.waitFor(`return getComputedStyle(document.body).backgroundColor === '${solid}'`);
      const state = await s.execute(`return {
        stored: localStorage.getItem('marrowlight-theme'),
        current: document.querySelector('.topbar-swatch.is-current')?.dataset.themeId,
      }`);
      assert.deepEqual(state, { stored: id, current: id });
      await s.screenshot(join(shots, `main-${id}.png`));
    }
    await s.close();
    s = await startMain(h);
    // The kept theme is on from the page's first style pass: nothing fades in at start.
    const atStart = await s.execute(`return {
      theme: document.documentElement.getAttribute('data-theme'),
      body: getComputedStyle(document.body).backgroundColor,
      fading: document.getAnimations().filter((a) => a.effect?.target === document.body).map((a) => a.transitionProperty),
    }`);
    assert.deepEqual(atStart, { theme: 'liquid-night', body: 'rgb(10, 11, 24)', fading: [] });
    await s.waitFor("return document.querySelector('[data-sidebar]') !== null");
    const after = await s.execute(`return {
      theme: document.documentElement.getAttribute('data-theme'),
      boot: document.documentElement.style.getPropertyValue('--boot-bg'),
      body: getComputedStyle(document.body).backgroundColor,
    }`);
    assert.deepEqual(after, { theme: 'liquid-night', boot: '#0a0b18', body: 'rgb(10, 11, 24)' });
    await s.execute(`document.querySelector('[data-theme-id="liquid-white"]').click()`);
  });

  it('shows a notice on the glass card of the theme, its text readable in the white and the night theme', async () => {
    const admin = (await service(svc, 'POST', '/api/auth/login', { username: 'admin', password: 'admin123', device_id: 'dev_e2e' })).token;
    const content = '新增 120 款冬季主题图标，覆盖办公、学习、游戏三大类。\n旧版图标包已合并进图库，收藏不受影响。\n如有问题请在设置里反馈。';
    await service(svc, 'POST', '/api/admin/notices', { title: '冬季图标上新', content, enabled: true }, admin);
    await s.execute(`document.querySelector('[data-theme-id="liquid-night"]').click()`);
    await s.waitFor(`return localStorage.getItem('marrowlight-theme') === 'liquid-night'`);
    // The notice comes a few seconds after a start.
    await s.close();
    s = await startMain(h);
    await s.waitFor(`return !!document.querySelector('.notice-card')`, 30000);
    for (const theme of ['liquid-night', 'liquid-white']) {
      await s.execute(`document.querySelector('[data-theme-id="${theme}"]').click()`);
      await s.waitFor(`return document.documentElement.getAttribute('data-theme') === '${theme}'`);
      await sleep(600); // the theme's colours fade in
      const shot = join(shots, `notice-${theme}.png`);
      await focusedWindowScreenshot(s, shot);
      const look = await s.execute(`const box = document.querySelector('.notice-content');
        const card = getComputedStyle(document.querySelector('.notice-card'));
        const r = box.getBoundingClientRect();
        return { rect: [r.left, r.top, r.width], zoom: window.outerWidth / window.innerWidth, text: getComputedStyle(box).color,
          card: card.backgroundColor, blur: card.backdropFilter || card.webkitBackdropFilter };`);
      // The box's ground as drawn, in its top padding where no text is, against its text colour.
      const png = decodePng(readFileSync(shot));
      const [left, top, width] = look.rect.map((v) => v * look.zoom);
      const grounds = [0.25, 0.5, 0.75].map((f) => png.at(left + width * f, top + 5 * look.zoom));
      const text = look.text.match(/\d+/g).slice(0, 3).map(Number);
      for (const g of grounds) assert.ok(contrastRatio(g, text) >= 4.5, `${theme}: text ${text} on ${g}: ${contrastRatio(g, text).toFixed(2)}:1`);
      // The theme's glass, not an opaque card.
      assert.match(look.card, /^rgba\(.*, 0?\.\d+\)$/, look.card);
      assert.match(look.blur, /blur/);
    }
    await s.execute(`[...document.querySelectorAll('.notice-btn')].find((b) => b.textContent === '我知道了').click()`);
    await s.waitFor(`return !document.querySelector('.notice-card')`);
  });

  it('keeps the zoom across a reload of the page', async () => {
    await s.execute('location.reload()');
    await sleep(300);
    await s.waitFor("return document.documentElement.dataset.pageReady === '1' && document.querySelector('[data-sidebar]') !== null");
    await sleep(500); // a wrong start-up zoom would be set by now
    const width = await s.execute('return window.innerWidth');
    assert.ok(Math.abs(width - 1280 / 0.7) < 4, `inner width ${width}`);
  });

  it('raises the zoom when the window is widened', async () => {
    await s.setWindowRect({ width: 1920, height: 900 });
    // 1920 px wants zoom 0.75: the page is then laid out 2560 CSS pixels wide
    await s.waitFor('return Math.abs(window.innerWidth - 2560) < 4', 15000);
    await s.setWindowRect({ width: 1280, height: 820 });
    await s.waitFor('return Math.abs(window.innerWidth - 1280 / 0.7) < 4', 15000);
  });

  it('closes only the top dialog on Escape', async () => {
    const esc = () =>
      s.execute(`document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))`);
    const open = () => s.execute(`return [...document.querySelectorAll('[data-dialog], [data-view="vault-settings"]')].map((e) => e.dataset.dialog ?? e.dataset.view)`);
    await s.execute(`document.querySelector('[data-tool="vault"]').click()`);
    await s.waitFor(`return document.querySelector('[data-view="vault-settings"]') !== null`);
    await s.execute(`document.querySelector('.sidebar-icon-btn[title="设置"]').click()`);
    await s.waitFor(`return document.querySelector('[data-dialog="settings"]') !== null`);
    await s.execute(`document.querySelector('[data-open-update]').click()`);
    await s.waitFor(`return document.querySelector('[data-dialog="update"]') !== null`);
    assert.deepEqual((await open()).sort(), ['settings', 'update', 'vault-settings']);
    await esc();
    await sleep(100);
    assert.deepEqual((await open()).sort(), ['settings', 'vault-settings']);
    await esc();
    await sleep(100);
    assert.deepEqual(await open(), ['vault-settings']);
    // an Escape typed into the search field belongs to the field
    await s.execute(`document.querySelector('.topbar-search-input')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))`);
    await sleep(100);
    assert.deepEqual(await open(), ['vault-settings']);
    await esc();
    await sleep(100);
    assert.deepEqual(await open(), []);
  });

  it('shows the fallback for a view that fails while drawing, and reports it once', async () => {
    const r = await s.executeAsync(`const done = arguments[0];
      const errors = [];
      const orig = console.error;
      console.error = (...a) => { errors.push(a.map(String).join(' ')); orig.apply(console, a); };
      // Find the sidebar's component through the view library's tree and make it fail.
      const target = document.querySelector('[data-sidebar]');
      const seen = new Set();
      let found = null;
      const walk = (v) => {
        if (!v || typeof v !== 'object' || seen.has(v) || found) return;
        seen.add(v);
        if (typeof v.type === 'function' && v.__c && v.__e === target) { found = v.__c; return; }
        for (const c of v.__k || []) walk(c);
      };
      walk(document.getElementById('root').__k);
      if (!found) return done({ error: 'no component' });
      found.render = () => { throw new Error('view failed on purpose'); };
      found.forceUpdate();
      setTimeout(() => done({ errors, text: document.querySelector('[data-error-fallback]')?.innerText }), 300);`);
    assert.equal(r.error, undefined);
    assert.match(r.text, /应用遇到错误/);
    assert.match(r.text, /点击下方按钮重新加载应用/);
    assert.match(r.text, /重新加载/);
    assert.ok(r.errors.some((e) => e.startsWith('Application Error:') && e.includes('view failed on purpose')), r.errors.join('\n'));
    assert.ok(r.errors.some((e) => e.startsWith('Component Stack:')));
    await s.screenshot(join(shots, 'error-fallback.png'));
    const end = Date.now() + 10000;
    let mine = [];
    while (Date.now() < end && mine.length === 0) {
      await sleep(200);
      mine = (await serviceLogs(svc)).filter((l) => l.message === 'view failed on purpose');
    }
    await sleep(1000); // a second report would have come by now
    mine = (await serviceLogs(svc)).filter((l) => l.message === 'view failed on purpose');
    assert.equal(mine.length, 1, JSON.stringify(mine));
    assert.equal(mine[0].kind, 'boundary');
    assert.equal(mine[0].appVersion, '1.1.80');
    assert.ok(typeof mine[0].extra?.componentStack === 'string');
    await s.execute(`document.querySelector('.error-fallback-button').click()`);
    await s.waitFor("return document.querySelector('[data-sidebar]') !== null");
  });
});

// Every file below `dir` whose name matches `re`.
function findFiles(dir, re, out = []) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) findFiles(p, re, out);
    else if (re.test(e.name)) out.push(p);
  }
  return out;
}

// One program for both: the agreement case comes last, since it leaves the main page.
describe('crash logs and the agreement page without the web service', () => {
  const h = new Harness(binary);
  let s;
  before(async () => {
    await h.setUp();
    s = await startMain(h);
  });
  after(async () => {
    await h.tearDown();
  });

  it('records an uncaught error of the page in the crash log', async () => {
    await s.execute(`setTimeout(() => { throw new Error('uncaught on purpose'); }, 0)`);
    let texts = [];
    for (let i = 0; i < 50 && !texts.some((t) => t.includes('uncaught on purpose')); i++) {
      await sleep(100);
      const r = await invokeInPage(s, 'drain_crash_logs', {});
      texts = texts.concat(r.value);
    }
    const entry = texts.find((t) => t.includes('uncaught on purpose'));
    assert.ok(entry, JSON.stringify(texts));
    assert.match(entry, /Frontend Error/);
  });

  it('keeps a crash log of an earlier run for the next start while the service cannot take it', async () => {
    const args = { message: 'left by the last run', source: 'app.js', lineno: '7', colno: '3', stack: '' };
    assert.equal((await invokeInPage(s, 'log_frontend_error', args)).ok, true);
    await s.close();
    s = await startMain(h);
    // the forwarding finds no service and hands the text back under a new name
    const end = Date.now() + 20000;
    let kept = [];
    while (Date.now() < end && kept.length === 0) {
      await sleep(200);
      kept = findFiles(h.machine, /^crash_\d+_unsent\d+\.log$/);
    }
    assert.equal(kept.length, 1, 'one unsent crash log');
    assert.match(readFileSync(kept[0], 'utf8'), /left by the last run/);
    const again = await invokeInPage(s, 'drain_crash_logs', {});
    assert.ok(again.value.some((t) => t.includes('left by the last run')));
  });

  it('serves the agreement with its headings and style, without scripts', async () => {
    await s.execute(`location.href = '/legal/agreement.html'`);
    // the window's own page has headings too: wait for the agreement's document
    await s.waitFor(
      `return location.pathname === '/legal/agreement.html' && document.readyState === 'complete' && document.querySelector('h1') !== null`,
    );
    const page = await s.execute(`return {
      title: document.title,
      h1: document.querySelector('h1').textContent,
      parts: [...document.querySelectorAll('h2')].map((e) => e.firstChild.textContent.trim()),
      articles: [...document.querySelectorAll('h3')].map((e) => e.textContent.split(/\\s+/)[0].replace(/\\u00a0.*/, '')),
      color: getComputedStyle(document.querySelector('h1')).color,
      scripts: document.scripts.length,
    }`);
    assert.equal(page.title, 'Brindlecove 用户协议与隐私政策');
    assert.equal(page.h1, 'Brindlecove 用户协议与隐私政策');
    assert.deepEqual(page.parts, ['第一部分\u00a0\u00a0用户服务协议', '第二部分\u00a0\u00a0隐私政策', '第三部分\u00a0\u00a0其他条款']);
    assert.equal(page.articles.length, 18);
    assert.equal(page.articles[0], '第一条');
    assert.equal(page.articles[17], '第十八条');
    assert.equal(page.color, 'rgb(99, 102, 241)'); // the inline style sheet ran under the nonce
    assert.equal(page.scripts, 0);
    await s.screenshot(join(shots, 'agreement.png'));
  });
});

describe('crash logs forwarded to the web service', () => {
  let svc;
  let h;
  let s;
  before(async () => {
    svc = await startStandIn();
    h = new Harness(binary, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath });
    await h.setUp();
    s = await startMain(h);
  });
  after(async () => {
    await h?.tearDown();
    await svc?.close();
  });

  const waitFor = async (fn, ms = 20000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > end) return v;
      await sleep(200);
    }
  };
  const restart = async () => {
    await s.close();
    s = await startMain(h);
  };

  it('keeps a crash log the service refuses, and forwards it at the next start', async () => {
    const args = { message: 'crashed in the last run', source: 'app.js', lineno: '7', colno: '3', stack: '' };
    assert.equal((await invokeInPage(s, 'log_frontend_error', args)).ok, true);
    await service(svc, 'POST', '/__control/fault', { mode: 'server-error', path: '/api/log' });
    await restart();
    const kept = await waitFor(() => findFiles(h.machine, /^crash_\d+_unsent\d+\.log$/).length > 0);
    assert.ok(kept, 'the refused crash log is kept');
    assert.equal((await serviceLogs(svc)).length, 0);

    await service(svc, 'POST', '/__control/clear', {});
    await restart();
    const mine = async () => (await serviceLogs(svc)).filter((l) => l.message.includes('crashed in the last run'));
    await waitFor(async () => (await mine()).length > 0);
    await sleep(500);
    const sent = await mine();
    assert.equal(sent.length, 1, JSON.stringify(sent));
    assert.equal(sent[0].kind, 'frontend');
    assert.equal(sent[0].message, '消息: crashed in the last run');
    assert.deepEqual(sent[0].extra, { source: 'crash_log' });
    assert.match(sent[0].stack, /类型: Frontend Error/);
    // taken by the service: nothing is left for the next start
    await waitFor(() => findFiles(h.machine, /^crash_\d+(_unsent\d+)?\.log$/).length === 0, 5000);
    assert.deepEqual((await invokeInPage(s, 'drain_crash_logs', {})).value, []);
  });
});
