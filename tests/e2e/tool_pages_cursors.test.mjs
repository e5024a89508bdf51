// The cursor workshop and the gallery's cursor panel in the real program, signed in as an
// administrator against the stand-in web service: a scheme designed from two dropped pictures,
// saved (the program renders the files), applied (registry values and cursor files checked in the
// stand-in machine folder), the defaults restored, then schemes applied from the gallery panel,
// one of them an online work whose files the panel downloads.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { crc32, deflateSync } from 'node:zlib';

import { largeBitmapPng, makePng } from '../../tools/service/png.mjs';
import { startStandIn } from '../../tools/service/index.mjs';
import { Harness, signInThroughPage } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = process.env.BC_E2E_SHOTS ?? mkdtempSync(join(tmpdir(), 'bc-e2e-shots-'));
mkdirSync(shots, { recursive: true });

// A 64 x 64 arrow-like picture: a dark triangle with its tip at the top-left on transparency.
function arrowPng() {
  const size = 64;
  const px = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++)
    for (let x = 0; x <= y && x < size; x++) {
      const i = (y * size + x) * 4;
      px.set([20, 20, 30, 255], i);
    }
  return rgbaPng(size, px);
}

// The stand-in's PNG writer makes plain squares; this one takes any RGBA pixels.
function rgbaPng(size, px) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) px.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

