// Folder stickers in the real program against the stand-in web service, signed in as an
// administrator: the compositing on the web view's own canvas compared with golden pictures (a
// transparent folder, an opaque photo of one, flat colours, each way of finding the front panel),
// dragging, text, the result handed to the apply panel, and the draft with the unsaved-work dialog.
// BC_UPDATE_GOLDEN=1 writes the golden pictures anew from this run (look at them before keeping).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';

import { startStandIn, callStandIn } from '../../tools/service/index.mjs';
import { Harness, signInThroughPage } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = process.env.BC_E2E_SHOTS ?? mkdtempSync(join(tmpdir(), 'bc-e2e-shots-'));
mkdirSync(shots, { recursive: true });
const goldenDir = join(dirname(fileURLToPath(import.meta.url)), 'golden', 'stickers');
const updateGolden = process.env.BC_UPDATE_GOLDEN === '1';

// The stand-in's answer body for a set-up or check call.
const service = async (...args) => (await callStandIn(...args)).json;

// Fixtures drawn on a 512 canvas in the page: rectangles [x, y, w, h, css colour] over a fill.
const BACK = 'rgb(180,120,20)';
const FRONT = 'rgb(250,200,60)';
const FIXTURES = [
  // the face each must get (worked out by hand from the rules of the face search)
  { name: 'transparent-folder', fill: null, rects: [[64, 100, 384, 320, BACK], [64, 200, 384, 220, FRONT]], face: [66, 203, 380, 215] },
  { name: 'opaque-photo', fill: '#ffffff', rects: [[64, 100, 384, 320, BACK], [64, 200, 384, 220, FRONT]], face: [66, 203, 380, 215] },
  { name: 'flat-shape-walk', fill: null, rects: [[64, 100, 160, 80, FRONT], [64, 180, 384, 240, FRONT]], face: [66, 182, 380, 236] },
  { name: 'flat-top-fallback', fill: null, rects: [[100, 100, 300, 300, FRONT]], face: [102, 210, 296, 188] },
  { name: 'tiny-default', fill: null, rects: [[250, 250, 10, 10, FRONT]], face: [54, 150, 404, 260] },
];

