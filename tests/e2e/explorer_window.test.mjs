// The whole system as `make run` brings it up, driven as a person would: the program installed on
// the stand-in machine, the stand-in web service and the stand-in Explorer window. The folder's
// icon is checked in the pixels the Explorer window draws, against the applied icon's own
// picture; an icon chosen in the Explorer menu is still drawn after the program's next start eight
// days later; a lock is asked for from the Explorer menu and undone by opening the lock file there.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { startStandIn } from '../../tools/service/index.mjs';
import { installProgram, startExplorerWindow } from '../../tools/run/run.mjs';
import { Harness, decodePng, digests, signInThroughPage, sleep, startXvfb } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const bin = dirname(binary);
const shots = process.env.BC_E2E_SHOTS ?? mkdtempSync(join(tmpdir(), 'bc-e2e-shots-'));
mkdirSync(shots, { recursive: true });

const ICON = 48; // the Explorer window's icon size
const PASSWORD = 'Tea-Pot-42';

// X pointer, keyboard and screen of one display.
function screen(display) {
  const env = { ...process.env, DISPLAY: display };
  const xdo = (...args) => execFileSync('xdotool', args, { env, encoding: 'utf8', timeout: 30000 }).trim();
  // Raw RGB of a screen rectangle.
  const grab = ({ x, y, w, h }) =>
    execFileSync('import', ['-display', display, '-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'], {
      maxBuffer: 64 << 20,
    });
  const png = (path, { x, y, w, h }) =>
    execFileSync('import', ['-display', display, '-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '+repage', path]);
  return { xdo, grab, png };
}

// RGBA samples of a PNG, at `size` × `size` when given (Lanczos, as a stand-in for the viewer's
// own scaling).
function rgbaOf(pngBytes, size) {
  const args = ['png:-', ...(size ? ['-filter', 'Lanczos', '-resize', `${size}x${size}!`] : []), '-depth', '8', 'rgba:-'];
  return execFileSync('convert', args, { input: pngBytes, maxBuffer: 64 << 20 });
}

// The PNG of an icon file's picture of one size (256 is stored as 0).
function icoFrame(bytes, size) {
  for (let i = 0; i < bytes.readUInt16LE(4); i++) {
    const e = 6 + 16 * i;
    if ((bytes[e] || 256) === size) return bytes.subarray(bytes.readUInt32LE(e + 12), bytes.readUInt32LE(e + 12) + bytes.readUInt32LE(e + 8));
  }
  throw new Error(`no ${size} picture`);
}

// How far a drawn cell (RGB, w × h) is from an RGBA picture drawn over the cell's background,
// at the picture's best placement: the largest and the mean channel difference there.
function distance(cell, w, h, picture, size) {
  const bg = [cell[0], cell[1], cell[2]];
  let best = { max: Infinity, mean: Infinity };
  for (let oy = 0; oy + size <= h; oy++)
    for (let ox = 0; ox + size <= w; ox++) {
      let max = 0;
      let sum = 0;
      for (let y = 0; y < size; y++)
        for (let x = 0; x < size; x++) {
          const p = (y * size + x) * 4;
          const c = ((oy + y) * w + ox + x) * 3;
          const a = picture[p + 3] / 255;
          for (let k = 0; k < 3; k++) {
            const d = Math.abs(cell[c + k] - (picture[p + k] * a + bg[k] * (1 - a)));
            sum += d;
            if (d > max) max = d;
          }
        }
      const mean = sum / (size * size * 3);
      if (mean < best.mean) best = { max, mean };
    }
  return best;
}

// The same icon drawn in two cells of one item (a focus ring may lie around the item).
function sameIcon(a, b, w, h) {
  const ox = Math.floor((w - ICON) / 2);
  const picture = Buffer.alloc(ICON * ICON * 4);
  for (let y = 0; y < ICON; y++)
    for (let x = 0; x < ICON; x++) {
      a.copy(picture, (y * ICON + x) * 4, (y * w + ox + x) * 3, (y * w + ox + x) * 3 + 3);
      picture[(y * ICON + x) * 4 + 3] = 255;
    }
  return distance(b, w, h, picture, ICON).max <= 3;
}

const utf16 = (buf) => (buf[0] === 0xff && buf[1] === 0xfe ? buf.subarray(2).toString('utf16le') : buf.toString('utf8'));

describe('the program with the stand-in Explorer window', () => {
  let svc;
  let h;
  let s;
  let x;
  let explorer;
  let installed;
  const events = [];
  let docs; // host folder of the user's Documents
  const win = (name) => `${installed.documents}\\${name}`;
  const host = (name) => join(docs, name);

  // The latest view event at or after `from` that satisfies `pred`.
  const waitView = async (pred, from = 0, ms = 30000) => {
    for (const end = Date.now() + ms; ; await sleep(50)) {
      const v = events.slice(from).filter((e) => e.event === 'view').at(-1);
      if (v && pred(v)) return v;
      if (Date.now() > end) throw new Error(`the Explorer window did not show it; last view: ${JSON.stringify(v)}`);
    }
  };
  const waitEvent = async (kind, from, ms = 30000) => {
    for (const end = Date.now() + ms; ; await sleep(50)) {
      const e = events.slice(from).find((ev) => ev.event === kind);
      if (e) return e;
      if (Date.now() > end) throw new Error(`no ${kind} event from the Explorer window; last: ${JSON.stringify(events.slice(-3))}`);
    }
  };
  const itemOf = (view, name) => view.items.find((i) => i.name === name);
  const xid = () => events.find((e) => e.event === 'ready').xid;
  const front = () => x.xdo('windowraise', String(xid()));
  // The Explorer window's whole area, for people to look at (an open menu stays above it).
  const shot = async (name, { raise = true } = {}) => {
    if (raise) front();
    await sleep(300);
    const geo = x.xdo('getwindowgeometry', '--shell', String(xid()));
    const g = Object.fromEntries(geo.split('\n').map((l) => l.split('=')));
    x.png(join(shots, name), { x: Number(g.X), y: Number(g.Y), w: Number(g.WIDTH), h: Number(g.HEIGHT) });
  };
  // The drawn cell of an item, with nothing selected and the pointer away.
  const cell = async (item) => {
    front();
    x.xdo('mousemove', String(item.x + 10), String(item.y + 240), 'click', '1');
    // Taken once the drawing has settled: a loaded machine may still show the selection.
    await sleep(400);
    let last = x.grab(item);
    for (const end = Date.now() + 5000; Date.now() < end; ) {
      await sleep(200);
      const now = x.grab(item);
      if (now.equals(last)) break;
      last = now;
    }
    return last;
  };
  // Right-click on an item and choose a top-level entry of the menu.
  const menu = async (name, entry) => {
    const item = itemOf(events.filter((e) => e.event === 'view').at(-1), name);
    front();
    const from = events.length;
    x.xdo('mousemove', String(item.x + item.w / 2), String(item.y + item.h / 2), 'click', '3');
    const shown = await waitEvent('menu', from);
    const choice = shown.items.find((i) => i.title === entry);
    assert.ok(choice?.sensitive, `${entry} in ${JSON.stringify(shown.items.map((i) => i.title))}`);
    // The entry is chosen once the pointer has rested on it, as a hand would.
    const choose = async () => {
      const at = events.length;
      x.xdo('mousemove', String(choice.x + choice.w / 2), String(choice.y + choice.h / 2));
      await sleep(300);
      x.xdo('click', '1');
      const invoked = await waitEvent('invoked', at);
      assert.equal(invoked.title, entry);
      assert.equal(invoked.result, '0x00000000');
    };
    return { shown, choose };
  };
  const click = (css) => s.execute(`const e = document.querySelector(arguments[0]); if (!e) throw new Error('no ' + arguments[0]); e.click();`, css);
  const typeInto = (css, value) =>
    s.execute(
      `const el = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
      css,
      value,
    );
  // A Windows path of drive C as the host sees it.
  const onHost = (winPath) => join(installed.machine, 'drives', 'C', ...winPath.slice(3).split('\\'));
  const appliedIcon = (name) => {
    const text = utf16(readFileSync(host(join(name, 'desktop.ini'))));
    const path = /IconResource="?([^",\r\n]+)"?,0/.exec(text)[1];
    return { path, bytes: readFileSync(join(installed.machine, 'drives', 'C', ...path.slice(3).split('\\'))) };
  };
  let plainCell;

  before(async () => {
    svc = await startStandIn();
    h = new Harness(binary, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath });
    await h.setUp();
    x = screen(h.xvfb.display);
    installed = installProgram(bin, h.env);
    docs = join(installed.machine, 'drives', 'C', ...installed.documents.slice(3).split('\\'));
    mkdirSync(host('假期 Holiday'), { recursive: true });
    mkdirSync(host(join('机密资料', '子目录')), { recursive: true });
    writeFileSync(host(join('机密资料', '说明.txt')), '只给自己看的笔记\n');
    writeFileSync(host(join('机密资料', '子目录', 'data.bin')), randomBytes(256 * 1024 + 3));
    explorer = startExplorerWindow(bin, h.env, installed.documents, (e) => events.push(e));
    await waitView((v) => itemOf(v, '假期 Holiday') && itemOf(v, '机密资料'));
    // The program as installed, started by the driver.
    h.binary = installed.program_host;
    s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    // Side by side, as a person arranges them: the Explorer window opens at the screen's right.
    await s.setWindowRect({ x: 0, y: 0, width: 1040, height: 820 });
    await signInThroughPage(s, 'demo', 'demo1234');
  });
  after(async () => {
    explorer?.kill('SIGTERM');
    await h?.tearDown();
    await svc?.close();
  });

  it('shows a gallery icon applied from the program once the program tells the Shell, and the plain folder after a restore', async () => {
    const view = events.filter((e) => e.event === 'view').at(-1);
    const holiday = itemOf(view, '假期 Holiday');
    assert.equal(holiday.icon, 'C:\\Windows\\System32\\imageres.dll,-3');
    plainCell = await cell(holiday);
    await shot('explorer-plain.png');

    // "More icons" from the Explorer menu hands the folder to the program.
    await s.waitFor(`return !!document.querySelector('[data-icon-id="1"]')`, 30000);
    await click('[data-icon-id="1"]');
    const { choose } = await menu('假期 Holiday', '更多图标……');
    await shot('explorer-menu.png', { raise: false });
    await choose();
    await s.waitFor(`return (document.querySelector('[data-folder-name]')?.textContent ?? '').includes('假期 Holiday')`, 30000);
    await s.waitFor(`return !!document.querySelector('.apply-preview-img')`, 15000);
    const from = events.length;
    await click('[data-action="replace"]');
    await s.waitFor(`return document.querySelector('[data-view="apply-panel"]').dataset.status === 'success'`, 30000);

    const applied = appliedIcon('假期 Holiday');
    const shown = await waitView((v) => itemOf(v, '假期 Holiday').icon === `${applied.path},0`, from);
    assert.equal(shown.reason, 'notify');
    const drawn = await cell(itemOf(shown, '假期 Holiday'));
    const frame = rgbaOf(icoFrame(applied.bytes, ICON));
    const d = distance(drawn, holiday.w, holiday.h, frame, ICON);
    assert.ok(d.max <= 3, `the drawn icon is the ICO's ${ICON}-pixel picture (largest difference ${d.max})`);
    assert.ok(!sameIcon(plainCell, drawn, holiday.w, holiday.h));
    await shot('explorer-custom-icon.png');

    const back = events.length;
    await s.waitFor(`return document.querySelector('[data-action="restore"]').disabled === false`);
    await click('[data-action="restore"]');
    await s.waitFor(`return document.querySelector('[data-view="apply-panel"]').dataset.status === 'success'`, 20000);
    const restored = await waitView((v) => itemOf(v, '假期 Holiday').icon === 'C:\\Windows\\System32\\imageres.dll,-3', back);
    assert.ok(sameIcon(plainCell, await cell(itemOf(restored, '假期 Holiday')), holiday.w, holiday.h), 'the plain folder icon again');
  });

  it('keeps drawing the old icon when the apply\'s notifications are lost, and the new one after a refresh', async () => {
    const drop = join(h.machine, 'shell', 'drop_notifications');
    writeFileSync(drop, '');
    try {
      await click('[data-action="replace"]');
      await s.waitFor(`return document.querySelector('[data-view="apply-panel"]').dataset.status === 'success'`, 30000);
      // Every notification of the apply has been sent (and lost) once the debounced broadcast
      // went out.
      const journal = () => readFileSync(join(h.machine, 'shell', 'journal.jsonl'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
      for (const end = Date.now() + 20000; ; await sleep(100)) {
        if (journal().some((r) => r.call === 'SendMessageTimeout' && r.dropped)) break;
        assert.ok(Date.now() < end, 'the apply notified: ' + JSON.stringify(journal().slice(-30)));
      }
      await sleep(1500);
    } finally {
      rmSync(drop, { force: true });
    }
    const applied = appliedIcon('假期 Holiday');
    const view = events.filter((e) => e.event === 'view').at(-1);
    const holiday = itemOf(view, '假期 Holiday');
    assert.ok(sameIcon(plainCell, await cell(holiday), holiday.w, holiday.h), 'the old icon stays without a notification');
    assert.equal(holiday.icon, 'C:\\Windows\\System32\\imageres.dll,-3');
    await shot('explorer-notification-lost.png');

    // A person refreshing the window sees the icon that was applied.
    const from = events.length;
    x.xdo('windowfocus', '--sync', String(xid()));
    x.xdo('key', 'F5');
    const refreshed = await waitView((v) => v.reason === 'refresh' && itemOf(v, '假期 Holiday').icon === `${applied.path},0`, from);
    const d = distance(await cell(itemOf(refreshed, '假期 Holiday')), holiday.w, holiday.h, rgbaOf(icoFrame(applied.bytes, ICON)), ICON);
    assert.ok(d.max <= 3, `largest difference ${d.max}`);

    const back = events.length;
    await click('[data-action="restore"]');
    await s.waitFor(`return document.querySelector('[data-view="apply-panel"]').dataset.status === 'success'`, 20000);
    await waitView((v) => itemOf(v, '假期 Holiday').icon.endsWith('imageres.dll,-3'), back);
  });

  it('keeps drawing an icon applied from the Explorer menu after the program starts again eight days later', async () => {
    const data = onHost(`${installed.documents.slice(0, installed.documents.lastIndexOf('\\'))}\\AppData\\Local\\com.brindlecove.app`);
    const cache = join(data, 'icon_cache');
    const config = join(data, 'shell_menu_config.json');
    // The page has put the service's free icons into the menu.
    for (const end = Date.now() + 30000; ; await sleep(250)) {
      const free = existsSync(config) ? JSON.parse(readFileSync(config, 'utf8')).free ?? [] : [];
      if (free.length) break;
      assert.ok(Date.now() < end, 'the menu has no free icons');
    }

    // Right-click, open the free icons and choose the first, as a hand would.
    const { shown } = await menu('假期 Holiday', '免费图标');
    const category = shown.items.find((i) => i.title === '免费图标');
    const opened = events.length;
    x.xdo('mousemove', String(category.x + category.w / 2), String(category.y + category.h / 2));
    const sub = await waitEvent('menu', opened);
    const choice = sub.items[0];
    await shot('explorer-menu-free-icons.png', { raise: false });
    const from = events.length;
    // Along the category's row into its submenu, so that no other entry takes the pointer.
    x.xdo('mousemove', String(category.x + category.w - 4), String(category.y + category.h / 2));
    x.xdo('mousemove', String(choice.x + 8), String(category.y + category.h / 2));
    x.xdo('mousemove', String(choice.x + choice.w / 2), String(choice.y + choice.h / 2));
    await sleep(300);
    x.xdo('click', '1');
    const invoked = await waitEvent('invoked', from);
    assert.equal(invoked.title, choice.title);
    assert.equal(invoked.result, '0x00000000');
    const applied = appliedIcon('假期 Holiday');
    const view = await waitView((v) => itemOf(v, '假期 Holiday').icon === `${applied.path},0`, from);
    const holiday = itemOf(view, '假期 Holiday');
    const looks = async (item) => distance(await cell(item), holiday.w, holiday.h, rgbaOf(icoFrame(applied.bytes, ICON)), ICON).max;
    assert.ok((await looks(holiday)) <= 3, 'the drawn icon is the applied one');

    // Eight days pass: every icon file the program keeps is dated back, and one that nothing uses
    // tells when the next start's maintenance has run.
    const old = (Date.now() - 8 * 86400e3) / 1000;
    for (const f of readdirSync(cache)) utimesSync(join(cache, f), old, old);
    utimesSync(onHost(applied.path), old, old);
    writeFileSync(join(cache, 'icon_unused.ico'), applied.bytes);
    utimesSync(join(cache, 'icon_unused.ico'), old, old);
    const names = readdirSync(cache).filter((n) => n !== 'icon_unused.ico').sort();

    await s.close();
    const restarted = Date.now();
    s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    await s.setWindowRect({ x: 0, y: 0, width: 1040, height: 820 });
    // The person goes back to the Explorer window while the program starts; the program's late
    // showing of its window (a few seconds in) leaves the keyboard there.
    const ready = Date.now();
    x.xdo('windowfocus', '--sync', String(xid()));
    for (const end = Date.now() + 60000; existsSync(join(cache, 'icon_unused.ico')); await sleep(250))
      assert.ok(Date.now() < end, 'the start-up maintenance did not run');
    // The page has saved the menu's icons again for this start.
    for (const end = Date.now() + 60000; statSync(config).mtimeMs < restarted; await sleep(250))
      assert.ok(Date.now() < end, 'the page did not write the menu again');

    assert.ok(existsSync(onHost(applied.path)), `${applied.path} is gone`);
    // The menu's icons were saved again under the names they had: no copy per start.
    const added = readdirSync(cache).filter((n) => !names.includes(n));
    assert.deepEqual(added, [], 'one file per icon, start after start');
    for (const icon of JSON.parse(readFileSync(config, 'utf8')).free) assert.ok(existsSync(onHost(icon.path)), icon.path);
    await sleep(ready + 7000 - Date.now());
    assert.equal(x.xdo('getwindowfocus'), String(xid()), 'the keyboard stays in the Explorer window');
    const back = events.length;
    x.xdo('key', 'F5');
    const refreshed = await waitView((v) => v.reason === 'refresh', back);
    assert.equal(itemOf(refreshed, '假期 Holiday').icon, `${applied.path},0`);
    const after = await looks(itemOf(refreshed, '假期 Holiday'));
    assert.ok(after <= 3, `the icon is still drawn (largest difference ${after}) ${JSON.stringify(itemOf(refreshed, '假期 Holiday'))} ${JSON.stringify(holiday)}`);
    await shot('explorer-menu-icon-after-a-week.png');
    // Nor does the folder hang on the menu's own files, which are the program's temporary icons.
    for (const f of readdirSync(cache)) rmSync(join(cache, f), { force: true });
    const emptied = events.length;
    x.xdo('windowfocus', '--sync', String(xid()));
    x.xdo('key', 'F5');
    const again = itemOf(await waitView((v) => v.reason === 'refresh', emptied), '假期 Holiday');
    assert.equal(again.icon, `${applied.path},0`);
    assert.ok((await looks(again)) <= 3, 'drawn without the icon cache');

    const restored = events.length;
    await menu('假期 Holiday', '免费图标').then(async ({ shown: top }) => {
      const c = top.items.find((i) => i.title === '免费图标');
      const at = events.length;
      x.xdo('mousemove', String(c.x + c.w / 2), String(c.y + c.h / 2));
      const items = (await waitEvent('menu', at)).items;
      const restore = items.find((i) => i.title === '恢复默认图标');
      x.xdo('mousemove', String(c.x + c.w - 4), String(c.y + c.h / 2));
      x.xdo('mousemove', String(restore.x + 8), String(c.y + c.h / 2));
      x.xdo('mousemove', String(restore.x + restore.w / 2), String(restore.y + restore.h / 2));
      await sleep(300);
      x.xdo('click', '1');
      await waitEvent('invoked', at);
    });
    await waitView((v) => itemOf(v, '假期 Holiday').icon.endsWith('imageres.dll,-3'), restored);
  });

  it('locks a folder chosen in the Explorer menu, shows the lock file in its place and unlocks it from there', async () => {
    const before_ = digests(host('机密资料'));
    const { choose } = await menu('机密资料', '加密此文件夹');
    await choose();
    await s.switchToLabel('vault');
    await s.waitFor(`return document.querySelector('[data-dialog="vault-lock"]')`, 30000);
    assert.equal(await s.execute("return document.querySelector('.vault-name').textContent"), '机密资料');
    await typeInto('[data-field="password"]', PASSWORD);
    await typeInto('[data-field="confirm"]', PASSWORD);
    const from = events.length;
    await click('[data-action="vault-encrypt"]');
    await s.waitFor(`return document.querySelector('[data-testid="vault-result"]')`, 120000);
    await click('[data-action="vault-done"]');
    assert.equal(existsSync(host('机密资料')), false);

    const lockName = '机密资料.zqlock';
    const lockView = await waitView((v) => itemOf(v, lockName) && !itemOf(v, '机密资料'), from);
    const lock = itemOf(lockView, lockName);
    assert.equal(lock.icon, `${win(lockName)},0`, 'the lock file shows its own picture');
    // Its picture is the lock file's own, made smaller: close to it, far from a plain folder.
    // The vault window closes and Explorer repaints in their own time on a loaded machine: the
    // cell is read again until it settles on the lock file's picture, or the time is up.
    const lockPicture = rgbaOf(icoFrame(readFileSync(host(lockName)), 256), ICON);
    let drawn = await cell(lock);
    let own = distance(drawn, lock.w, lock.h, lockPicture, ICON);
    for (const end = Date.now() + 15000; own.mean >= 6 && Date.now() < end; ) {
      await sleep(500);
      drawn = await cell(lock);
      own = distance(drawn, lock.w, lock.h, lockPicture, ICON);
    }
    assert.ok(own.mean < 6, `mean difference from the lock file's picture ${own.mean}`);
    assert.ok(!sameIcon(plainCell, drawn, lock.w, lock.h));
    await shot('explorer-lock-file.png');

    // A double-click opens the lock file with the program, which asks for the password.
    front();
    const opened = events.length;
    x.xdo('mousemove', String(lock.x + lock.w / 2), String(lock.y + lock.h / 2), 'click', '--repeat', '2', '--delay', '120', '1');
    const open = await waitEvent('opened', opened);
    assert.ok(open.result > 32, JSON.stringify(open));
    await s.switchToLabel('vault');
    await s.waitFor(`return document.querySelector('[data-dialog="vault-unlock"]')`, 30000);
    await typeInto('.vault-input', PASSWORD);
    await click('[data-action="vault-unlock"]');
    await s.waitFor(`return !document.querySelector('[data-dialog="vault-unlock"]')`, 120000);
    assert.deepEqual(digests(host('机密资料')), before_, 'every file as it was, by SHA-256');
    // 解锁并打开: the restored folder opens in the Explorer window.
    const same = (a, b) => a.toLowerCase().replace(/\\+$/, '') === b.toLowerCase().replace(/\\+$/, '');
    await waitView((v) => same(v.folder, win('机密资料')) && itemOf(v, '说明.txt') && itemOf(v, '子目录'), opened);
    await shot('explorer-unlocked-folder-opened.png');
    // Back in Documents, the folder stands where the lock file was.
    x.xdo('windowfocus', '--sync', String(xid()));
    x.xdo('key', 'alt+Left');
    await waitView((v) => same(v.folder, installed.documents) && itemOf(v, '机密资料') && !itemOf(v, lockName), opened);
    await s.switchToLabel('main');

    // Locked again from the program while the window shows the folder: the window goes to the
    // nearest folder that still stands, where the lock file now is, and asks nothing.
    const folderItem = itemOf(events.filter((e) => e.event === 'view').at(-1), '机密资料');
    front();
    const inside = events.length;
    x.xdo('mousemove', String(folderItem.x + folderItem.w / 2), String(folderItem.y + folderItem.h / 2), 'click', '--repeat', '2', '--delay', '120', '1');
    await waitView((v) => same(v.folder, win('机密资料')) && itemOf(v, '说明.txt'), inside);
    await click('[data-tool="vault"]');
    await s.waitFor(`return document.querySelector('[data-testid="vault-row"]')?.dataset.state === 'open'`, 30000);
    const relocked = events.length;
    await click('[data-action="row-relock"]');
    await s.waitFor(`return document.querySelector('[data-testid="vault-row"]')?.dataset.state === 'locked'`, 120000);
    await waitView((v) => same(v.folder, installed.documents) && itemOf(v, lockName) && !itemOf(v, '机密资料'), relocked);
    // xdotool's search fails when it finds nothing.
    let dialogs = '';
    try {
      dialogs = x.xdo('search', '--onlyvisible', '--name', '^文件资源管理器$');
    } catch {}
    assert.equal(dialogs, '', 'no message box over the Explorer window');
    await shot('explorer-folder-locked-while-shown.png');
  });
});

describe('make run', () => {
  let xvfb;
  let run;
  let out = '';
  const dir = mkdtempSync(join(tmpdir(), 'bc-e2e-run-'));

  before(async () => {
    xvfb = await startXvfb();
  });
  after(async () => {
    if (run && run.exitCode === null) run.kill('SIGTERM');
    xvfb?.proc.kill('SIGTERM');
    await sleep(200);
    rmSync(dir, { recursive: true, force: true });
  });

  it('brings up the program against the stand-in service and the Explorer window, and stops the service with the program', async () => {
    const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
    const runtime = join(dir, 'run');
    mkdirSync(runtime, { mode: 0o700 });
    const env = { ...process.env, DISPLAY: xvfb.display, BRINDLECOVE_MACHINE: join(dir, 'machine'), XDG_RUNTIME_DIR: runtime, GDK_BACKEND: 'x11' };
    for (const k of ['BRINDLECOVE_SERVICE_ORIGIN', 'BRINDLECOVE_SERVICE_TEST_CERT', 'WAYLAND_DISPLAY', 'LOCALAPPDATA', 'APPDATA', 'USERPROFILE', 'TEMP', 'TMP'])
      delete env[k];
    run = spawn(process.execPath, [join(root, 'tools', 'run', 'run.mjs'), '--build', dirname(bin)], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    run.stdout.on('data', (d) => (out += d));
    const ended = new Promise((done) => run.once('exit', (code) => done(code)));
    for (const end = Date.now() + 30000; !/runs as process (\d+)/.test(out); await sleep(100)) assert.ok(Date.now() < end, out);
    assert.match(out, /accounts: demo \/ demo1234, admin \/ admin123/);
    const origin = /service at (https:\/\/127\.0\.0\.1:\d+)/.exec(out)[1];
    const x = screen(xvfb.display);
    // Both windows on the screen.
    const titles = () => {
      try {
        return x.xdo('search', '--onlyvisible', '--name', '.').split('\n').map((w) => x.xdo('getwindowname', w));
      } catch {
        return [];
      }
    };
    for (const end = Date.now() + 60000; ; await sleep(250)) {
      const t = titles();
      if (t.includes('Brindlecove') && t.some((n) => n.endsWith('文件资源管理器'))) break;
      assert.ok(Date.now() < end, `windows: ${JSON.stringify(t)}`);
    }
    // Side by side, each whole on the screen.
    const box = (name) => {
      const w = x.xdo('search', '--onlyvisible', '--name', name).split('\n')[0];
      const g = Object.fromEntries(x.xdo('getwindowgeometry', '--shell', w).split('\n').map((l) => l.split('=')));
      return { x: Number(g.X), y: Number(g.Y), w: Number(g.WIDTH), h: Number(g.HEIGHT) };
    };
    const apart = (a, b) => a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
    const whole = (a) => a.x >= 0 && a.y >= 0 && a.x + a.w <= 1920 && a.y + a.h <= 1080;
    let boxes;
    for (const end = Date.now() + 20000; ; await sleep(250)) {
      boxes = [box('^Brindlecove$'), box('文件资源管理器$')];
      if (apart(...boxes) && boxes.every(whole)) break;
      assert.ok(Date.now() < end, `the windows at ${JSON.stringify(boxes)}`);
    }
    assert.ok(boxes[1].w >= 480, `the Explorer window is ${boxes[1].w} wide`);
    await sleep(1500); // the page's first picture
    x.png(join(shots, 'make-run.png'), { x: 0, y: 0, w: 1920, h: 1080 });
    assert.ok(existsSync(join(dir, 'machine', 'drives', 'C', 'Program Files', 'Brindlecove', 'resources', 'libdunmere.so')));
    // The fresh machine's user has folders and pictures to try the jobs on.
    const documents = /Explorer shows (.+?): right-click/.exec(out)[1];
    const hostDocs = join(dir, 'machine', 'drives', 'C', ...documents.slice(3).split('\\'));
    const folders = readdirSync(hostDocs, { withFileTypes: true }).filter((e) => e.isDirectory());
    assert.ok(folders.length >= 2, `Documents holds ${JSON.stringify(readdirSync(hostDocs))}`);
    const pictures = readdirSync(join(hostDocs, '..', 'Pictures')).filter((n) => n.endsWith('.png'));
    assert.ok(pictures.length >= 2, JSON.stringify(pictures));
    for (const name of pictures) assert.ok(decodePng(readFileSync(join(hostDocs, '..', 'Pictures', name))).width >= 128, name);

    process.kill(Number(/runs as process (\d+)/.exec(out)[1]), 'SIGTERM');
    assert.equal(typeof (await ended), 'number');
    const port = Number(new URL(origin).port);
    const refused = await new Promise((done) => {
      const c = connect(port, '127.0.0.1');
      c.once('connect', () => (c.destroy(), done(false)));
      c.once('error', () => done(true));
    });
    assert.ok(refused, 'the service stopped with the program');
    for (const end = Date.now() + 10000; titles().length; await sleep(200))
      assert.ok(Date.now() < end, `the Explorer window closed too: ${JSON.stringify(titles())}`);
    assert.ok(existsSync(join(dir, 'machine', 'stand-in-service', 'state.json')), 'the service kept its state');
  });
});
