// Accounts end to end: the real program under Xvfb against the stand-in web service over HTTPS,
// the stand-in's certificate trusted only through the test setting that names it.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makePng } from '../../tools/service/png.mjs';
import { startStandIn, callStandIn } from '../../tools/service/index.mjs';
import { Harness, invokeInPage, pointerClick, sleep } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = process.env.BC_E2E_SHOTS ?? mkdtempSync(join(tmpdir(), 'bc-e2e-shots-'));
mkdirSync(shots, { recursive: true });

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Calls the stand-in directly (test set-up and checks), trusting its certificate.
const service = callStandIn;

describe('accounts against the stand-in web service', () => {
  let svc;
  let h;
  let s;
  // Files the tests hand to the program, removed with the run.
  const scratch = mkdtempSync(join(tmpdir(), 'bc-e2e-service-'));
  const avatarFile = join(scratch, 'wide.png');

  const find = async (css) => (await s.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
  // The page is zoomed to the window's width; a click by script does not depend on coordinates.
  const click = async (css) => {
    await find(css);
    await s.execute(`document.querySelector(arguments[0]).click()`, css);
  };
  const type = async (css, text) => {
    const id = await find(css);
    await s.cmd('POST', `/element/${id}/clear`, {});
    await s.cmd('POST', `/element/${id}/value`, { text });
  };
  const text = (css) => s.execute(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
  const waitText = (css, expected, ms = 15000) =>
    s.waitFor(`return (document.querySelector(${JSON.stringify(css)})?.textContent ?? '').includes(${JSON.stringify(expected)})`, ms);
  const signedIn = (v) => s.waitFor(`return document.querySelector('[data-root="main"]')?.dataset.signedIn === '${v}'`);
  const screenshot = (name) => s.pageScreenshot(join(shots, name));
  // The old document stays ready until the new one replaces it: wait for a fresh one, marked
  // apart from the old, rather than for a set time.
  const reload = async () => {
    await s.execute('window.__bcBeforeReload = true; location.reload()');
    await s.waitFor("return !window.__bcBeforeReload && document.documentElement.dataset.pageReady === '1'");
  };
  const signIn = async (name, password) => {
    await click('[data-mode="login"]');
    await type('input[name="username"]', name);
    await type('input[name="password"]', password);
    await click('.signin-submit');
  };
  const signOut = async () => {
    await click('.sidebar-logout');
    await signedIn('false');
  };
  const loginRequests = async () =>
    (await service(svc, 'GET', '/__control/requests')).json.requests.filter((r) => r.path === '/api/auth/login').length;

  before(async () => {
    // The runtime files the build serves (the ONNX Runtime library and the segmentation model).
    svc = await startStandIn({ revealResetCode: true, modelsDir: join(dirname(binary), '..', 'model_service', 'files') });
    writeFileSync(avatarFile, makePng(300, [37, 99, 235]));
    h = new Harness(binary, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath });
    await h.setUp();
    s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    await s.waitFor("return !!document.querySelector('[data-view=\"signin\"]')");
  });
  after(async () => {
    await h?.tearDown();
    await svc?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  it('talks to the stand-in over HTTPS with its policy following the origin', async () => {
    const csp = await s.executeAsync(`const done = arguments[0];
      fetch('/index.html').then((r) => done(r.headers.get('content-security-policy')), (e) => done(String(e)));`);
    assert.ok(csp.includes(`connect-src 'self' ${svc.origin} `), csp);
    // The page reaches the service only because the test certificate is allowed for its host.
    const me = await s.executeAsync(`const done = arguments[0];
      fetch(${JSON.stringify(svc.origin + '/api/notice')}).then((r) => done(r.status), (e) => done(String(e)));`);
    assert.equal(me, 200);
    // The allowance is for that host only: the same server under another name is refused.
    const loads = await s.executeAsync(`const done = arguments[arguments.length - 1];
      const load = (src) => new Promise((r) => { const i = new Image(); i.onload = () => r('loaded'); i.onerror = () => r('refused'); i.src = src; });
      Promise.all([load(arguments[0]), load(arguments[1])]).then(done);`,
      `${svc.origin}/api/thumbs/thumb-1.png`, `${svc.origin.replace('127.0.0.1', 'localhost')}/api/thumbs/thumb-2.png`);
    assert.deepEqual(loads, ['loaded', 'refused']);
    await screenshot('signin.png');
    // the sign-in screen in each theme (its glows take the theme's accent)
    const theme = await s.execute(`return document.documentElement.getAttribute('data-theme')`);
    for (const id of ['liquid-white', 'liquid-night', 'liquid-mint', 'liquid-arctic']) {
      await s.execute(`document.documentElement.setAttribute('data-theme', arguments[0])`, id);
      await s.waitFor(`return document.getAnimations().every((a) => a.playState !== 'running')`);
      await screenshot(`signin-${id}.png`);
    }
    await s.execute(`document.documentElement.setAttribute('data-theme', arguments[0])`, theme);
  });

  it('downloads the runtime files over HTTPS, trusting only the named test certificate', async () => {
    const dir = mkdtempSync(join(scratch, 'matting-'));
    writeFileSync(join(dir, 'in.png'), makePng(64, [220, 40, 40]));
    const win = (p) => 'Z:' + p.replace(/\//g, '\\');
    // The result goes where the tools keep theirs.
    const out = await invokeInPage(s, 'get_output_dir', {});
    assert.equal(out.ok, true, JSON.stringify(out.value));
    // A first use downloads about 50 MB and loads the runtime: give it more than a click's time.
    const r = await invokeInPage(s, 'remove_background', { inputPath: win(join(dir, 'in.png')), outputPath: `${out.value}\\service-e2e.png` },
      { timeoutMs: 180000 });
    assert.equal(r.ok, true, JSON.stringify(r.value));
    const asked = (await service(svc, 'GET', '/__control/requests')).json.requests.map((q) => q.path);
    assert.ok(asked.includes('/updates/models/onnxruntime.dll'), asked.join(' '));
    assert.ok(asked.includes('/updates/models/birefnet-lite-v1.onnx'), asked.join(' '));
  });

  it('registers a new account; the token is not in local storage and survives a reload', async () => {
    await click('[data-mode="register"]');
    await type('input[name="username"]', 'e2e_alice');
    await type('input[name="password"]', 'abc123');
    await type('input[name="confirm"]', 'abc124');
    assert.equal(await text('.signin-hint'), '两次密码不一致');
    await type('input[name="confirm"]', 'abc123');
    await type('input[name="email"]', 'alice@example.org');
    await click('.signin-submit');
    await signedIn('true');
    const stored = await s.execute('return Object.entries(localStorage)');
    assert.equal(stored.some(([k]) => k === 'marrowlight-token'), false);
    const tokens = (await service(svc, 'GET', '/__control/state')).json.tokens;
    assert.equal(tokens.length, 1);
    await reload();
    await signedIn('true');
    assert.equal(await s.execute("return document.querySelector('[data-root=\"main\"]').dataset.admin"), 'false');
  });

  it('swaps the per-account local storage between accounts', async () => {
    await s.execute(`localStorage.setItem('marrowlight-favorites', '["alice"]')`);
    await signOut();
    assert.equal(await s.execute(`return localStorage.getItem('marrowlight-favorites')`), null);
    await signIn('demo', 'demo1234');
    await signedIn('true');
    assert.equal(await s.execute(`return localStorage.getItem('marrowlight-favorites')`), null);
    await s.execute(`localStorage.setItem('marrowlight-favorites', '["demo"]')`);
    await signOut();
    await signIn('e2e_alice', 'abc123');
    await signedIn('true');
    await s.waitFor(`return localStorage.getItem('marrowlight-favorites') === '["alice"]'`);
  });

  it('returns to the sign-in screen when the service refuses the session ("session-expired")', async () => {
    assert.equal((await service(svc, 'POST', '/__control/revoke', { username: 'e2e_alice' })).status, 200);
    await reload();
    await s.waitFor(`return document.querySelector('[data-root="main"]')?.dataset.sessionExpired === 'true'`);
    assert.equal(await s.execute(`return localStorage.getItem('marrowlight-session')`), null);
    const load = await invokeInPage(s, 'service_session_load', {});
    assert.equal(load.value.token, null);
  });

  it('resets a forgotten password by mail; the code never shows in the page', async () => {
    await click('.signin-forgot .signin-link');
    await type('input[name="reset-email"]', 'alice@example.org');
    await click('.reset-main');
    await waitText('.reset-card', '验证码已发送至邮箱');
    const code = (await service(svc, 'GET', '/__control/outbox')).json.mails.at(-1).code;
    assert.match(code, /^\d{6}$/);
    const page = await s.execute('return document.body.innerText');
    assert.equal(page.includes(code), false, 'the code the service answered is not shown');
    await click('.reset-secondary');
    await type('input[name="reset-code"]', code);
    await type('input[name="reset-password"]', 'newpass9');
    await click('.reset-main');
    await waitText('.reset-card', '密码已重置');
    await click('.reset-main');
    await signIn('e2e_alice', 'abc123');
    await waitText('.signin-error', '用户名或密码错误');
    await signIn('e2e_alice', 'newpass9');
    await signedIn('true');
  });

  it('changes the user name and the avatar in the profile window', async () => {
    await click('[data-user-card]');
    await s.waitFor("return !!document.querySelector('[data-view=\"profile\"]')");
    assert.equal(await text('.role-badge'), '免费用户');
    assert.equal(await s.execute("return !!document.querySelector('[data-avatar=\"initial\"]')"), true);
    await screenshot('profile.png');

    await click('.profile-name-row .profile-small-btn');
    await type('input[name="new-username"]', 'demo');
    await click('.profile-small-btn.primary');
    await waitText('.profile-status', '该用户名已被使用，请换一个');
    await type('input[name="new-username"]', 'alice_renamed');
    await click('.profile-small-btn.primary');
    await waitText('.profile-status', '用户名修改成功（每年限改2次）');
    assert.equal(await text('[data-field="username"]'), 'alice_renamed');

    const input = await find('.profile-avatar input[type="file"]');
    await s.cmd('POST', `/element/${input}/value`, { text: avatarFile });
    await s.waitFor("return !!document.querySelector('.avatar-preview-img')");
    const side = await s.executeAsync(`const done = arguments[0]; const i = new Image();
      i.onload = () => done([i.naturalWidth, i.naturalHeight]); i.src = document.querySelector('.avatar-preview-img').src;`);
    assert.deepEqual(side, [64, 64]);
    await screenshot('profile-avatar-preview.png');
    await click('.avatar-preview-buttons .primary');
    await waitText('.profile-status', '头像更新成功');
    // The service keeps the avatar as a file; after a reload the page shows it from that key.
    await reload();
    await signedIn('true');
    await click('[data-user-card]');
    await s.waitFor("return document.querySelector('[data-avatar=\"image\"]')?.src.startsWith('data:image/jpeg')");
    await screenshot('profile-after.png');
    await click('.profile-close');
  });

  it('shows a published notice once per account and marks it seen when closed', async () => {
    const admin = (await service(svc, 'POST', '/api/auth/login', { username: 'admin', password: 'admin123' })).json.token;
    await service(svc, 'POST', '/api/admin/notices', { title: '版本公告', content: '第一行\n第二行', linkUrl: 'http://plain.example', enabled: true }, admin);
    await reload();
    await s.waitFor("return !!document.querySelector('.notice-card')", 10000);
    assert.equal(await text('.notice-title'), '版本公告');
    assert.equal(await s.execute("return document.querySelectorAll('.notice-btn').length"), 1, 'a plain-http link gets no button');
    await screenshot('notice.png');
    await click('.notice-btn-ok');
    await reload();
    await sleep(4000);
    assert.equal(await s.execute("return !!document.querySelector('.notice-card')"), false);
  });

  it('says in the gallery that the service cannot be reached, instead of an empty gallery', async () => {
    await signedIn('true');
    await service(svc, 'POST', '/__control/fault', { mode: 'drop', path: '/api/artworks', times: 20 });
    await reload();
    await signedIn('true');
    await s.waitFor(`return document.querySelector('[data-empty="offline"], [data-offline="bar"]')`, 30000);
    assert.match(await text('[data-view="gallery"]'), /无法连接服务器，请检查网络连接后重试/);
    assert.doesNotMatch(await text('[data-view="gallery"]'), /没有找到匹配的图标/);
    assert.ok(await s.execute(`return !!document.querySelector('[data-action="gallery-retry"]')`));
    await screenshot('gallery_service_unreachable.png');
    await service(svc, 'POST', '/__control/clear');
    // A new page forgets the failed connection (the next case counts its requests).
    await reload();
    await signedIn('true');
  });

  it('an administrator started offline: 重试 asks at once, and the tools and the creator centre come back', async () => {
    await signOut();
    // The first sign-in: while the works are on their way the gallery says it is loading.
    await service(svc, 'POST', '/__control/fault', { mode: 'slow', path: '/api/artworks', delayMs: 4000, times: 1 });
    await signIn('admin', 'admin123');
    await s.waitFor(`return document.querySelector('[data-root="main"]')?.dataset.admin === 'true'`, 30000);
    await s.waitFor(`return document.querySelector('[data-empty="loading"]')?.textContent === '正在加载图标…'`, 3000);
    await screenshot('first_sign_in_loading.png');
    await s.waitFor(`return !document.querySelector('[data-empty="loading"]')`, 30000);
    // the notice published earlier, new to this account
    await s.waitFor("return !!document.querySelector('.notice-card')", 10000);
    await pointerClick(s, '.notice-btn-ok');
    await s.waitFor("return !document.querySelector('.notice-card')");

    // Started with the service out of reach: the stored administrator has no tools yet.
    await service(svc, 'POST', '/__control/fault', { mode: 'drop', path: '/api/' });
    await reload();
    await signedIn('true');
    await s.waitFor(`return !!document.querySelector('[data-action="gallery-retry"]')`, 30000);
    assert.equal(await s.execute(`return document.querySelector('[data-root="main"]').dataset.admin`), 'false');
    assert.equal(await s.execute(`return document.querySelector('[data-tool="ico"]')`), null);
    await screenshot('admin_started_offline.png');
    // Back: one 重试 by the pointer goes through at once, past the breaker's minute.
    await service(svc, 'POST', '/__control/clear');
    // (the works' answer held a moment, so that the page can be seen trying)
    await service(svc, 'POST', '/__control/fault', { mode: 'slow', path: '/api/artworks', delayMs: 3000, times: 1 });
    const asked = (await service(svc, 'GET', '/__control/requests')).json.requests.length;
    await pointerClick(s, '[data-action="gallery-retry"]');
    await s.waitFor(`return document.querySelector('[data-offline]')?.dataset.retrying === 'true'`, 2000);
    assert.match(await text('[data-offline]'), /正在重新连接服务器…/);
    await screenshot('gallery_retrying.png');
    await s.waitFor(`return document.querySelector('[data-root="main"]')?.dataset.admin === 'true'`, 15000);
    await s.waitFor(`return !document.querySelector('[data-offline]') && document.querySelectorAll('[data-icon-id]').length > 0`, 15000);
    const paths = (await service(svc, 'GET', '/__control/requests')).json.requests.slice(asked).map((r) => r.path);
    assert.ok(paths.includes('/api/me') && paths.includes('/api/artworks'), paths.join(' '));
    for (const tool of ['ico', 'cutout', 'cursor']) assert.ok(await s.execute(`return !!document.querySelector('[data-tool="${tool}"]')`), tool);
    await screenshot('admin_back_online.png');

    // The creator centre with the service out of reach: its message and 重试, no zeros.
    await service(svc, 'POST', '/__control/fault', { mode: 'drop', path: '/api/artworks/authored/me' });
    await pointerClick(s, 'button[data-page="creator"]');
    await s.waitFor(`return !!document.querySelector('[data-view="creator"] [data-action="creator-retry"]')`, 30000);
    const offline = await text('[data-view="creator"]');
    assert.match(offline, /无法连接服务器，请检查网络连接后重试/);
    assert.doesNotMatch(offline, /已发布作品 \(0\)|作品集 \(0\)|已发布\s*0/);
    await screenshot('creator_offline.png');
    await service(svc, 'POST', '/__control/clear');
    await pointerClick(s, '[data-action="creator-retry"]');
    await waitText('[data-view="creator"]', '已发布作品 (');
    assert.equal(await s.execute(`return document.querySelector('[data-view="creator"] [data-offline]')`), null);
    await screenshot('creator_back_online.png');
    await click('[data-action="creator-back"]');
  });

  it('trips the breaker on a dead service: one failed request, then none for the window', async () => {
    await signOut();
    await service(svc, 'POST', '/__control/fault', { mode: 'drop', path: '/api/auth/login' });
    const before = await loginRequests();
    await signIn('e2e_alice', 'newpass9');
    await waitText('.signin-error', '无法连接服务器，请检查网络连接后重试');
    assert.equal(await loginRequests(), before + 1);
    await service(svc, 'POST', '/__control/clear');
    await click('.signin-submit');
    await sleep(500);
    await waitText('.signin-error', '无法连接服务器，请检查网络连接后重试');
    assert.equal(await loginRequests(), before + 1, 'no request inside the 60 s window');
  });
});
