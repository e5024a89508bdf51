// What a person sees while the main window gets ready and moves between its pages, clicked as a
// user does (the X pointer and keyboard): no "nothing found" and no other role's tools before the
// account and the works are known, at sign-in and at a signed-in start; and a sidebar whose marked
// entry is the page shown, also after a switch of accounts. The stand-in's slow fault widens the
// waits so that a wrong frame cannot slip between two samples.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { callStandIn, startStandIn } from '../../tools/service/index.mjs';
import { Harness, focusedWindowScreenshot, pointerClick, xClick, xdo, xType } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = process.env.BC_E2E_SHOTS ?? mkdtempSync(join(tmpdir(), 'bc-e2e-shots-'));
mkdirSync(shots, { recursive: true });

// How many of the frames are as `bad` says, in a message that names the first of them.
const none = (frames, bad, what) => {
  const found = frames.filter(bad);
  assert.equal(found.length, 0, `${what} in ${found.length} of ${frames.length} frames, first: ${JSON.stringify(found[0])}`);
};

const ADMIN_TOOLS = ['sticker', 'ico', 'cutout', 'cursor', 'vault'];
const FREE_TOOLS = ['sticker', 'vault'];
// Long enough to be seen by every sample, short of the page's 6 s request limit.
const SLOW_MS = 2500;

// In the page: every frame the page draws from now on, until the gallery shows its cards, is read
// just before it is painted (what the gallery, the tool bar and the sidebar show) into
// window.__frames.
const RECORD_FRAMES = `window.__frames = [];
  const read = () => {
    const root = document.querySelector('[data-root="main"]');
    const gallery = document.querySelector('[data-view="gallery"]');
    return {
      signedIn: root?.dataset.signedIn ?? null,
      notFound: !!gallery?.querySelector('[data-empty="true"], [data-empty="favorites"]'),
      loading: !!gallery?.querySelector('[data-empty="loading"]'),
      cards: gallery ? gallery.querySelectorAll('.icon-card').length : 0,
      tools: [...document.querySelectorAll('[data-tool]')].map((e) => e.dataset.tool),
    };
  };
  const tick = () => {
    const f = read();
    window.__frames.push(f);
    if (!(f.cards > 0 && f.signedIn === 'true') && window.__frames.length < 3000) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return true;`;