describe('folder stickers', () => {
  let svc;
  let h;
  let s;
  let token;
  const baseIds = {};

  const click = (css) => s.execute(`const e = document.querySelector(arguments[0]); if (!e) throw new Error('no ' + arguments[0]); e.click();`, css);
  const screenshot = (name) => s.pageScreenshot(join(shots, name));
  const drawFixture = (f) =>
    s.execute(
      `const [fill, rects] = arguments; const c = document.createElement('canvas'); c.width = 512; c.height = 512;
       const x = c.getContext('2d'); if (fill) { x.fillStyle = fill; x.fillRect(0, 0, 512, 512); }
       for (const [a, b, w, hh, col] of rects) { x.fillStyle = col; x.fillRect(a, b, w, hh); }
       return c.toDataURL('image/png');`,
      f.fill,
      f.rects,
    );
  // A photo of four coloured quarters, twice as wide as high, so that the pan shows.
  const drawPhoto = () =>
    s.execute(`const c = document.createElement('canvas'); c.width = 400; c.height = 200; const x = c.getContext('2d');
      x.fillStyle = '#e11d48'; x.fillRect(0, 0, 200, 100); x.fillStyle = '#2563eb'; x.fillRect(200, 0, 200, 100);
      x.fillStyle = '#16a34a'; x.fillRect(0, 100, 200, 100); x.fillStyle = '#111827'; x.fillRect(200, 100, 200, 100);
      return c.toDataURL('image/png');`);
  const canvasSel = 'canvas[data-sticker-canvas]';
  const waitDrawn = async (after) =>
    s.waitFor(`const c = document.querySelector('${canvasSel}'); return c && Number(c.dataset.drawn || 0) > ${after} ? c.dataset.drawn : null`, 20000);
  // Two animation frames: a redraw asked for before now has happened.
  const settle = () =>
    s.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  const drawnCount = () => s.execute(`return Number(document.querySelector('${canvasSel}')?.dataset.drawn || 0)`);
  const face = () => s.execute(`return (document.querySelector('${canvasSel}')?.dataset.face || '').split(',').map(Number)`);
  const pixel = (x, y) => s.execute(`return [...document.querySelector('${canvasSel}').getContext('2d').getImageData(arguments[0], arguments[1], 1, 1).data]`, x, y);
  const near = (a, b, tol = 12) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).concat(255);

  // Compares the live canvas with a golden PNG in the page: the share of pixels whose channels
  // differ by more than 24 (anti-aliased edges and text differ a little between machines).
  const compareGolden = async (name) => {
    const file = join(goldenDir, `${name}.png`);
    const current = await s.execute(`return document.querySelector('${canvasSel}').toDataURL('image/png')`);
    writeFileSync(join(shots, `golden-${name}.png`), Buffer.from(current.split(',')[1], 'base64'));
    if (updateGolden || !existsSync(file)) {
      mkdirSync(goldenDir, { recursive: true });
      writeFileSync(file, Buffer.from(current.split(',')[1], 'base64'));
      if (!updateGolden) assert.fail(`golden picture ${name}.png was missing and has been written; look at it and run again`);
      return 0;
    }
    const golden = 'data:image/png;base64,' + readFileSync(file).toString('base64');
    const share = await s.executeAsync(
      `const [url, sel, done] = arguments; const img = new Image();
       img.onload = () => { const c = document.createElement('canvas'); c.width = 512; c.height = 512; const x = c.getContext('2d');
         x.drawImage(img, 0, 0); const a = x.getImageData(0, 0, 512, 512).data;
         const b = document.querySelector(sel).getContext('2d').getImageData(0, 0, 512, 512).data; let bad = 0;
         for (let i = 0; i < a.length; i += 4) { if (Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i+1] - b[i+1]), Math.abs(a[i+2] - b[i+2]), Math.abs(a[i+3] - b[i+3])) > 24) bad++; }
         done(bad / (512 * 512)); };
       img.onerror = () => done(-1); img.src = url;`,
      golden,
      canvasSel,
    );
    assert.ok(share >= 0, `golden ${name} could not be loaded`);
    return share;
  };

  before(async () => {
    svc = await startStandIn();
    token = (await service(svc, 'POST', '/api/auth/login', { username: 'admin', password: 'admin123' })).token;
    assert.ok(token, 'admin token');
    const old = (await service(svc, 'GET', '/api/sticker-bases', undefined, token)).items.map((b) => b.id);
    await service(svc, 'DELETE', '/api/sticker-bases', { ids: old }, token);
    h = new Harness(binary, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath });
    await h.setUp();
    s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    await signInThroughPage(s, 'admin', 'admin123', { admin: true });
    // The fixtures become the service's base library, the photo a shared preset.
    const images = [];
    for (const f of FIXTURES) images.push({ name: f.name, dataUrl: await drawFixture(f) });
    const uploaded = await service(svc, 'POST', '/api/sticker-bases', { images }, token);
    for (const it of uploaded.items) baseIds[it.name] = it.id;
    const presets = (await service(svc, 'GET', '/api/sticker-presets', undefined, token)).items.map((p) => p.id);
    await service(svc, 'DELETE', '/api/sticker-presets', { ids: presets }, token);
    await service(svc, 'POST', '/api/sticker-presets', { name: 'quarters.png', dataUrl: await drawPhoto() }, token);
  });
  after(async () => {
    await h?.tearDown();
    await svc?.close();
  });

  it('finds the face of each base and composes the photo into it as the golden pictures show', async () => {
    await click('[data-tool="sticker"]');
    await s.waitFor(`return !!document.querySelector('[data-view="folder-sticker"]') && !!document.querySelector('.apply-sticker-preview ${canvasSel}')`, 20000);
    await s.waitFor(`return document.querySelectorAll('[data-base-id] img').length === ${FIXTURES.length}`, 20000);
    // the first base is in use (no default in the library); a folder template may be drawn
    // before the base's picture has loaded, so wait for the base's own face
    await waitDrawn(0);
    const first = FIXTURES[0].face.join(',');
    await s
      .waitFor(`return document.querySelector('${canvasSel}').dataset.face === '${first}'`, 20000)
      .catch(() => {});
    assert.deepEqual(await face(), FIXTURES[0].face);
    // the photo: a click on the shared preset
    await s.waitFor(`return !!document.querySelector('[data-preset="quarters.png"] img')`, 20000);
    await click('[data-preset="quarters.png"]');
    await s.waitFor(`return document.querySelector('[data-preset="quarters.png"]').classList.contains('is-placed')`, 20000);
    const results = [];
    for (const f of FIXTURES) {
      const before = await drawnCount();
      await click(`[data-base-id="${baseIds[f.name]}"]`);
      await s.waitFor(`return document.querySelector('${canvasSel}').dataset.face === '${f.face.join(',')}'`, 20000);
      await settle();
      const [x, y, w, hh] = f.face;
      // structure: the photo's quarters inside the face, the base just outside it, round corners
      const centreLeftTop = await pixel(x + Math.round(w * 0.25), y + Math.round(hh * 0.25));
      const centreRightBottom = await pixel(x + Math.round(w * 0.75), y + Math.round(hh * 0.75));
      const corner = await pixel(x + 1, y + 1);
      const inside = await pixel(x + 20, y + 20);
      results.push({ name: f.name, centreLeftTop, centreRightBottom, corner, inside });
      // cover fit of a 2:1 photo into the face, centred: the top left quarter is red, the bottom right dark
      assert.ok(near(centreLeftTop, rgb('#e11d48')), `${f.name}: top left ${centreLeftTop}`);
      assert.ok(near(centreRightBottom, rgb('#111827')), `${f.name}: bottom right ${centreRightBottom}`);
      assert.ok(!near(corner, rgb('#e11d48'), 40), `${f.name}: the face's corner is rounded off (${corner})`);
      const share = await compareGolden(f.name);
      assert.ok(share < 0.01, `${f.name}: ${(share * 100).toFixed(2)} % of the pixels differ from the golden picture`);
    }
    await screenshot('sticker-editor-faces.png');
  });

  it('pans the photo and moves the text by dragging on the canvas', async () => {
    const f = FIXTURES[0];
    await click(`[data-base-id="${baseIds[f.name]}"]`);
    await s.waitFor(`return document.querySelector('${canvasSel}').dataset.face === '${f.face.join(',')}'`, 20000);
    const [x, y, w, hh] = f.face;
    // the red/blue border of the photo sits in the middle of the face; a drag far to the right
    // (pan x = -1) shows the photo's left edge, so the border moves right by half the overflow
    const drag = (fromX, fromY, toX, toY) =>
      s.execute(
        `const c = document.querySelector('${canvasSel}'); const r = c.getBoundingClientRect();
         const at = (px, py) => ({ clientX: r.left + px * r.width / 512, clientY: r.top + py * r.height / 512, pointerId: 7, bubbles: true, button: 0 });
         c.dispatchEvent(new PointerEvent('pointerdown', at(arguments[0], arguments[1])));
         c.dispatchEvent(new PointerEvent('pointermove', at(arguments[2], arguments[3])));
         c.dispatchEvent(new PointerEvent('pointerup', at(arguments[2], arguments[3])));`,
        fromX, fromY, toX, toY,
      );
    const probe = x + Math.round(w / 2) + 10;
    await settle();
    assert.ok(near(await pixel(probe, y + 40), rgb('#2563eb')), 'centred: blue right of the middle');
    let before = await drawnCount();
    await drag(x + 100, y + 40, x + 100 + 2000, y + 40);
    await waitDrawn(before);
    await settle();
    assert.ok(near(await pixel(probe, y + 40), rgb('#e11d48')), 'after a drag to the right the red half reaches past the middle');
    // the text: typed, white with a stroke, at its anchor; a drag on it moves it up
    before = await drawnCount();
    await s.execute(`const i = document.querySelector('[data-field="sticker-text"]'); i.value = '假期'; i.dispatchEvent(new Event('input', { bubbles: true }));`);
    await waitDrawn(before);
    const anchorY = y + hh * 0.86;
    before = await drawnCount();
    await drag(x + w / 2, anchorY, x + w / 2, anchorY - hh * 0.5);
    await waitDrawn(before);
    const draft = JSON.parse(await s.execute(`return localStorage.getItem('qov.workspace-draft.folder-sticker')`));
    assert.equal(draft.textContent, '假期');
    assert.ok(Math.abs(draft.textAnchor.y - 0.36) < 0.02, `text anchor ${draft.textAnchor.y}`);
    assert.equal(draft.photoPan.x, -1);
    assert.equal(draft.selectedPath.startsWith('shared:'), true);
    // the result reaches the apply panel as the selected icon
    await s.waitFor(`return document.querySelector('.apply-preview-box')?.dataset.preview?.startsWith('sticker_')`, 20000);
    await screenshot('sticker-editor.png');
  });

  it('asks before unsaved work is left, keeps the draft on save and restores it', async () => {
    await click('[data-action="sticker-back"]');
    await s.waitFor(`return !!document.querySelector('[data-dialog="unsaved-work"]')`);
    const texts = await s.execute(`return document.querySelector('[data-dialog="unsaved-work"]').textContent`);
    assert.match(texts, /贴图作品还没保存/);
    assert.match(texts, /保存后下次进入「贴图」可以继续/);
    await screenshot('sticker-unsaved-dialog.png');
    // Escape hides the dialog (critical level) and the editor stays
    await s.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await s.waitFor(`return !document.querySelector('[data-dialog="unsaved-work"]') && !!document.querySelector('[data-view="folder-sticker"]')`);
    // Escape again asks again; save and leave
    await s.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await s.waitFor(`return !!document.querySelector('[data-dialog="unsaved-work"]')`);
    await click('[data-action="draft-save"]');
    await s.waitFor(`return !document.querySelector('[data-view="folder-sticker"]')`);
    // reopening brings back the text, the placed photo and its pan
    await click('[data-tool="sticker"]');
    await s.waitFor(`return document.querySelector('[data-field="sticker-text"]')?.value === '假期'`, 20000);
    await s.waitFor(`return document.querySelector('[data-preset="quarters.png"]')?.classList.contains('is-placed')`, 20000);
    await s.waitFor(`return !document.querySelector('[data-action="sticker-clear"]').disabled`);
    // leave without saving: the draft is gone and the next opening starts empty
    await click('[data-action="sticker-back"]');
    await s.waitFor(`return !!document.querySelector('[data-dialog="unsaved-work"]')`);
    await click('[data-action="draft-discard"]');
    await s.waitFor(`return !document.querySelector('[data-view="folder-sticker"]')`);
    assert.equal(await s.execute(`return localStorage.getItem('qov.workspace-draft.folder-sticker')`), null);
    await click('[data-tool="sticker"]');
    await s.waitFor(`return document.querySelector('[data-field="sticker-text"]')?.value === ''`, 20000);
    // with nothing placed, Escape closes at once
    await s.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await s.waitFor(`return !document.querySelector('[data-view="folder-sticker"]')`);
  });
});
