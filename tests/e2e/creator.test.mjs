// The creator centre in the real program against the stand-in web service, as an administrator:
// publishing icon files, selecting with the rubber band and by clicks (the 6 px threshold),
// moving a block of works and saving the order, grouping them into a new collection, deleting one
// and restoring it from the recycle bin, the home order of the collections read from every page,
// the base-image library and the preset library's management.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startStandIn, callStandIn } from '../../tools/service/index.mjs';
import { icoOfPng, makePng } from '../../tools/service/png.mjs';
import { Harness, pointerClick, signInThroughPage } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = process.env.BC_E2E_SHOTS ?? mkdtempSync(join(tmpdir(), 'bc-e2e-shots-'));
mkdirSync(shots, { recursive: true });

// The stand-in's answer body for a set-up or check call.
const service = async (...args) => (await callStandIn(...args)).json;

/** A one-frame ICO holding a PNG of `colour`. */
function makeIco(colour) {
  return icoOfPng(makePng(32, colour), 32).toString('base64');
}

describe('creator centre', () => {
  let svc;
  let h;
  let s;
  let token;

  const click = (css) => s.execute(`const e = document.querySelector(arguments[0]); if (!e) throw new Error('no ' + arguments[0]); e.click();`, css);
  const text = (css) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null`, css);
  const waitText = (css, expected, ms = 20000) =>
    s.waitFor(`return (document.querySelector(${JSON.stringify(css)})?.textContent ?? '').includes(${JSON.stringify(expected)})`, ms);
  const screenshot = (name) => s.pageScreenshot(join(shots, name));
  // The view as it stands, in the white and the night theme.
  const screenshotThemes = async (name) => {
    for (const theme of ['liquid-white', 'liquid-night']) {
      await s.execute(`document.documentElement.setAttribute('data-theme', arguments[0])`, theme);
      await screenshot(`${name}-${theme}.png`);
    }
    await s.execute(`document.documentElement.setAttribute('data-theme', 'liquid-white')`);
  };
  // Files dropped on an element the way the web view hands them over: a drop event with files.
  const dropFiles = (css, files) =>
    s.execute(
      `const [sel, files] = arguments; const dt = new DataTransfer();
       for (const f of files) { const bin = atob(f.b64); const bytes = new Uint8Array(bin.length);
         for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
         dt.items.add(new File([bytes], f.name, { type: f.type })); }
       const el = document.querySelector(sel);
       el.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
       el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));`,
      css,
      files,
    );
  // Pointer presses, moves and releases; moves and releases go to the element under the pointer,
  // as the web view would send them. A point is given relative to a work's card, {id, ax, ay, dx,
  // dy}: left + ax * width + dx, top + ay * height + dy, measured when the event is sent (the page
  // may have moved since the test last looked).
  const at = (id, ax, ay, dx = 0, dy = 0) => ({ id, ax, ay, dx, dy });
  const pointer = (steps) =>
    s.execute(
      `for (const [type, p] of arguments[0]) {
         const r = document.querySelector('[data-work-id="' + p.id + '"]').getBoundingClientRect();
         const x = r.left + p.ax * r.width + p.dx;
         const y = r.top + p.ay * r.height + p.dy;
         const target = document.elementFromPoint(x, y) || document.body;
         target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true, button: 0, pointerId: 1 }));
       }`,
      steps,
    );
  const selectedIds = () => s.execute(`return [...document.querySelectorAll('[data-work-id].is-selected')].map((e) => e.dataset.workId)`);
  const viewIds = () => s.execute(`return [...document.querySelectorAll('[data-work-id]')].map((e) => e.dataset.workId)`);
  // The status line above the grid leaves after a few seconds and moves the grid up: positions
  // are measured only once it has gone.
  const quiet = () => s.waitFor(`return !document.querySelector('[data-status]')`, 20000);
  const requests = async () => (await service(svc, 'GET', '/__control/requests')).requests;

  before(async () => {
    svc = await startStandIn();
    token = (await service(svc, 'POST', '/api/auth/login', { username: 'admin', password: 'admin123' })).token;
    h = new Harness(binary, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath });
    await h.setUp();
    s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    await signInThroughPage(s, 'admin', 'admin123', { admin: true });
    await click('button[data-page="creator"]');
    await s.waitFor(`return !!document.querySelector('[data-view="creator"] [data-view="works-tab"]')`, 20000);
    await s.waitFor(`return document.querySelectorAll('[data-work-id]').length > 100`, 30000);
  });
  after(async () => {
    await h?.tearDown();
    await svc?.close();
  });

  it('shows the header with the top creator level', async () => {
    assert.equal(await text('.creator-title'), '创作者中心');
    assert.match(await text('[data-level="diamond"]'), /钻石创作者.*已达最高等级/);
    const tabs = await s.execute(`return [...document.querySelectorAll('[data-tab]')].map((e) => e.textContent)`);
    assert.deepEqual(tabs, ['我的作品', '作品集管理', '贴图管理器', '底图管理器', '回收站']);
  });

  it('publishes dropped ICO files, skipping a duplicate and refusing a PNG', async () => {
    const before = Number(await text('[data-stat="published"] .stat-value'));
    await dropFiles('[data-drop="icons"]', [{ name: 'photo.png', type: 'image/png', b64: makePng(8, [1, 2, 3]).toString('base64') }]);
    await waitText('[data-status]', '仅支持 .ico 格式文件');
    await dropFiles('[data-drop="icons"]', [
      { name: '蓝色文件夹.ico', type: 'image/x-icon', b64: makeIco([37, 99, 235]) },
      { name: '绿色文件夹.ico', type: 'image/x-icon', b64: makeIco([22, 163, 74]) },
    ]);
    await waitText('[data-status]', '已添加 2 个图标');
    await dropFiles('[data-drop="icons"]', [{ name: '蓝色文件夹.ico', type: 'image/x-icon', b64: makeIco([37, 99, 235]) }]);
    assert.equal(await s.execute(`return document.querySelectorAll('[data-row]').length`), 2);
    assert.match(await text('[data-action="publish-all"]'), /全部发布 \(2\)/);
    await click('[data-action="publish-all"]');
    await waitText('[data-status]', '全部 2 个图标发布成功！', 30000);
    await s.waitFor(`return Number(document.querySelector('[data-stat="published"] .stat-value').textContent) === ${before + 2}`, 20000);
    const mine = (await service(svc, 'GET', '/api/artworks/authored/me', undefined, token)).artworks;
    const made = mine.filter((w) => w.title === '蓝色文件夹' || w.title === '绿色文件夹');
    assert.equal(made.length, 2);
    for (const w of made) {
      assert.equal(w.style, 'creative');
      assert.equal(w.colorGroup, 'purple');
      assert.equal(w.filePaths.length, 1);
    }
  });

  it('publishes a cursor scheme, counting up, and a retried failed upload joins the same scheme', async () => {
    await s.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent === '清空列表')?.click()`);
    await s.execute(`const sel = document.querySelector('[data-field="shape"]'); sel.value = 'cursor'; sel.dispatchEvent(new Event('change', { bubbles: true }));`);
    const cur = (name, n) => ({ name, type: '', b64: Buffer.alloc(n, 7).toString('base64') });
    await dropFiles('[data-drop="icons"]', [cur('arrow.cur', 100), cur('text.cur', 200), cur('hand.ani', 300)]);
    await waitText('[data-status]', '已添加 3 个图标');
    // the first upload fails, the second takes its time
    await service(svc, 'POST', '/__control/fault', { path: '/api/files', method: 'POST', mode: 'error-body', status: 500, message: '存储繁忙', times: 1 });
    await service(svc, 'POST', '/__control/fault', { path: '/api/files', method: 'POST', mode: 'slow', delayMs: 2500, times: 1 });
    await click('[data-action="publish-all"]');
    await waitText('[data-action="publish-all"]', '发布中... (1/3)');
    await waitText('[data-status]', '指针方案「arrow」发布成功（2 个文件），1 个文件上传失败，可再次发布补上', 30000);
    assert.equal(await s.execute(`return document.querySelector('[data-status]').dataset.status`), 'error');
    const rowState = () =>
      s.execute(`return [...document.querySelectorAll('[data-row]')].map((r) => [r.dataset.row, r.querySelector('.import-done')?.textContent ?? r.querySelector('.import-error')?.textContent ?? ''])`);
    assert.deepEqual(await rowState(), [['arrow.cur', '上传失败'], ['text.cur', '已发布'], ['hand.ani', '已发布']]);
    await screenshotThemes('works-manager-cursor-retry');
    assert.match(await text('[data-action="publish-all"]'), /全部发布 \(1\)/);
    const schemes = async () => (await service(svc, 'GET', '/api/artworks/authored/me', undefined, token)).artworks.filter((w) => w.iconShape === 'cursor' && w.title === 'arrow');
    const [scheme, ...more] = await schemes();
    assert.deepEqual(more, []);
    const sizes = async (id) => (await service(svc, 'GET', `/api/artworks/${id}/files`, undefined, token)).files.map((f) => f.size);
    assert.deepEqual(await sizes(scheme.id), [200, 300]);

    await click('[data-action="publish-all"]');
    await waitText('[data-status]', '指针方案「arrow」发布成功（3 个文件）', 30000);
    assert.deepEqual(await rowState(), [['arrow.cur', '已发布'], ['text.cur', '已发布'], ['hand.ani', '已发布']]);
    assert.deepEqual((await schemes()).map((w) => w.id), [scheme.id]);
    assert.deepEqual(await sizes(scheme.id), [100, 200, 300]);
    await s.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent === '清空列表')?.click()`);
    await s.execute(`const sel = document.querySelector('[data-field="shape"]'); sel.value = 'folder'; sel.dispatchEvent(new Event('change', { bubbles: true }));`);
  });

  it('selects by rubber band, toggles on a 5 px click and not on a 6 px drag', async () => {
    await quiet();
    const ids = (await viewIds()).slice(0, 4);
    // the gap between the first two cards (10 px wide), near their top
    const gap = (dy = 0) => at(ids[1], 0, 0, -5, 2 + dy);
    await pointer([
      ['pointerdown', gap()],
      ['pointermove', at(ids[0], 0, 1, 4, -4)],
      ['pointerup', at(ids[0], 0, 1, 4, -4)],
    ]);
    assert.deepEqual(await selectedIds(), [ids[0]]);
    await pointer([
      ['pointerdown', gap()],
      ['pointermove', at(ids[1], 0.5, 0.5)],
      ['pointerup', at(ids[1], 0.5, 0.5)],
    ]);
    assert.deepEqual(await selectedIds(), [ids[1]]);
    // from the corner gap right of the second card and under the row, back over both cards
    await pointer([
      ['pointerdown', at(ids[2], 0, 1, -5, 4)],
      ['pointermove', at(ids[0], 0, 0.5, 2)],
      ['pointerup', at(ids[0], 0, 0.5, 2)],
    ]);
    assert.deepEqual((await selectedIds()).sort(), [ids[0], ids[1]].sort());
    // a click on the third card that moves 5 px toggles it in
    await pointer([
      ['pointerdown', at(ids[2], 0.5, 0.5)],
      ['pointermove', at(ids[2], 0.5, 0.5, 5, 5)],
      ['pointerup', at(ids[2], 0.5, 0.5, 5, 5)],
    ]);
    assert.deepEqual((await selectedIds()).sort(), [ids[0], ids[1], ids[2]].sort());
    // 6 px is a drag (without a target it does nothing): the card stays selected
    await pointer([
      ['pointerdown', at(ids[2], 0.5, 0.5)],
      ['pointermove', at(ids[2], 0.5, 0.5, 6, 0)],
      ['pointerup', at(ids[2], 0.5, 0.5, 6, 0)],
    ]);
    assert.deepEqual((await selectedIds()).sort(), [ids[0], ids[1], ids[2]].sort());
    // a short click in the gap clears the selection
    await pointer([
      ['pointerdown', at(ids[3], 0, 0, -5, 2)],
      ['pointerup', at(ids[3], 0, 0, -4, 3)],
    ]);
    assert.deepEqual(await selectedIds(), []);
  });

  it('moves a block of selected works and saves the order', async () => {
    await quiet();
    const ids = (await viewIds()).slice(0, 5);
    await pointer([
      ['pointerdown', at(ids[2], 0, 1, -5, 4)],
      ['pointermove', at(ids[0], 0, 0.5, 2)],
      ['pointerup', at(ids[0], 0, 0.5, 2)],
    ]);
    assert.deepEqual((await selectedIds()).sort(), [ids[0], ids[1]].sort());
    await pointer([
      ['pointerdown', at(ids[0], 0.5, 0.5)],
      ['pointermove', at(ids[0], 0.5, 0.5, 20, 0)],
      ['pointermove', at(ids[3], 0.5, 0.5)],
    ]);
    await s.waitFor(`return !!document.querySelector('.drag-ghost .ghost-badge') && document.querySelector('[data-work-id="${ids[3]}"]').classList.contains('is-target')`);
    await pointer([['pointerup', at(ids[3], 0.5, 0.5)]]);
    await waitText('[data-status]', '已整块移动 2 个作品，点「保存排序」生效');
    assert.deepEqual((await viewIds()).slice(0, 5), [ids[2], ids[3], ids[0], ids[1], ids[4]]);
    await screenshot('works-manager-block-move.png');
    await click('[data-action="save-order"]');
    await s.waitFor(`return !document.querySelector('[data-action="save-order"]')`);
    const saved = (await requests()).filter((r) => r.method === 'POST' && r.path === '/api/artworks/reorder');
    assert.equal(saved.length, 1);
    const mine = (await service(svc, 'GET', '/api/artworks/authored/me', undefined, token)).artworks.map((w) => w.id);
    assert.deepEqual(mine.slice(0, 5), [ids[2], ids[3], ids[0], ids[1], ids[4]]);
  });

  it('groups the selection into a new collection', async () => {
    await quiet();
    if (await s.execute(`return !!document.querySelector('[data-action="clear-selection"]')`)) await click('[data-action="clear-selection"]');
    await s.waitFor(`return document.querySelectorAll('[data-work-id].is-selected').length === 0`);
    const ids = (await viewIds()).slice(0, 3);
    for (const id of ids.slice(0, 2)) {
      await pointer([
        ['pointerdown', at(id, 0.5, 0.5)],
        ['pointerup', at(id, 0.5, 0.5)],
      ]);
    }
    await click('[data-action="toggle-create"]');
    await s.execute(`const i = document.querySelector('[data-field="collection-name"]'); i.value = '测试合集'; i.dispatchEvent(new Event('input', { bubbles: true }));`);
    // a click on the form's own hint keeps the works it names
    await pointerClick(s, '.create-form .section-hint');
    await waitText('.create-form .section-hint', '将同时把已选中的 2 个作品添加到新作品集');
    await pointerClick(s, '[data-action="create-collection"]');
    await waitText('[data-status]', '作品集创建成功，已添加 2 个作品');
    await s.waitFor(`return !!document.querySelector('[data-collection-name="测试合集"]')`);
    await waitText('[data-collection-name="测试合集"] .tile-count', '2 个作品');
    await click('[data-collection-name="测试合集"]');
    await s.waitFor(`return document.querySelectorAll('[data-work-id]').length === 2 && !!document.querySelector('[data-add-tile]')`);
    assert.match(await text('[data-works-heading]'), /测试合集 \(2\)/);
    await screenshot('works-manager-collection.png');
    // back arrow: clears the filter first, the page stays
    await click('[data-action="creator-back"]');
    await s.waitFor(`return document.querySelector('[data-works-heading]')?.textContent.startsWith('已发布作品')`);
    assert.ok(!(await viewIds()).includes(ids[0]));
  });

  it('deletes a work into the recycle bin and restores it from there', async () => {
    await quiet();
    const id = (await viewIds())[0];
    const title = await s.execute(`return document.querySelector('[data-work-id="${id}"]').dataset.title`);
    await pointer([
      ['pointerdown', at(id, 0.5, 0.5)],
      ['pointerup', at(id, 0.5, 0.5)],
    ]);
    // the context menu's heading and the question's text are parts of the tab's own dialogs:
    // clicks there keep the selection they act on
    await pointerClick(s, `[data-work-id="${id}"]`, { button: 3 });
    await s.waitFor(`return !!document.querySelector('[data-menu="works"]')`);
    await pointerClick(s, '[data-menu="works"] .menu-head');
    assert.deepEqual(await selectedIds(), [id]);
    await pointerClick(s, '[data-action="delete-selected"]');
    await s.waitFor(`return !document.querySelector('[data-menu="works"]') && !!document.querySelector('[data-dialog="delete-works"]')`);
    assert.match(await text('[data-dialog="delete-works"]'), /确定要删除选中的 1 个作品吗？此操作不可恢复，删除后作品将移至回收站。/);
    await pointerClick(s, '[data-dialog="delete-works"] .dialog-note');
    assert.deepEqual(await selectedIds(), [id]);
    await screenshotThemes('works-manager-delete-question');
    await pointerClick(s, '[data-action="confirm-delete"]');
    await waitText('[data-status]', '已删除 1 个作品');
    await s.waitFor(`return !document.querySelector('[data-work-id="${id}"]')`);
    await click('[data-tab="recycleBin"]');
    await s.waitFor(`return !!document.querySelector('[data-bin-id="${id}"]')`, 20000);
    assert.equal(await s.execute(`return document.querySelector('[data-bin-id="${id}"]').dataset.title`), title);
    await click(`[data-bin-id="${id}"]`);
    await waitText('[data-bin-count]', '已选中 1 个');
    await screenshot('recycle-bin.png');
    await s.execute(`document.querySelector('[data-bin-id="${id}"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`);
    await s.waitFor(`return !document.querySelector('[data-bin-id="${id}"]')`, 20000);
    assert.ok((await service(svc, 'GET', '/api/artworks/authored/me', undefined, token)).artworks.some((w) => w.id === id));
    // the page reads the works again when it is entered anew
    await click('[data-action="creator-back"]');
    await s.waitFor(`return !document.querySelector('[data-view="creator"]')`);
    await click('button[data-page="creator"]');
    await s.waitFor(`return !!document.querySelector('[data-work-id="${id}"]')`, 30000);
  });

  it('reads the home order from every page of works and saves a moved group', async () => {
    await click('[data-tab="collections"]');
    await s.waitFor(`return !!document.querySelector('[data-action="save-home-order"]')`, 30000);
    const offsets = (await requests())
      .filter((r) => r.path === '/api/artworks' && new URLSearchParams(r.search).get('limit') === '200')
      .map((r) => new URLSearchParams(r.search).get('offset'));
    assert.deepEqual([...new Set(offsets)].slice(-3), ['0', '200', '400']);
    const positions = () => s.execute(`return Object.fromEntries([...document.querySelectorAll('[data-collection-row]')].map((r) => [r.dataset.collectionRow, r.querySelector('[data-home-position]').dataset.homePosition]))`);
    const before = await positions();
    assert.equal(before['免费图标'], '1');
    // the works moved into the new collection took its name as their group
    assert.notEqual(before['测试合集'], '-');
    assert.equal(await s.execute(`return document.querySelector('[data-collection-row="免费图标"] [data-action="down"]').disabled`), true);
    // "↑" is off right under "免费图标" (the published works without a group form "未分组",
    // which takes part in the order although no collection row shows it)
    assert.equal(await s.execute(`return document.querySelector('[data-collection-row="简约线条"] [data-action="up"]').disabled`), before['简约线条'] === '2');
    assert.equal(await text('[data-action="save-home-order"]'), '排序已保存');
    await click('[data-collection-row="简约线条"] [data-action="down"]');
    assert.equal(await text('[data-action="save-home-order"]'), '保存排序');
    await click('[data-action="save-home-order"]');
    await waitText('[data-action="save-home-order"]', '排序已保存');
    const after = await positions();
    assert.equal(after['简约线条'], before['马卡龙']);
    assert.equal(after['马卡龙'], before['简约线条']);
    await screenshot('collections-tab.png');
    // an edit the service refuses keeps the dialog with what was typed, and says why
    await service(svc, 'POST', '/__control/fault', { path: '/api/collections/', method: 'PUT', mode: 'error-body', status: 400, message: '名称已被占用', times: 1 });
    await click('[data-collection-row="马卡龙"] [data-action="edit-collection"]');
    await s.execute(`const i = document.querySelector('[data-field="edit-name"]'); i.value = '马卡龙新版'; i.dispatchEvent(new Event('input', { bubbles: true }));`);
    await click('[data-action="save-collection"]');
    await waitText('[data-dialog="edit-collection"]', '名称已被占用');
    assert.equal(await s.execute(`return document.querySelector('[data-field="edit-name"]').value`), '马卡龙新版');
    await click('[data-action="save-collection"]');
    await s.waitFor(`return !document.querySelector('[data-dialog="edit-collection"]') && !!document.querySelector('[data-collection-row="马卡龙新版"]')`, 20000);
  });

  it('manages the base-image library: add by drop, default, edit, delete', async () => {
    await click('[data-tab="baseImage"]');
    await s.waitFor(`return document.querySelectorAll('[data-base-card]').length === 3`, 20000);
    await dropFiles('[data-drop="bases"]', [{ name: 'notes.txt', type: 'text/plain', b64: Buffer.from('x').toString('base64') }]);
    await s.waitFor(`return [...document.querySelectorAll('.toast-column *')].some((e) => e.textContent.includes('只支持图片文件（PNG / JPG / WebP / BMP）'))`);
    await dropFiles('[data-drop="bases"]', [
      { name: '宽底板.png', type: 'image/png', b64: makePng(100, [200, 50, 50]).toString('base64') },
      { name: '方底板.png', type: 'image/png', b64: makePng(64, [50, 50, 200]).toString('base64') },
    ]);
    await s.waitFor(`return document.querySelectorAll('[data-base-card]').length === 5`, 20000);
    const items = (await service(svc, 'GET', '/api/sticker-bases', undefined, token)).items;
    const wide = items.find((b) => b.name === '宽底板');
    assert.ok(wide, 'uploaded under its name without the extension');
    await click(`[data-base-card="${wide.id}"] [data-action="base-default"]`);
    await s.waitFor(`return !!document.querySelector('[data-base-card="${wide.id}"] .base-default')`, 20000);
    await click(`[data-base-card="${wide.id}"] [data-action="base-edit"]`);
    await s.execute(`const i = document.querySelector('[data-field="base-style"]'); i.value = '简约'; i.dispatchEvent(new Event('input', { bubbles: true }));`);
    await click('[data-action="base-edit-save"]');
    await s.waitFor(`return [...document.querySelectorAll('[data-base-card="${wide.id}"] .base-tag')].some((t) => t.textContent === '简约')`, 20000);
    await screenshot('base-library.png');
    await click(`[data-base-card="${wide.id}"] [data-action="base-delete"]`);
    await s.waitFor(`return !document.querySelector('[data-base-card="${wide.id}"]')`, 20000);
  });

  it('manages the preset library: marks, deletes a shared preset with its dialog', async () => {
    await click('[data-tab="sticker"]');
    await s.waitFor(`return document.querySelectorAll('[data-preset]').length === 2`, 20000);
    assert.equal(await s.execute(`return !!document.querySelector('[data-action="preset-upload-shared"]')`), true);
    // attribution of a shared preset (the strip shows on hover; clicked here directly)
    await s.execute(`document.querySelector('[data-preset="爱心贴纸"] .preset-edit').click()`);
    await s.waitFor(`return !!document.querySelector('[data-dialog="preset-attribution"]')`);
    assert.match(await text('[data-dialog="preset-attribution"]'), /标注图片署名.*爱心贴纸.*服务器共享图库/);
    await s.execute(`const [a, b] = document.querySelectorAll('[data-dialog="preset-attribution"] input');
      a.value = ' 山川 '; a.dispatchEvent(new Event('input', { bubbles: true }));
      b.value = 'https://www.unsplash.com/photos/x'; b.dispatchEvent(new Event('input', { bubbles: true }));`);
    await click('[data-action="preset-meta-save"]');
    await s.waitFor(`return !document.querySelector('[data-dialog="preset-attribution"]')`);
    await waitText('[data-preset="爱心贴纸"] .preset-source', 'unsplash.com ↗');
    const heart = (await service(svc, 'GET', '/api/sticker-presets', undefined, token)).items.find((p) => p.name === '爱心贴纸');
    assert.deepEqual([heart.author, heart.source], ['山川', 'https://www.unsplash.com/photos/x']);
    await click('[data-action="preset-manage"]');
    await click('[data-preset="星星贴纸"]');
    await waitText('.preset-manage-bar', '已选 1 张');
    await click('[data-action="preset-delete-selected"]');
    await s.waitFor(`return !!document.querySelector('[data-dialog="preset-delete"]')`);
    assert.match(await text('[data-dialog="preset-delete"]'), /确定删除这 1 张图片吗？删除后无法恢复，也不会再重新出现。 其中共享图会从服务器移除，所有电脑都不再显示。/);
    await screenshot('preset-delete-dialog.png');
    await click('[data-action="preset-delete-confirm"]');
    await s.waitFor(`return document.querySelectorAll('[data-preset]').length === 1`, 20000);
    const left = (await service(svc, 'GET', '/api/sticker-presets', undefined, token)).items.map((p) => p.name);
    assert.deepEqual(left, ['爱心贴纸']);
  });

  it('deleting a shared preset keeps a local preset of the same name', async () => {
    const machine = JSON.parse(readFileSync(join(h.machine, 'machine.json'), 'utf8'));
    const hostC = machine.drives.find((d) => d.letter === 'C').host_root;
    const folder = join(hostC, 'Users', machine.user_name, 'Documents', 'Brindlecove', 'sticker-presets');
    mkdirSync(folder, { recursive: true });
    const mine = join(folder, '晚霞.png');
    writeFileSync(mine, makePng(40, [240, 120, 40]));
    const dataUrl = 'data:image/png;base64,' + makePng(40, [40, 120, 240]).toString('base64');
    const uploaded = (await service(svc, 'POST', '/api/sticker-presets', { name: '晚霞.png', dataUrl }, token)).item;
    const card = (origin) => `[data-preset="晚霞.png"][data-origin="${origin}"]`;
    await click('[data-action="preset-refresh"]');
    await s.waitFor(`return !!document.querySelector('${card('shared')}') && !!document.querySelector('${card('local')}')`, 20000);
    if (!(await s.execute(`return !!document.querySelector('.preset-manage-bar')`))) await click('[data-action="preset-manage"]');
    await click(`${card('shared')} [data-action="preset-delete-one"]`);
    await s.waitFor(`return !!document.querySelector('[data-dialog="preset-delete"]')`);
    assert.match(await text('[data-dialog="preset-delete"]'), /晚霞\.png（共享图库，所有电脑同步删除）/);
    await click('[data-action="preset-delete-confirm"]');
    await s.waitFor(`return !document.querySelector('${card('shared')}')`, 20000);
    await waitText('.toast-column', '已删除 1 张图片');
    // the user's own picture is still on disk and on the wall
    assert.equal(await s.execute(`return !!document.querySelector('${card('local')}')`), true);
    assert.ok(existsSync(mine), 'the local picture of the same name is kept');
    await screenshotThemes('preset-wall-local-kept');
    const items = (await service(svc, 'GET', '/api/sticker-presets', undefined, token)).items;
    assert.ok(!items.some((p) => p.id === uploaded.id));
    const meta = JSON.parse(readFileSync(join(folder, 'presets_meta.json'), 'utf8'));
    assert.deepEqual([meta['晚霞.png'].deleted, meta['晚霞.png'].sharedDeleted], [false, true]);
  });
});