describe('cursor workshop and gallery cursor panel', () => {
  let svc;
  let h;
  let s;
  let hostC;
  let user;
  const host = (...parts) => join(hostC, ...parts);
  const hostOf = (winPath) => host(...winPath.slice(3).split('\\'));

  const click = (css) => s.execute(`const e = document.querySelector(arguments[0]); if (!e) throw new Error('no ' + arguments[0]); e.click();`, css);
  const text = (css) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null`, css);
  const waitText = (css, expected, ms = 30000) =>
    s.waitFor(`return (document.querySelector(${JSON.stringify(css)})?.textContent ?? '').includes(${JSON.stringify(expected)})`, ms);
  const waitToast = (expected, ms = 30000) =>
    s.waitFor(`return [...document.querySelectorAll('[data-toast-type]')].some((t) => t.textContent.includes(${JSON.stringify(expected)}))`, ms);
  const screenshot = (name) => s.pageScreenshot(join(shots, name));
  const dropOnRole = (role, files) =>
    s.execute(
      `const dt = new DataTransfer();
       for (const [name, b64] of arguments[1]) {
         const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
         dt.items.add(new File([bytes], name, { type: name.endsWith('.svg') ? 'image/svg+xml' : 'image/png' }));
       }
       const card = document.querySelector('[data-role="' + arguments[0] + '"]');
       card.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
       card.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));`,
      role,
      files.map(([name, bytes]) => [name, bytes.toString('base64')]),
    );
  // The current user's "Control Panel\Cursors" values, read from the stand-in registry file.
  const cursorValues = () => {
    const hive = JSON.parse(readFileSync(join(h.machine, 'registry', 'HKCU.json'), 'utf8'));
    let node = hive;
    for (const part of ['Control Panel', 'Cursors']) {
      const key = Object.keys(node.keys ?? {}).find((k) => k.toLowerCase() === part.toLowerCase());
      if (!key) return {};
      node = node.keys[key];
    }
    return Object.fromEntries((node.values ?? []).map((v) => [v.name, v.data]));
  };
  const waitRegistry = async (name, ms = 30000) => {
    const end = Date.now() + ms;
    while (cursorValues()[''] !== name) {
      if (Date.now() > end) assert.fail(`the scheme name in the registry stays ${JSON.stringify(cursorValues()[''])}, not ${name}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const isCur = (b) => b.readUInt16LE(0) === 0 && b.readUInt16LE(2) === 2 && b.readUInt16LE(4) >= 1;
  const isAni = (b) => b.subarray(0, 4).toString() === 'RIFF' && b.subarray(8, 12).toString() === 'ACON';

  before(async () => {
    svc = await startStandIn();
    h = new Harness(binary, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath });
    await h.setUp();
    s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    const machine = JSON.parse(readFileSync(join(h.machine, 'machine.json'), 'utf8'));
    hostC = machine.drives.find((d) => d.letter === 'C').host_root;
    user = machine.user_name;
    await signInThroughPage(s, 'admin', 'admin123', { admin: true });
  });
  after(async () => {
    await h?.tearDown();
    await svc?.close();
  });

  let saved;
  it('designs a scheme from two pictures and saves it as rendered cursor files', async () => {
    await click('[data-tool="cursor"]');
    await s.waitFor(`return !!document.querySelector('[data-view="cursor-workshop"]')`);
    assert.equal(await s.execute(`return document.querySelector('[data-action="save-scheme"]').disabled`), true);
    // An 80-megapixel picture is refused as it is put in the slot, by the program's own check:
    // the reason stays by the slot, which shows no picture.
    await dropOnRole('arrow', [['huge.png', largeBitmapPng(10000, 8000)]]);
    await waitText('[data-role="arrow"] [data-role-refused]', '未采用这张图片：', 60000);
    assert.match(await text('[data-role="arrow"] [data-role-refused]'), /图片解码失败: .*超过/);
    assert.equal(await s.execute(`return document.querySelector('[data-role="arrow"]').dataset.frames`), '0');
    assert.equal(await s.execute(`return document.querySelectorAll('[data-role="arrow"] img').length`), 0);
    await screenshot('cursor_workshop_refused.png');
    await dropOnRole('arrow', [['arrow.png', arrowPng()]]);
    await s.waitFor(`return document.querySelector('[data-role="arrow"]').dataset.frames === '1' && !document.querySelector('[data-role="arrow"] [data-role-refused]')`);
    await dropOnRole('wait', [['spin1.png', makePng(48, [59, 130, 246])], ['spin2.png', makePng(48, [168, 85, 247])]]);
    // A drawing: rasterised in the page to a 512 x 512 PNG frame.
    const hand = '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="16"><rect width="32" height="16" rx="4" fill="#0ea5e9"/></svg>';
    await dropOnRole('hand', [['hand.svg', Buffer.from(hand)]]);
    await s.waitFor(`return document.querySelector('[data-role="wait"]').dataset.frames === '2' && document.querySelector('[data-role="arrow"]').dataset.frames === '1'`);
    await s.waitFor(`const i = document.querySelector('[data-role="hand"] .hs-img'); return !!i && i.complete && i.naturalWidth === 512 && i.naturalHeight === 512 && i.src.startsWith('data:image/png;base64,')`);
    assert.equal(await text('[data-role="wait"] [data-frame-line]'), '2 帧 · 100ms');
    // A red tint on the arrow: the preview shows the tinted picture.
    await click('[data-role="arrow"] [data-tint="#ef4444"]');
    await s.waitFor(`return document.querySelector('[data-role="arrow"] .hs-img')?.dataset.tinted === 'true'`);
    await s.waitFor(`return [...document.querySelectorAll('.hs-img')].every((i) => i.complete && i.naturalWidth > 0)`);
    await screenshot('cursor_workshop_design.png');

    await click('[data-action="save-scheme"]');
    await waitToast('方案已保存并发布');
    await waitText('[data-last-dir]', '指针文件已生成：');
    saved = await s.execute(`return JSON.parse(localStorage.getItem('brindlecove.cursor-schemes'))`);
    assert.equal(saved.length, 1);
    assert.equal(saved[0].name, '我的指针方案 1');
    assert.deepEqual(Object.keys(saved[0].paths).sort(), ['arrow', 'hand', 'wait']);
    assert.ok(isCur(readFileSync(hostOf(saved[0].paths.hand))), 'hand.cur');
    assert.equal(saved[0].roles.arrow.tint, '#ef4444');
    assert.equal(saved[0].roles.arrow.frames, undefined);
    assert.match(saved[0].cover, /^data:image\/png;base64,/);
    assert.ok(isCur(readFileSync(hostOf(saved[0].paths.arrow))), 'arrow.cur');
    assert.ok(isAni(readFileSync(hostOf(saved[0].paths.wait))), 'wait.ani');
  });

  it('applies the saved scheme: registry values name its files; restoring brings the defaults back', async () => {
    await click(`[data-scheme-id="${saved[0].id}"] [data-action="apply-scheme"]`);
    await waitToast('已应用：');
    await waitText('[data-current-scheme]', '我的指针方案 1');
    const values = cursorValues();
    assert.equal(values[''], '我的指针方案 1');
    for (const name of ['Arrow', 'Wait']) {
      assert.match(values[name], /\.(cur|ani)$/i, name);
      const bytes = readFileSync(hostOf(values[name]));
      assert.ok(name === 'Arrow' ? isCur(bytes) : isAni(bytes), `${name} file is a cursor`);
    }
    assert.equal(await s.execute(`return localStorage.getItem('brindlecove.cursor-active')`), saved[0].id);
    assert.equal(await s.execute(`return !!document.querySelector('[data-action="reapply"]')`), true);
    await screenshot('cursor_workshop_saved.png');

    await click('[data-action="restore-default"]');
    await waitText('[data-current-scheme]', 'Windows 默认');
    await s.waitFor(`return !document.querySelector('[data-action="reapply"]')`);
    assert.equal(await s.execute(`return localStorage.getItem('brindlecove.cursor-active')`), null);
    const after = cursorValues();
    assert.notEqual(after[''], '我的指针方案 1');
    assert.notEqual(after.Arrow, values.Arrow);
  });

  it('applies schemes from the gallery panel, an online work downloaded into a stored scheme', async () => {
    // An online cursor work whose files are real cursor files (the one rendered above).
    const arrowCur = readFileSync(hostOf(saved[0].paths.arrow));
    svc.state.files.set('online-arrow.cur', { bytes: arrowCur, type: 'application/octet-stream' });
    svc.state.files.set('online-text.CUR', { bytes: arrowCur, type: 'application/octet-stream' });
    const work = svc.state.works.find((w) => w.iconShape === 'cursor');
    work.filePaths = ['online-arrow.cur', 'online-text.CUR'];

    await click('[data-action="back"]');
    await s.waitFor(`return !!document.querySelector('[data-view="cursor-panel"]')`, 30000);
    await s.waitFor(`return !!document.querySelector('[data-cursor-card="a:${work.id}"]') && !!document.querySelector('[data-cursor-card="u:${saved[0].id}"]')`, 30000);
    // First opening: start with Windows switched on, without a toast.
    await s.waitFor(`return document.querySelector('[data-action="cursor-autostart"]').checked === true`);
    const run = await s.execute(`return window.__BC_IPC__.invoke('get_cursor_autostart', {})`);
    assert.equal(run, true);

    // (The workshop's own "已应用：" toast may still be showing: wait for the registry instead.)
    await click(`[data-cursor-card="u:${saved[0].id}"]`);
    await waitRegistry('我的指针方案 1');
    await waitToast('已应用：');

    await click(`[data-cursor-card="a:${work.id}"]`);
    await waitToast(`已应用「${work.title}」`);
    await waitRegistry(work.title);
    const values = cursorValues();
    assert.equal(values[''], work.title);
    assert.match(values.Arrow, new RegExp(`\\\\cursors\\\\${work.id}\\\\arrow\\.cur$`));
    assert.match(values.IBeam, new RegExp(`\\\\cursors\\\\${work.id}\\\\text\\.cur$`));
    const stored = await s.execute(`return JSON.parse(localStorage.getItem('brindlecove.cursor-schemes'))`);
    assert.deepEqual(stored.map((r) => r.id), [work.id, saved[0].id]);
    assert.equal(stored[0].publishedArtworkId, work.id);
    await s.waitFor(`return !!document.querySelector('[data-action="cursor-reapply"]')`);
    await s.execute(`document.querySelector('[data-view="cursor-panel"]').scrollIntoView()`);
    await s.waitFor(`return [...document.querySelectorAll('.gcp-tile img')].every((i) => i.complete && i.naturalWidth > 0)`);
    await screenshot('gallery_cursor_panel.png');
    assert.ok(existsSync(host('Users', user)));
  });

  it("keeps the saved schemes over a restart but not the role cards' unsaved work", async () => {
    await click('[data-tool="cursor"]');
    await s.waitFor(`return !!document.querySelector('[data-view="cursor-workshop"]')`);
    await dropOnRole('arrow', [['arrow.png', arrowPng()]]);
    await s.waitFor(`return document.querySelector('[data-role="arrow"]').dataset.frames === '1'`);
    const keys = await s.execute('return Object.keys(localStorage)');
    assert.deepEqual(keys.filter((k) => k.includes('draft')), [], 'no draft is written for the cards');
    // A real end of the program (its window closed with nothing else running), then a start.
    await s.close();
    s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor(`return document.querySelector('[data-root="main"]')?.dataset.admin === 'true'`, 60000);
    await click('[data-tool="cursor"]');
    await s.waitFor(`return !!document.querySelector('[data-view="cursor-workshop"]') && document.querySelectorAll('[data-scheme-id]').length > 0`);
    const after = await s.execute(`return {
      frames: [...document.querySelectorAll('[data-role]')].map((r) => r.dataset.frames),
      save: document.querySelector('[data-action="save-scheme"]').disabled,
      schemes: [...document.querySelectorAll('[data-scheme-id]')].map((e) => e.dataset.schemeId),
    }`);
    assert.deepEqual([after.frames, after.save], [['0', '0', '0', '0', '0'], true]);
    assert.ok(after.schemes.includes(saved[0].id), JSON.stringify(after.schemes));
    await screenshot('cursor_workshop_after_restart.png');
  });
});