describe('start and navigation', () => {
  let svc;
  let h;
  let s;
  const service = async (...args) => (await callStandIn(svc, ...args)).json;
  const slow = (path, times) => service('POST', '/__control/fault', { mode: 'slow', path, delayMs: SLOW_MS, times });
  const clearFaults = () => service('POST', '/__control/clear', {});
  const startMain = async () => {
    s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'", 60000);
    await s.waitFor("return document.visibilityState === 'visible'", 60000);
  };
  const frames = () => s.execute('return window.__frames');
  const galleryShown = () => s.waitFor(`return document.querySelectorAll('[data-view="gallery"] .icon-card').length > 0`, 30000);
  // Types into a field of the sign-in screen with the X keyboard after clicking it.
  const typeField = async (css, text) => {
    await xClick(s, css);
    xdo(s, 'key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
    xType(s, text, 40);
    await s.waitFor(`return document.querySelector(${JSON.stringify(css)}).value === ${JSON.stringify(text)}`);
  };
  const signIn = async (name, password) => {
    await s.waitFor(`return !!document.querySelector('input[name="username"]')`, 60000);
    await typeField('input[name="username"]', name);
    await typeField('input[name="password"]', password);
    await s.execute(RECORD_FRAMES);
    await pointerClick(s, '.signin-submit');
  };
  const signOut = async () => {
    await pointerClick(s, '.sidebar-logout');
    await s.waitFor(`return document.querySelector('[data-root="main"]')?.dataset.signedIn === 'false'`);
  };
  // What the sidebar marks and which page shows.
  const marks = () =>
    s.execute(`return {
      marked: [...document.querySelectorAll('.sidebar-nav-btn.is-active, .sidebar-fav-btn.is-active, .sidebar-tag.is-active')]
        .map((e) => e.dataset.page ?? (e.dataset.favorites ? 'favorites' : e.textContent)),
      page: document.querySelector('[data-view="vault-settings"]') ? 'vault'
        : document.querySelector('[data-view="gallery"]') ? 'gallery' : 'other',
    }`);

  before(async () => {
    svc = await startStandIn();
    h = new Harness(binary, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath });
    await h.setUp();
    await startMain();
  });
  after(async () => {
    await h?.tearDown();
    await svc?.close();
  });

  it('after 登录 the gallery shows its loading state until the works come, never "nothing found"', async () => {
    await slow('/api/artworks', 2);
    await signIn('demo', 'demo1234');
    await s.waitFor(`return document.querySelector('[data-root="main"]')?.dataset.signedIn === 'true'`, 30000);
    await focusedWindowScreenshot(s, join(shots, 'sign_in_waiting.png'));
    await galleryShown();
    await focusedWindowScreenshot(s, join(shots, 'sign_in_gallery.png'));
    const seen = (await frames()).filter((f) => f.signedIn === 'true');
    assert.ok(seen.length > 0, 'frames of the signed-in window were read');
    none(seen, (f) => f.notFound, '"没有找到匹配的图标" showed');
    none(seen, (f) => f.tools.length && String(f.tools) !== String(FREE_TOOLS), 'other tools than the free ones showed');
    assert.ok(seen.some((f) => f.loading), 'the loading state showed while the works were on their way');
    await clearFaults();
  });

  it('a start signed in as administrator shows neither the free tools nor "nothing found" before the gallery', async () => {
    await signOut();
    await signIn('admin', 'admin123');
    await s.waitFor(`return document.querySelector('[data-root="main"]')?.dataset.admin === 'true'`, 30000);
    await galleryShown();
    // The night theme, to see the loading state in it too.
    await pointerClick(s, '[data-theme-id="liquid-night"]');
    await s.waitFor(`return document.documentElement.dataset.theme === 'liquid-night'`);
    // The account's confirmation and the works both wait at the next start.
    await s.close();
    await slow('/api/me', 1);
    await slow('/api/artworks', 2);
    s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor('return !!document.querySelector("[data-root]")', 60000);
    await s.execute(RECORD_FRAMES);
    await s.waitFor("return document.visibilityState === 'visible'", 60000);
    await focusedWindowScreenshot(s, join(shots, 'admin_start_waiting.png'));
    await galleryShown();
    await s.waitFor(`return document.querySelector('[data-root="main"]')?.dataset.admin === 'true'`, 30000);
    await focusedWindowScreenshot(s, join(shots, 'admin_start_gallery.png'));
    const seen = (await frames()).filter((f) => f.signedIn === 'true');
    none(seen, (f) => f.notFound, '"没有找到匹配的图标" showed');
    none(seen, (f) => f.tools.length && String(f.tools) !== String(ADMIN_TOOLS), "another role's tool bar showed");
    none(seen, (f) => f.cards > 0 && String(f.tools) !== String(ADMIN_TOOLS), 'the gallery showed without the tools');
    assert.ok(seen.some((f) => f.loading), 'the loading state showed while the account was on its way');
    await clearFaults();
  });

  it('signed out on the vault page and in as another user, the marked entry is the page shown and 收藏夹 opens', async () => {
    await pointerClick(s, '[data-theme-id="liquid-white"]');
    // the administrator looks at the favourites, then opens the vault page
    await pointerClick(s, '[data-favorites]');
    assert.deepEqual((await marks()).marked, ['favorites']);
    await pointerClick(s, '[data-tool="vault"]');
    await s.waitFor(`return !!document.querySelector('[data-view="vault-settings"]')`);
    assert.deepEqual(await marks().then((m) => [m.marked, m.page]), [['studio'], 'vault']);
    await signOut();
    await signIn('demo', 'demo1234');
    await s.waitFor(`return document.querySelector('[data-root="main"]')?.dataset.signedIn === 'true'`, 30000);
    await s.waitFor(`return !!document.querySelector('[data-view="vault-settings"]')`);
    await focusedWindowScreenshot(s, join(shots, 'switched_vault_page.png'));
    assert.deepEqual(await marks().then((m) => [m.marked, m.page]), [['studio'], 'vault']);
    // 收藏夹 opens the favourites
    await pointerClick(s, '[data-favorites]');
    await s.waitFor(`return !!document.querySelector('[data-view="gallery"]')`, 10000);
    assert.deepEqual(await marks().then((m) => [m.marked, m.page]), [['favorites'], 'gallery']);
    await focusedWindowScreenshot(s, join(shots, 'switched_favourites.png'));
    // 全部图标 opens the whole gallery again
    await pointerClick(s, 'button[data-page="studio"]');
    await galleryShown();
    assert.deepEqual(await marks().then((m) => [m.marked, m.page]), [['studio'], 'gallery']);
    // and from the vault page, each entry opens its own page
    for (const entry of ['[data-favorites]', 'button[data-page="studio"]']) {
      await pointerClick(s, '[data-tool="vault"]');
      await s.waitFor(`return !!document.querySelector('[data-view="vault-settings"]')`);
      await pointerClick(s, entry);
      await s.waitFor(`return !!document.querySelector('[data-view="gallery"]')`, 10000);
      const m = await marks();
      assert.deepEqual([m.marked, m.page], [[entry.includes('favorites') ? 'favorites' : 'studio'], 'gallery']);
    }
  });
});
