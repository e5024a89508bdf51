// The gallery and the apply panel in the real program against the stand-in web service: paging
// over the works, picking an icon, giving it to folders (a real ICO made in the page), restoring
// one and several, the context-menu configuration file, the start-up repair and the share poster.
// Folders reach the panel the way the Explorer menu sends them: a second start of the program
// with the folder, which the running one passes on to the page.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startStandIn, callStandIn } from '../../tools/service/index.mjs';
import { galleryView, scrollThroughGallery, scrollToCard } from './gallery_helpers.mjs';
import { Harness, contrastRatio, invokeInPage, pointerClick, pointerWheel, sleep, typeIntoFileDialog } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = process.env.BC_E2E_SHOTS ?? mkdtempSync(join(tmpdir(), 'bc-e2e-shots-'));
mkdirSync(shots, { recursive: true });

// The stand-in's answer body for a set-up or check call.
const service = async (...args) => (await callStandIn(...args)).json;

const utf16 = (buf) => (buf[0] === 0xff && buf[1] === 0xfe ? buf.subarray(2).toString('utf16le') : buf.toString('utf8'));
const isIco = (buf) => buf.length > 22 && buf[0] === 0 && buf[1] === 0 && buf[2] === 1 && buf[3] === 0;

describe('gallery and apply panel', () => {
  let svc;
  let h;
  let s;
  let hostC;
  let user;
  const win = (...parts) => 'C:\\' + parts.join('\\');
  const host = (...parts) => join(hostC, ...parts);
  const appData = () => ['Users', user, 'AppData', 'Local', 'com.brindlecove.app'];
  const folder = (name) => ['Users', user, 'Pictures', name];

  const click = (css) => s.execute(`const e = document.querySelector(arguments[0]); if (!e) throw new Error('no ' + arguments[0]); e.click();`, css);
  const text = (css) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null`, css);
  const waitText = (css, expected, ms = 20000) =>
    s.waitFor(`return (document.querySelector(${JSON.stringify(css)})?.textContent ?? '').includes(${JSON.stringify(expected)})`, ms);
  const chooseFolder = async (name) => {
    const r = await h.runProgram(['--replace-folder', win(...folder(name))]);
    assert.equal(r.code, 0, r.stderr);
    await waitText('[data-folder-name]', name);
  };
  const screenshot = (name) => s.pageScreenshot(join(shots, name));
  const startMain = async () => {
    s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
  };
  const iniOf = (name) => {
    const p = host(...folder(name), 'desktop.ini');
    return existsSync(p) ? utf16(readFileSync(p)) : '';
  };
  const iconOfIni = (ini) => /IconResource="?([^",\r\n]+)"?,0/.exec(ini)?.[1] ?? null;
  const hostOf = (winPath) => host(...winPath.slice(3).split('\\'));
  let folderTotal;

  before(async () => {
    svc = await startStandIn();
    h = new Harness(binary, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath });
    await h.setUp();
    folderTotal = (await service(svc, 'GET', '/api/artworks?iconShape=folder&limit=1')).total;
    await startMain();
    const machine = JSON.parse(readFileSync(join(h.machine, 'machine.json'), 'utf8'));
    hostC = machine.drives.find((d) => d.letter === 'C').host_root;
    user = machine.user_name;
    for (const f of ['Holiday', 'Work', 'Music', 'Plain']) mkdirSync(host(...folder(f)), { recursive: true });
    await s.waitFor(`return !!document.querySelector('input[name="username"]')`);
    await s.execute(`document.querySelector('[data-mode="login"]')?.click()`);
    for (const [name, value] of [['username', 'demo'], ['password', 'demo1234']]) {
      const el = await s.cmd('POST', '/element', { using: 'css selector', value: `input[name="${name}"]` });
      const id = Object.values(el)[0];
      await s.cmd('POST', `/element/${id}/clear`, {});
      await s.cmd('POST', `/element/${id}/value`, { text: value });
    }
    await click('.signin-submit');
    await s.waitFor("return document.querySelector('[data-sidebar]') !== null");
  });
  after(async () => {
    await h?.tearDown();
    await svc?.close();
  });

  it('shows every folder work of the service, fetched page by page, grouped by style', async () => {
    assert.ok(folderTotal > 200, `the stand-in has ${folderTotal} folder works`);
    await s.waitFor(`return document.querySelector('[data-view="gallery"]')?.dataset.cards === '${folderTotal}'`, 30000);
    const groups = await s.execute(`return [...document.querySelectorAll('[data-group]')].map((g) => g.dataset.group)`);
    assert.ok(groups.includes('免费图标'), groups.join());
    assert.ok(!groups.includes('未分类'));
    const { requests } = await service(svc, 'GET', '/__control/requests');
    const offsets = requests
      .filter((r) => r.path === '/api/artworks' && new URLSearchParams(r.search).get('limit') === '200')
      .map((r) => new URLSearchParams(r.search).get('offset'));
    assert.deepEqual([...new Set(offsets)], ['0', '200', '400']);
    assert.equal(await text('[data-view="apply-panel"] .apply-waiting'), '等待选择');
    await s.waitFor(`return [...document.querySelectorAll('[data-view="gallery"] .icon-card img')].filter((i) => i.complete && i.naturalWidth > 0).length >= 20`, 20000);
    // Tiles far below the visible area have asked for nothing yet and show their drawn folder.
    const pictures = await s.execute(`const cards = [...document.querySelectorAll('[data-view="gallery"] .icon-card-picture')];
      return { empty: cards.filter((c) => !c.querySelector('img, svg[data-generated-icon]')).length, drawn: cards.slice(-5).map((c) => !!c.querySelector('svg[data-generated-icon]')) }`);
    assert.deepEqual(pictures, { empty: 0, drawn: [true, true, true, true, true] });
    await screenshot('gallery.png');
    // The preview box is white in every theme, so its words stay dark on it in the night theme.
    await s.execute(`document.querySelector('[data-theme-id="liquid-night"]').click()`);
    await sleep(600); // the theme's colours fade in
    await screenshot('apply-empty-night.png');
    const looks = await s.execute(`const box = getComputedStyle(document.querySelector('.apply-preview-box')).backgroundColor;
      return ['.apply-empty-text', '.apply-empty-sub'].map((q) => [q, box, getComputedStyle(document.querySelector(q)).color])`);
    await s.execute(`document.querySelector('[data-theme-id="liquid-white"]').click()`);
    const rgb = (c) => c.match(/[\d.]+/g).slice(0, 3).map(Number);
    for (const [q, ground, color] of looks)
      assert.ok(contrastRatio(rgb(ground), rgb(color)) >= 4.5, `${q}: ${color} on ${ground}`);
    // Only the rows near the visible part are in the document; scrolling shows every work.
    assert.ok((await s.execute(`return document.querySelectorAll('[data-view="gallery"] .icon-card').length`)) < folderTotal);
    assert.deepEqual(await scrollThroughGallery(s), { ids: folderTotal, holes: 0 });
  });

  it('keeps the whole gallery and shows no new works when asking for the works again fails', async () => {
    const listed = async () =>
      (await service(svc, 'GET', '/__control/requests')).requests.filter((r) => r.path === '/api/artworks').length;
    const before = await listed();
    await service(svc, 'POST', '/__control/fault', { path: '/api/artworks', method: 'GET', mode: 'server-error' });
    try {
      // an account change the page did not make itself asks for the works again
      await s.execute(`window.dispatchEvent(new Event('qov-account-changed'))`);
      const end = Date.now() + 20000;
      while ((await listed()) === before) {
        if (Date.now() > end) throw new Error('the works were not asked for again');
        await sleep(100);
      }
      await sleep(500); // the refusal's answer and the page's settling: the cards must stay
      // The account change draws the grid anew, which on a loaded machine can take longer than
      // the wait above.
      await s.waitFor(`return document.querySelector('[data-view="gallery"]')?.dataset.cards === '${folderTotal}'`, 15000);
      assert.equal((await text('button[data-page="studio"]'))?.trim(), '全部图标');
      await screenshot('gallery-works-refused.png');
    } finally {
      await service(svc, 'POST', '/__control/clear', {});
    }
  });

  it('applies the picked icon to a folder chosen through the page as a real ICO', async () => {
    await click('[data-icon-id="1"]');
    await waitText('[data-view="apply-panel"] .apply-ready', '就绪');
    await click('[data-action="replace"]');
    await waitText('[data-message]', '请先选择目标文件夹');
    await chooseFolder('Holiday');
    assert.equal(await s.execute(`return document.querySelector('[data-folder-path]').dataset.folderPath`), win(...folder('Holiday')));
    assert.match(await text('[data-shell-hint]'), /已通过右键菜单选择文件夹/);
    await s.waitFor(`return !!document.querySelector('.apply-preview-img')`, 15000);
    await click('[data-action="replace"]');
    await s.waitFor(`return document.querySelector('[data-view="apply-panel"]').dataset.status === 'success'`, 30000);
    assert.match(await text('[data-message]'), /^图标替换成功！/);

    const applied = iconOfIni(iniOf('Holiday'));
    assert.ok(applied?.startsWith(win(...appData(), 'applied_icons') + '\\'), applied);
    const bytes = readFileSync(hostOf(applied));
    assert.ok(isIco(bytes), 'the applied icon is an ICO');
    const frames = bytes.readUInt16LE(4);
    assert.deepEqual([...Array(frames)].map((_, i) => bytes[6 + 16 * i]), [0, 48, 32, 16]);
    assert.equal(bytes.readUInt32LE(6 + 12), 6 + 16 * 4);
    assert.ok(bytes.subarray(70, 74).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47])), 'PNG frames');

    const info = await invokeInPage(s, 'get_folder_info', { folderPath: win(...folder('Holiday')) });
    assert.equal(info.value.hasCustomIcon, true);
    const history = await s.execute(`const k = 'marrowlight-history';
      return JSON.parse(localStorage.getItem(k))`);
    assert.equal(history[0].action, 'replace');
    assert.equal(history[0].iconId, '1');
    assert.equal(history[0].folderName, 'Holiday');
    assert.equal(history[0].success, true);
    assert.equal(await s.execute(`return document.querySelector('[data-action="restore"]').disabled`), false);
    // The result wraps between words: no Latin word ("Windows") is split over two lines.
    const split = await s.execute(`const node = document.querySelector('[data-message]').firstChild;
      const out = [];
      for (const m of node.textContent.matchAll(/[A-Za-z]+/g)) {
        const r = document.createRange();
        r.setStart(node, m.index);
        r.setEnd(node, m.index + m[0].length);
        // A range that starts where a line ends also reports an empty box there.
        if (new Set([...r.getClientRects()].filter((b) => b.width > 0).map((b) => Math.round(b.top))).size > 1) out.push(m[0]);
      }
      return { split: out, lines: Math.round(document.querySelector('[data-message]').getBoundingClientRect().height / parseFloat(getComputedStyle(document.querySelector('[data-message]')).lineHeight)) };`);
    assert.deepEqual(split.split, [], JSON.stringify(split));
    assert.ok(split.lines > 1, 'the message is long enough to wrap');
    await screenshot('apply-panel.png');
    await s.execute(`document.querySelector('[data-theme-id="liquid-night"]').click()`);
    await sleep(600); // the theme's colours fade in
    await screenshot('apply-panel-night.png');
    await s.execute(`document.querySelector('[data-theme-id="liquid-white"]').click()`);
  });

  it('gives the same icon to more folders from the cache, and a work without a picture gets the drawn one', async () => {
    const cacheDir = host(...appData(), 'icon_cache');
    const before = readdirSync(cacheDir).filter((f) => f.startsWith('icon_1_')).length;
    for (const name of ['Work', 'Music']) {
      await chooseFolder(name);
      await click('[data-action="replace"]');
      await s.waitFor(`return document.querySelector('[data-view="apply-panel"]').dataset.status === 'success'`, 30000);
      assert.ok(isIco(readFileSync(hostOf(iconOfIni(iniOf(name))))));
    }
    assert.equal(readdirSync(cacheDir).filter((f) => f.startsWith('icon_1_')).length, before, 'no new ICO for a cached icon');

    // Work 7 has no files: the page draws the folder itself.
    await click('[data-icon-id="7"]');
    await chooseFolder('Plain');
    await click('[data-action="replace"]');
    await s.waitFor(`return document.querySelector('[data-view="apply-panel"]').dataset.status === 'success'`, 30000);
    const drawn = readFileSync(hostOf(iconOfIni(iniOf('Plain'))));
    assert.ok(isIco(drawn) && drawn.readUInt16LE(4) === 4);
  });

  it('says the favourites are empty in their own words, and keeps the words of the search for a search', async () => {
    // No icon is starred yet on this machine.
    await click('[data-favorites]');
    await s.waitFor(`return !!document.querySelector('[data-view="gallery"] [data-empty]')`);
    const empty = () => s.execute(`const e = document.querySelector('[data-view="gallery"] [data-empty]');
      return [e.dataset.empty, ...[...e.querySelectorAll('p')].map((p) => p.textContent)]`);
    assert.deepEqual(await empty(), ['favorites', '收藏夹还是空的', '点图标右下角的星标即可收藏，收藏的图标会出现在这里']);
    await screenshot('favorites-empty.png');
    await s.execute(`document.querySelector('[data-theme-id="liquid-night"]').click()`);
    await sleep(600);
    await screenshot('favorites-empty-night.png');
    await s.execute(`document.querySelector('[data-theme-id="liquid-white"]').click()`);
    // A starred icon is there; a search that leaves it out gets the search's texts.
    await click('button[data-page="studio"]');
    await s.execute(`document.querySelector('[data-icon-id="1"] .icon-card-star').click()`);
    await click('[data-favorites]');
    await s.waitFor(`return !!document.querySelector('[data-view="gallery"] [data-icon-id="1"]')`);
    await s.execute(`const i = document.querySelector('.topbar-search-input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, 'zzz-nothing');
      i.dispatchEvent(new Event('input', { bubbles: true }));`);
    await s.waitFor(`return !!document.querySelector('[data-view="gallery"] [data-empty]')`);
    assert.deepEqual(await empty(), ['true', '没有找到匹配的图标', '试试更换筛选条件或搜索关键词']);
    await click('button[data-page="studio"]');
    await s.waitFor(`return !document.querySelector('[data-view="gallery"] [data-empty]')`);
    await s.execute(`document.querySelector('[data-icon-id="1"] .icon-card-star').click()`);
    await s.waitFor(`return localStorage.getItem('marrowlight-favorites') === '[]'`);
  });

  it('restores one folder, then several with a failure counted', async () => {
    await chooseFolder('Holiday');
    await s.waitFor(`return document.querySelector('[data-action="restore"]').disabled === false`);
    await click('[data-action="restore"]');
    await s.waitFor(`return document.querySelector('[data-view="apply-panel"]').dataset.status === 'success'`, 20000);
    assert.equal(iconOfIni(iniOf('Holiday')), null);
    await s.waitFor(`return document.querySelector('[data-action="restore"]').disabled === true`);

    const history = await s.execute(`return JSON.parse(localStorage.getItem('marrowlight-history')).slice(0, 1).map((e) => [e.action, e.folderName, e.success])`);
    assert.deepEqual(history, [['restore', 'Holiday', true]]);

    // Several at once, through the program's batch command, one of them missing.
    const many = [win(...folder('Work')), win(...folder('Music')), win(...folder('Gone'))];
    const batch = await invokeInPage(s, 'batch_restore_icons', { folderPaths: many });
    assert.equal(batch.ok, true, JSON.stringify(batch));
    assert.deepEqual([batch.value.successCount, batch.value.failCount], [2, 1]);
    assert.equal(iconOfIni(iniOf('Work')), null);
    assert.equal(iconOfIni(iniOf('Music')), null);
  });

  it('writes the context-menu configuration with local ICOs and a category picked from the grid', async () => {
    await s.execute(`const card = document.querySelector('[data-icon-id="2"]');
      const r = card.getBoundingClientRect();
      card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5 }));`);
    await s.waitFor(`return !!document.querySelector('[data-menu="categories"]')`);
    assert.match(await text('.grid-menu-line'), /每类最多 15 个/);
    await click('[data-category="0"] .grid-menu-pick');
    const file = host(...appData(), 'shell_menu_config.json');
    const name = (await service(svc, 'GET', '/api/artworks/2')).artwork.title;
    const cfg = await (async () => {
      const end = Date.now() + 30000;
      for (;;) {
        if (existsSync(file)) {
          const c = JSON.parse(readFileSync(file, 'utf8'));
          if (c.categories?.[0]?.icons?.length === 1) return c;
        }
        if (Date.now() > end) throw new Error('menu configuration not written: ' + (existsSync(file) ? readFileSync(file, 'utf8') : 'missing'));
        await sleep(200);
      }
    })();
    assert.deepEqual(Object.keys(cfg), ['free', 'vip', 'custom', 'categories']);
    assert.equal(cfg.free.length, 12);
    assert.equal(cfg.categories.length, 10);
    assert.equal(cfg.categories[0].name, '自定义图标1');
    assert.equal(cfg.categories[0].icons[0].name, name);
    for (const icon of [...cfg.free, ...cfg.categories[0].icons]) {
      assert.ok(icon.path.startsWith(win(...appData()) + '\\'), icon.path);
      assert.ok(isIco(readFileSync(hostOf(icon.path))), icon.path);
    }
  });

  it('names the context-menu categories in the profile window, and the file follows', async () => {
    await click('[data-user-card="true"]');
    await s.waitFor(`return !!document.querySelector('[data-section="shell-categories"] [data-category-row="0"]')`);
    assert.equal(await text('[data-category-row="0"] .shell-cats-fill'), '1/15');
    await s.execute(`const el = document.querySelector('[data-category-row="0"] input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '工作');
      el.dispatchEvent(new Event('input', { bubbles: true }));`);
    await click('[data-action="category-add"]');
    await s.waitFor(`return document.querySelectorAll('[data-category-row]').length === 2`);
    const file = host(...appData(), 'shell_menu_config.json');
    const end = Date.now() + 30000;
    let cfg = null;
    while (Date.now() < end) {
      cfg = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
      if (cfg?.categories?.[0]?.name === '工作' && cfg.categories[1]?.name === '自定义图标2') break;
      await sleep(200);
    }
    assert.equal(cfg?.categories?.[0]?.name, '工作', JSON.stringify(cfg?.categories));
    assert.equal(cfg.categories[0].icons.length, 1);
    assert.deepEqual(cfg.categories[1], { name: '自定义图标2', icons: [] });
    assert.deepEqual(cfg.categories[2], { name: '', icons: [] });
    await s.execute(`document.querySelector('[data-section="shell-categories"]').scrollIntoView({ block: 'center' });`);
    await screenshot('profile-categories.png');
    await click('.profile-close');
  });

  it('draws the share poster of the selected icon', async () => {
    await click('[data-icon-id="1"]');
    await click('[data-action="share"]');
    await s.waitFor(`return document.querySelector('.poster-canvas')?.dataset.ready === 'true'`, 20000);
    const size = await s.execute(`const c = document.querySelector('.poster-canvas'); return [c.width, c.height]`);
    assert.deepEqual(size, [1080, 1440]);
    await click('[data-format="dy-landscape"]');
    await s.waitFor(`const c = document.querySelector('.poster-canvas'); return c.dataset.ready === 'true' && c.width === 1920`, 20000);
    await screenshot('share-poster.png');

    // Saved through the program's save dialog, answered from the keyboard as a user would.
    const out = join(h.machine, 'saved-posters');
    mkdirSync(out, { recursive: true });
    const target = join(out, 'poster.png');
    await typeIntoFileDialog(h, () => click('.poster-save'), target);
    await waitText('.poster-message', '已保存，分享时记得带上 #Brindlecove');
    await screenshot('share-poster-saved.png');
    const png = readFileSync(target);
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1920, 1080]);
    await click('.poster-close');
  });

  it('drags icons from the grid onto the apply panel', async () => {
    await click('[data-icon-id="1"]');
    // Ctrl+click two icons, then drag a third: the drag carries the multi-selection.
    // The works are in other style groups, further down: scrolled to first.
    for (const id of ['3', '4']) {
      assert.ok(await scrollToCard(s, id));
      await s.execute(`document.querySelector('[data-icon-id="${id}"]').dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }))`);
    }
    await waitText('[data-multi-count]', '已选 2 个图标');
    assert.ok(await scrollToCard(s, '5'));
    const dropped = await s.execute(`const dt = new DataTransfer();
      const card = document.querySelector('[data-icon-id="5"]');
      card.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: dt }));
      const payload = dt.getData('application/json');
      const panel = document.querySelector('[data-view="apply-panel"]');
      const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt });
      panel.dispatchEvent(over);
      panel.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      return { payload, accepted: over.defaultPrevented };`);
    const items = JSON.parse(dropped.payload);
    assert.deepEqual(items.map((i) => i.id), ['3', '4']);
    assert.equal(items[0].path, 'work-3.png');
    assert.equal(dropped.accepted, true);
    await s.waitFor(`return document.querySelector('[data-preview]').dataset.preview === '3'`);
    await click('.grid-multi-clear');
  });

  it('scrolls a long gallery to its last work with the wheel and acts on that card', async () => {
    // 1,000 folder works: the stand-in's own and more in a style group of their own.
    const template = svc.state.works.find((w) => w.iconShape === 'folder' && w.filePaths.length);
    const added = Array.from({ length: 1000 - folderTotal }, (_, i) => ({
      ...template,
      id: `long-${i + 1}`,
      title: `长列表 ${i + 1}`,
      customStyleName: '长列表',
    }));
    const gallery = '[data-view="gallery"]';
    svc.state.works.push(...added);
    try {
      await s.execute(`window.dispatchEvent(new Event('qov-account-changed'))`);
      await s.waitFor(`return document.querySelector('${gallery}')?.dataset.cards === '1000'`, 30000);
      // The wheel over the gallery, a few notches at a time, to its end; no hole on the way.
      let view = await galleryView(s);
      assert.equal(view.top, 0);
      for (let turns = 0; !view.end; turns++) {
        assert.ok(turns < 80, `the gallery's end never came (${view.top})`);
        await pointerWheel(s, gallery, 10);
        let top;
        do {
          top = view.top;
          await sleep(150);
          view = await galleryView(s);
        } while (view.top !== top);
        assert.equal(view.holes, 0, `a hole at ${view.top}`);
      }
      const lastId = view.ids[view.ids.length - 1];
      const last = svc.state.works.find((w) => w.id === lastId);
      assert.ok(last, `the last card ${lastId} is a work`);
      const lastCard = `[data-icon-id="${lastId}"]`;

      // Its menu, opened with the X pointer's right button, puts it into a category and out again.
      const category = '[data-category="0"] .grid-menu-pick';
      await pointerClick(s, lastCard, { button: 3 });
      await waitText('[data-menu="categories"] .grid-menu-name', last.title);
      await screenshot('gallery-long-menu.png');
      await pointerClick(s, category);
      await waitText('.toast-message', '已加入「');
      await pointerClick(s, lastCard, { button: 3 });
      await s.waitFor(`return !!document.querySelector('[data-category="0"].is-in')`);
      await pointerClick(s, category);
      await waitText('.toast-message', '已从「');

      // Picked with a click, it is the apply panel's icon; the gallery stayed where it was.
      await pointerClick(s, lastCard);
      await waitText('[data-view="apply-panel"] .apply-icon-name', last.title);
      await waitText('[data-view="apply-panel"] .apply-ready', '就绪');
      assert.equal((await galleryView(s)).top, view.top);
      assert.ok((await galleryView(s)).ids.includes(last.id));
      await screenshot('gallery-long-end.png');
    } finally {
      svc.state.works.splice(svc.state.works.length - added.length, added.length);
      await s.execute(`window.dispatchEvent(new Event('qov-account-changed'))`);
      await s.waitFor(`return document.querySelector('${gallery}')?.dataset.cards === '${folderTotal}'`, 30000);
    }
  });

  it('re-applies at start-up an icon whose stored file has gone', async () => {
    await click('[data-icon-id="1"]');
    await chooseFolder('Work');
    await click('[data-action="replace"]');
    await s.waitFor(`return document.querySelector('[data-view="apply-panel"]').dataset.status === 'success'`, 30000);
    const gone = iconOfIni(iniOf('Work'));
    await s.close();
    rmSync(hostOf(gone), { force: true });
    assert.equal(existsSync(hostOf(gone)), false);
    await startMain();
    const end = Date.now() + 30000;
    for (;;) {
      const now = iconOfIni(iniOf('Work'));
      if (now && existsSync(hostOf(now)) && isIco(readFileSync(hostOf(now)))) break;
      if (Date.now() > end) throw new Error('the broken folder was not repaired: ' + iniOf('Work'));
      await sleep(200);
    }
  });
});
