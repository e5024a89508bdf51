// The picture tools in the real program, signed in as an administrator against the stand-in web
// service: ICO files made from dropped pictures and read back with icotool, the draft kept over
// closing, the background remover on its classic path (model download refused) and its AI path
// (model served by the stand-in) with the program's progress texts shown, and pictures picked and
// results saved through the real native dialogs, answered from the keyboard.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { largeBitmapPng, makePng } from '../../tools/service/png.mjs';
import { callStandIn, startStandIn } from '../../tools/service/index.mjs';
import { Harness, answerNativeDialog, signInThroughPage, typeIntoFileDialog } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = process.env.BC_E2E_SHOTS ?? mkdtempSync(join(tmpdir(), 'bc-e2e-shots-'));
mkdirSync(shots, { recursive: true });

const control = (svc, path, body) => callStandIn(svc, 'POST', path, body ?? {});


describe('picture tool pages', () => {
  let svc;
  let h;
  let s;
  let hostC;
  let user;
  const host = (...parts) => join(hostC, ...parts);
  const outDir = (kind) => host('Users', user, 'Documents', 'Brindlecove', kind);

  const click = (css) => s.execute(`const e = document.querySelector(arguments[0]); if (!e) throw new Error('no ' + arguments[0]); e.click();`, css);
  const text = (css) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null`, css);
  const waitText = (css, expected, ms = 30000) =>
    s.waitFor(`return (document.querySelector(${JSON.stringify(css)})?.textContent ?? '').includes(${JSON.stringify(expected)})`, ms);
  const screenshot = (name) => s.pageScreenshot(join(shots, name));
  // Drops files on the page's drop zone as the web view hands a drop from the desktop to it.
  const drop = (files) =>
    s.execute(
      `const dt = new DataTransfer();
       for (const [name, b64] of arguments[0]) {
         const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
         dt.items.add(new File([bytes], name, { type: 'image/png' }));
       }
       const zone = document.querySelector('[data-drop-zone]');
       zone.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
       zone.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));`,
      files.map(([name, bytes]) => [name, bytes.toString('base64')]),
    );
  const icoEntries = (path) =>
    execFileSync('icotool', ['-l', path], { encoding: 'utf8' })
      .trim()
      .split('\n')
      .map((l) => Number(/--width=(\d+)/.exec(l)[1]));

  // The native dialogs, as a user answers them: a location is typed after Ctrl+L, a name over the
  // one offered, then Return.
  const withDialog = (css, answer, shot) => answerNativeDialog(h, () => click(css), answer, { shot: shot && join(shots, shot) });
  const typeLocation = (hostPath) => (keys) => {
    keys('key', '--clearmodifiers', 'ctrl+l');
    keys('type', '--delay', '20', hostPath);
    keys('key', 'Return');
  };
  const typeName = (text) => (keys) => {
    keys('key', '--clearmodifiers', 'ctrl+a');
    keys('type', '--delay', '20', text);
    keys('key', 'Return');
  };
  const pressReturn = (keys) => keys('key', 'Return');
  const drawn = (css) =>
    `const imgs = [...document.querySelectorAll(${JSON.stringify(css)})]; return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0)`;
  // The width the page gets for a local file through the asset protocol (0: refused).
  const assetWidth = (winPath) =>
    s.executeAsync(
      `const done = arguments[1]; const i = new Image();
       i.onload = () => done(i.naturalWidth); i.onerror = () => done(0);
       i.src = 'asset://localhost/' + encodeURIComponent(arguments[0]);`,
      winPath,
    );
  const win = (...parts) => ['C:', 'Users', user, ...parts].join('\\');
  const hostOfWin = (p) => host(...p.split('\\').slice(1));
  // Leaves a tool page, dropping what it still holds.
  const leaveTool = async () => {
    if (!(await s.execute(`return !!document.querySelector('.tool-page')`))) return;
    await click('[data-action="back"]');
    await s.waitFor(`return !document.querySelector('.tool-page') || !!document.querySelector('[data-dialog="unsaved-work"]')`);
    if (await s.execute(`return !!document.querySelector('[data-dialog="unsaved-work"]')`)) await click('[data-action="draft-discard"]');
    await s.waitFor(`return !document.querySelector('.tool-page')`);
  };
  const bannerAfter = async (prefix) => {
    await waitText('[data-banner="ok"]', prefix);
    return text('[data-banner="ok"]');
  };

  before(async () => {
    svc = await startStandIn({ modelsDir: join(dirname(binary), '..', 'model_service', 'files') });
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

  it('makes ICO files from three dropped pictures that icotool reads with every chosen size', async () => {
    await click('[data-tool="ico"]');
    await s.waitFor(`return !!document.querySelector('[data-view="ico-maker"]')`);
    await waitText('.tool-outdir', 'Brindlecove\\ICO');
    // 128 off: the files must hold exactly the five sizes left.
    await click('[data-size="128"]');
    await drop([
      ['red.png', makePng(300, [220, 40, 40])],
      ['green.png', makePng(64, [40, 180, 60])],
      ['blue.png', makePng(600, [40, 80, 220])],
    ]);
    await s.waitFor(`return [...document.querySelectorAll('.tool-card')].filter((c) => c.dataset.status === 'done').length === 3`, 60000);
    assert.equal(await text('.tool-batch-title'), '批量队列（3 张）');
    const outs = await s.execute(`return [...document.querySelectorAll('.tool-card')].map((c) => c.dataset.out)`);
    for (const [i, colour] of ['red', 'green', 'blue'].entries()) {
      assert.match(outs[i], new RegExp(`\\\\ICO\\\\\\d+_${colour}\\.ico$`));
      const file = join(outDir('ICO'), outs[i].split('\\').pop());
      assert.ok(existsSync(file), file);
      assert.deepEqual(icoEntries(file), [256, 64, 48, 32, 16]);
    }
    await s.waitFor(`return [...document.querySelectorAll('.tool-card img')].every((i) => i.complete && i.naturalWidth > 0)`, 15000);
    await screenshot('ico_maker_batch.png');

    // One picture on its own: made at once and shown large.
    await drop([['single.png', makePng(200, [250, 200, 30])]]);
    await s.waitFor(`return document.querySelector('[data-result]')?.dataset.result === 'done'`, 30000);
    assert.equal(await text('.tool-done'), '✓ 完成');
    await s.waitFor(`return [...document.querySelectorAll('.tool-result img, .tool-current img')].every((i) => i.complete && i.naturalWidth > 0)`, 15000);
    await screenshot('ico_maker_single.png');
  });

  it('asks before leaving with work, keeps the draft and restores it on the next visit', async () => {
    await click('[data-action="back"]');
    await s.waitFor(`return !!document.querySelector('[data-dialog="unsaved-work"]')`);
    // the three of the queue and the one shown large
    assert.match(await text('[data-dialog="unsaved-work"]'), /当前还有 4 张 ICO 未导出/);
    await screenshot('ico_maker_unsaved.png');
    await s.execute(`document.documentElement.setAttribute('data-theme', 'liquid-night')`);
    await screenshot('ico_maker_unsaved_night.png');
    await s.execute(`document.documentElement.setAttribute('data-theme', 'liquid-white')`);
    await click('[data-action="draft-save"]');
    await s.waitFor(`return !document.querySelector('[data-view="ico-maker"]')`);
    await click('[data-tool="ico"]');
    await s.waitFor(`return document.querySelectorAll('[data-view="ico-maker"] .tool-card').length === 3`);
    assert.equal(await s.execute(`return document.querySelector('[data-size="128"]').getAttribute('aria-pressed')`), 'false');
    await click('[data-action="clear-queue"]');
    await click('[data-action="remove-current"]');
    await click('[data-action="back"]');
    await s.waitFor(`return !document.querySelector('[data-view="ico-maker"]')`);
    assert.equal(await s.execute(`return Object.keys(localStorage).filter((k) => k.includes('workspace-draft.icon-maker')).length`), 0);
  });

  it('leaves at once after the one picture made was saved where the user chose', async () => {
    await click('[data-tool="ico"]');
    await s.waitFor(`return !!document.querySelector('[data-view="ico-maker"]')`);
    await drop([['saved.png', makePng(100, [20, 160, 160])]]);
    await s.waitFor(`return document.querySelector('[data-result]')?.dataset.result === 'done'`, 30000);
    // Saved into Documents, where the save dialog starts anyway: the later cases expect it there.
    const target = host('Users', user, 'Documents', 'mine.ico');
    await typeIntoFileDialog(h, () => click('[data-action="save-one"]'), target);
    await waitText('[data-banner="ok"]', '已保存：');
    assert.equal(icoEntries(target)[0], 256);
    await click('[data-action="back"]');
    await s.waitFor(`return !document.querySelector('[data-view="ico-maker"]')`);
    assert.equal(await s.execute(`return !!document.querySelector('[data-dialog="unsaved-work"]')`), false);
  });

  it('cuts out a picture with the classic method when the model cannot be fetched, with the warning shown', async () => {
    await control(svc, '/__control/fault', { path: '/updates/models/', mode: 'server-error', status: 503 });
    await click('[data-tool="cutout"]');
    await s.waitFor(`return !!document.querySelector('[data-view="background-remover"]')`);
    await drop([['photo.png', makePng(120, [30, 120, 200])]]);
    await s.waitFor(`return document.querySelector('[data-result]')?.dataset.result === 'done'`, 120000);
    const warn = await text('[data-banner="err"]');
    assert.ok(warn && warn.trim().length > 0, 'the fallback warning stays in the banner');
    const src = await s.execute(`return document.querySelector('.tool-result-img').getAttribute('src')`);
    const out = join(outDir('抠图'), decodeURIComponent(src.slice(src.lastIndexOf('/') + 1)).split('\\').pop());
    assert.match(out, /photo_透明\.png$/);
    assert.ok(existsSync(out), out);
    const png = readFileSync(out);
    assert.equal(png[25], 6, 'an RGBA PNG');
    await s.waitFor(`return [...document.querySelectorAll('.tool-result img')].every((i) => i.complete && i.naturalWidth > 0)`, 15000);
    await screenshot('bg_remover_fallback.png');
    await control(svc, '/__control/clear');
  });

  it('cuts out a picture with the AI model, showing the program progress texts', async () => {
    await s.execute(`window.__progressSeen = [];
      const seen = () => { const t = document.querySelector('[data-progress]')?.textContent; if (t && !window.__progressSeen.includes(t)) window.__progressSeen.push(t); };
      window.__progressObserver = new MutationObserver(seen);
      window.__progressObserver.observe(document.querySelector('[data-view="background-remover"]'), { subtree: true, childList: true, characterData: true });`);
    await drop([['portrait.png', makePng(160, [200, 60, 140])]]);
    await s.waitFor(`return document.querySelector('[data-result]')?.dataset.result === 'done' && !document.querySelector('[data-progress]')`, 240000);
    const seen = await s.execute('window.__progressObserver.disconnect(); return window.__progressSeen');
    assert.ok(seen.includes('识别中…') || seen.includes('读取图片…'), seen.join(' | '));
    assert.ok(seen.some((t) => /模型|AI/.test(t)), `program texts shown: ${seen.join(' | ')}`);
    assert.equal(await s.execute(`return document.querySelector('[data-banner]')`), null, 'no warning on the AI path');
    await screenshot('bg_remover_ai.png');
  });

  it('shows a picture picked from Pictures in both ICO maker panels, refuses one never picked, and saves where the dialogs point', async () => {
    await leaveTool();
    writeFileSync(host('Users', user, 'Pictures', 'picked-red.png'), makePng(180, [210, 40, 40]));
    writeFileSync(host('Users', user, 'Pictures', 'never-picked.png'), makePng(60, [40, 40, 210]));
    await click('[data-tool="ico"]');
    await waitText('.tool-outdir', 'Brindlecove\\ICO');
    // The open dialog starts in Documents, not in GTK's recent files: a typed location works.
    await withDialog('[data-action="pick"]', typeLocation(host('Users', user, 'Pictures', 'picked-red.png')), 'dialog_open_picture.png');
    await s.waitFor(`return document.querySelector('[data-result]')?.dataset.result === 'done'`, 30000);
    await s.waitFor(drawn('.tool-current-img, .tool-result-img'), 15000);
    await screenshot('ico_maker_picked.png');
    assert.equal(await assetWidth(win('Pictures', 'picked-red.png')), 180);
    assert.equal(await assetWidth(win('Pictures', 'never-picked.png')), 0, 'a picture never picked stays out of reach');

    // Saving one: the save dialog starts in Documents with the result's name; Return takes it.
    await withDialog('[data-action="save-one"]', pressReturn, 'dialog_save_ico.png');
    const saved = (await bannerAfter('已保存：')).slice('已保存：'.length);
    assert.match(saved, new RegExp(`^C:\\\\Users\\\\${user}\\\\Documents\\\\[^\\\\]+\\.ico$`));
    assert.deepEqual([...readFileSync(hostOfWin(saved)).subarray(0, 4)], [0, 0, 1, 0]);

    // The result deleted since it was made: 下载 ICO says the file is gone and the panel shows it
    // lost at once, not "✓ 完成".
    const made = join(outDir('ICO'), saved.split('\\').pop());
    rmSync(made);
    await withDialog('[data-action="save-one"]', typeName('gone-copy.ico'));
    await waitText('[data-banner="err"]', '源文件不存在: ');
    await s.waitFor(`return document.querySelector('.tool-missing')?.textContent === '⚠ 文件丢失'`, 5000);
    assert.equal(await s.execute(`return document.querySelector('.tool-done')`), null);
    assert.equal(await s.execute(`return document.querySelector('[data-action="save-one"]').disabled`), true);
    await screenshot('ico_maker_result_deleted_on_save.png');

    // Saving a batch: the folder dialog takes a typed folder and its button says what it does.
    await drop([
      ['one.png', makePng(90, [200, 120, 30])],
      ['two.png', makePng(70, [30, 160, 90])],
    ]);
    await s.waitFor(`return [...document.querySelectorAll('.tool-card')].filter((c) => c.dataset.status === 'done').length === 2`, 60000);
    mkdirSync(host('Users', user, 'Desktop', 'icons out'), { recursive: true });
    await withDialog('[data-action="save-all"]', typeLocation(host('Users', user, 'Desktop', 'icons out')), 'dialog_choose_folder.png');
    assert.equal(await bannerAfter('已保存 2 个 ICO 到：'), `已保存 2 个 ICO 到：${win('Desktop', 'icons out')}`);
    const outs = await s.execute(`return [...document.querySelectorAll('.tool-card')].map((c) => c.dataset.out.split('\\\\').pop())`);
    for (const name of outs) assert.ok(icoEntries(host('Users', user, 'Desktop', 'icons out', name)).length > 0, name);
    await screenshot('ico_maker_saved_all.png');
  });

  it('says at once that a picture is read, refuses one over the limits before the page decodes it, and shows originals only as previews', async () => {
    await leaveTool();
    writeFileSync(host('Users', user, 'Pictures', 'huge-144mp.png'), largeBitmapPng(12000, 12000));
    writeFileSync(host('Users', user, 'Pictures', 'large-30mp.png'), largeBitmapPng(6000, 5000));
    // What the pages show while they work, in order.
    const watch = () =>
      s.execute(`window.__seen = []; const note = () => { const r = document.querySelector('[data-reading]'); if (r) window.__seen.push('reading'); };
        window.__obs = new MutationObserver(note); window.__obs.observe(document.body, { subtree: true, childList: true, characterData: true });`);
    const seen = () => s.execute('window.__obs.disconnect(); return window.__seen');
    const originals = () => s.execute(`return [...document.querySelectorAll('img')].map((i) => i.getAttribute('src')).filter((src) => !src.startsWith('data:'))`);

    // The ICO maker, after a picture made: a 144-megapixel one is refused by the program's header
    // check; the last result and its tick go at once.
    await click('[data-tool="ico"]');
    await waitText('.tool-outdir', 'Brindlecove\\ICO');
    await drop([['small.png', makePng(64, [200, 60, 60])]]);
    await s.waitFor(`return document.querySelector('[data-result]')?.dataset.result === 'done'`, 30000);
    await watch();
    await withDialog('[data-action="pick"]', typeLocation(host('Users', user, 'Pictures', 'huge-144mp.png')));
    const refusal = '图片像素过多（144000000 像素），超过 50000000 像素的上限';
    await waitText('[data-banner="err"]', refusal, 30000);
    assert.ok((await seen()).includes('reading'), 'the page said the picture is being read');
    assert.equal(await text('.tool-current-missing'), `原图无法显示：图片加载失败: ${refusal}`);
    assert.equal(await s.execute(`return document.querySelector('.tool-done')`), null);
    assert.deepEqual(await originals(), [], 'no picture on the page is read from its file');
    await screenshot('ico_maker_refused_large.png');

    // The cut-out page: a 30-megapixel picture shows as the program's preview, and is refused by
    // the remover's own limit.
    await leaveTool();
    await click('[data-tool="cutout"]');
    await s.waitFor(`return !!document.querySelector('[data-view="background-remover"]')`);
    await watch();
    await withDialog('[data-action="pick"]', typeLocation(host('Users', user, 'Pictures', 'large-30mp.png')));
    await waitText('[data-result]', '图片像素过多（30000000 像素），超过 25000000 像素的上限', 60000);
    assert.ok((await seen()).includes('reading'), 'the page said the picture is being read');
    await s.waitFor(drawn('.tool-current-img'), 15000);
    const preview = await s.execute(`const i = document.querySelector('.tool-current-img'); return [i.getAttribute('src').slice(0, 22), i.naturalWidth, i.naturalHeight]`);
    assert.deepEqual(preview, ['data:image/png;base64,', 512, 427]);
    assert.deepEqual(await originals(), []);
    await screenshot('bg_remover_refused_large.png');
    await leaveTool();
  });

  it('cuts out a picture picked from Pictures with both panels drawn, and saves where the user typed, then where the last save went', async () => {
    await leaveTool();
    writeFileSync(host('Users', user, 'Pictures', 'picked-portrait.png'), makePng(150, [60, 140, 200]));
    await click('[data-tool="cutout"]');
    await s.waitFor(`return !!document.querySelector('[data-view="background-remover"]')`);
    await withDialog('[data-action="pick"]', typeLocation(host('Users', user, 'Pictures', 'picked-portrait.png')));
    await s.waitFor(`return document.querySelector('[data-result]')?.dataset.result === 'done' && !document.querySelector('[data-progress]')`, 240000);
    await s.waitFor(drawn('.tool-current-img, .tool-result-img'), 15000);
    await screenshot('bg_remover_picked.png');

    const typed = host('Users', user, 'Downloads', 'cut.png');
    await withDialog('[data-action="save-one"]', typeName(typed));
    assert.equal(await bannerAfter('已保存：'), `已保存：${win('Downloads', 'cut.png')}`);
    assert.equal(readFileSync(typed)[25], 6, 'an RGBA PNG');
    // The next save dialog opens where the last one saved.
    await withDialog('[data-action="save-one"]', typeName('again.png'));
    assert.equal(await bannerAfter(win('Downloads', 'again.png')), `已保存：${win('Downloads', 'again.png')}`);
    assert.ok(existsSync(host('Users', user, 'Downloads', 'again.png')));
  });
  it('shows the last run\'s results again after a restart, and says so for a result deleted meanwhile', async () => {
    await leaveTool();
    // The ICO maker: one picture picked from Pictures, two dropped into the queue; kept as a draft.
    writeFileSync(host('Users', user, 'Pictures', 'restart-red.png'), makePng(140, [200, 50, 50]));
    await click('[data-tool="ico"]');
    await waitText('.tool-outdir', 'Brindlecove\\ICO');
    await withDialog('[data-action="pick"]', typeLocation(host('Users', user, 'Pictures', 'restart-red.png')));
    await s.waitFor(`return document.querySelector('[data-result]')?.dataset.result === 'done'`, 30000);
    await drop([
      ['kept.png', makePng(90, [40, 160, 90])],
      ['gone.png', makePng(90, [90, 40, 160])],
    ]);
    await s.waitFor(`return [...document.querySelectorAll('.tool-card')].filter((c) => c.dataset.status === 'done').length === 2`, 60000);
    const outs = await s.execute(`return [...document.querySelectorAll('.tool-card')].map((c) => c.dataset.out)`);
    await click('[data-action="back"]');
    await s.waitFor(`return !!document.querySelector('[data-dialog="unsaved-work"]')`);
    await click('[data-action="draft-save"]');
    // The cut-out page: one dropped picture, kept as a draft.
    await click('[data-tool="cutout"]');
    await s.waitFor(`return !!document.querySelector('[data-view="background-remover"]')`);
    await drop([['restart-cut.png', makePng(110, [30, 120, 200])]]);
    await s.waitFor(`return document.querySelector('[data-result]')?.dataset.result === 'done' && !document.querySelector('[data-progress]')`, 240000);
    await click('[data-action="back"]');
    await s.waitFor(`return !!document.querySelector('[data-dialog="unsaved-work"]')`);
    await click('[data-action="draft-save"]');
    await s.waitFor(`return !document.querySelector('.tool-page')`);

    // Between the runs one of the icons is deleted.
    const gone = outs.find((o) => o.endsWith('gone.ico'));
    rmSync(hostOfWin(gone));
    await s.close();
    s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    await s.waitFor(`return !!document.querySelector('input[name="username"]') || document.querySelector('[data-root="main"]')?.dataset.admin === 'true'`, 30000);
    if (await s.execute(`return !!document.querySelector('input[name="username"]')`)) await signInThroughPage(s, 'admin', 'admin123', { admin: true });

    await click('[data-tool="ico"]');
    await s.waitFor(`return document.querySelectorAll('[data-view="ico-maker"] .tool-card').length === 2`);
    // The icon made from the picked picture shows, marked done; the picture itself was picked in
    // the last run and is out of reach now: said, not drawn broken.
    await s.waitFor(drawn('.tool-result-img'), 15000);
    assert.equal(await text('.tool-done'), '✓ 完成');
    await s.waitFor(`return !!document.querySelector('.tool-current-missing')`, 15000);
    // The kept icon's card is drawn; the deleted one's says so.
    await s.waitFor(`return !!document.querySelector('.tool-card[data-missing="true"]')`, 15000);
    await s.waitFor(drawn('.tool-card img'), 15000);
    const cards = await s.execute(`return [...document.querySelectorAll('.tool-card')].map((c) => [c.dataset.out.split('\\\\').pop(), c.dataset.missing ?? '', c.querySelector('.tool-card-status').textContent])`);
    assert.deepEqual(cards, [
      [outs[0].split('\\').pop(), '', '完成'],
      [outs[1].split('\\').pop(), 'true', '文件丢失'],
    ]);
    await screenshot('ico_maker_after_restart.png');

    // The deleted result shown large says so instead of a tick.
    await leaveTool();
    await s.execute(`localStorage.setItem('qov.workspace-draft.icon-maker', JSON.stringify({ queue: [], current: { path: arguments[0], name: 'gone.png', out: arguments[0], status: 'done' } }))`, gone);
    await click('[data-tool="ico"]');
    await s.waitFor(`return !!document.querySelector('[data-result] [data-missing]')`, 15000);
    assert.equal(await text('.tool-missing'), '⚠ 文件丢失');
    assert.equal(await s.execute(`return document.querySelector('.tool-done')`), null);
    assert.equal(await text('[data-result] [data-missing]'), `结果文件已不存在或无法读取：${gone}`);
    await screenshot('ico_maker_result_gone.png');
    await leaveTool();

    await click('[data-tool="cutout"]');
    await s.waitFor(`return document.querySelector('[data-result]')?.dataset.result === 'done'`, 15000);
    await s.waitFor(drawn('.tool-result-img, .tool-current-img'), 15000);
    assert.equal(await text('.tool-done'), '✓ 完成');
    await screenshot('bg_remover_after_restart.png');
  });
});
