// The file dialogs of the program as installed on the stand-in machine, opened and answered by
// the X pointer and keyboard: each shows the machine as Windows' dialogs do (its user folders and
// drives under their Windows names, machine paths, Chinese texts, the page's title) and nothing
// of the host. What a dialog shows is read from the reports a test build writes for each state of
// an open dialog (BC_TEST_DIALOG_LOG: its places with their places on the screen, its address
// bar, filters and every text on it); every dialog is also kept as a screenshot.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makePng } from '../../tools/service/png.mjs';
import { startStandIn } from '../../tools/service/index.mjs';
import { installProgram, startExplorerWindow } from '../../tools/run/run.mjs';
import { Harness, answerNativeDialog, signInThroughPage, sleep, xClick, xdo as xdoOn } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const bin = dirname(binary);
const shots = process.env.BC_E2E_SHOTS ?? mkdtempSync(join(tmpdir(), 'bc-e2e-shots-'));
mkdirSync(shots, { recursive: true });

// The colour of the picture the cursor workshop is given, easy to find on the screen.
const MAGENTA = [230, 20, 200];

// Raw RGB of a screen rectangle of the display.
function grab(display, { x, y, w, h }) {
  return execFileSync('import', ['-display', display, '-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 });
}
// The mean difference of two equal-sized RGB grabs, per channel.
const meanDifference = (a, b) => {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
};

describe('file dialogs on the stand-in machine', () => {
  const logDir = mkdtempSync(join(tmpdir(), 'bc-e2e-dialogs-'));
  const log = join(logDir, 'dialogs.jsonl');
  let svc;
  let h;
  let s;
  let explorer;
  const events = [];
  let hostC;
  let user;
  const host = (...parts) => join(hostC, ...parts);
  const xdo = (...args) => xdoOn(h, ...args);
  const win = (...parts) => ['C:', 'Users', user, ...parts].join('\\');

  const reports = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  // The latest report at or after `from` that satisfies `pred`.
  const waitReport = async (pred, from, what, ms = 20000) => {
    for (const end = Date.now() + ms; ; await sleep(100)) {
      const r = reports().slice(from).reverse().find(pred);
      if (r) return r;
      if (Date.now() > end) assert.fail(`no dialog showed ${what}; last: ${JSON.stringify(reports().at(-1))}`);
    }
  };
  const waitView = async (pred, ms = 30000) => {
    for (const end = Date.now() + ms; ; await sleep(100)) {
      const v = events.filter((e) => e.event === 'view').at(-1);
      if (v && pred(v)) return v;
      if (Date.now() > end) assert.fail(`the Explorer window did not show it; last view: ${JSON.stringify(v)}`);
    }
  };

  // The dialog that `open` (a pointer click on the page's element `css`, or a function) brings up,
  // used by `use` and closed by it: its X title, its reports, clicks on its places and buttons and
  // a screenshot of it. `options` go to answerNativeDialog.
  const withDialog = (open, use, options = {}) => {
    const from = reports().length;
    return answerNativeDialog(
      h,
      typeof open === 'string' ? () => xClick(s, open) : open,
      async (keys, xid) => {
        const report = (pred, what) => waitReport(pred, from, what);
        // With no window manager nothing keeps the dialog above the program's window, which the
        // driven web view raises now and then: it is brought up before each input, as a user
        // clicking it would have it.
        const front = () => {
          keys('windowraise', xid);
          keys('windowfocus', '--sync', xid);
        };
        const middle = (box) => [String(box.x + Math.round(box.w / 2)), String(box.y + Math.round(box.h / 2))];
        // Does `act` until a report made after it satisfies `pred`, unless the dialog's latest
        // already does: a click may land while GTK refills what it hit (the pane fills its rows
        // again more than once as a dialog starts), a menu may close before it is clicked away.
        const until = async (act, pred, what) => {
          for (let tries = 1; ; tries++) {
            const since = reports().length;
            const latest = reports().slice(from).at(-1);
            if (latest && pred(latest)) return latest;
            front();
            await act();
            const r = await waitReport(pred, since, what, 8000).catch((e) => {
              if (tries >= 4) throw e;
              return null;
            });
            if (r) return r;
          }
        };
        const place = async (label) => (await report((r) => r.places.some((p) => p.label === label), label)).places.find((p) => p.label === label);
        const used = use({
          keys,
          front,
          title: keys('getwindowname', xid),
          report,
          until,
          // A left click on the place, until the dialog shows its folder.
          clickPlace: async (label) => {
            const { path } = await place(label);
            return until(async () => keys('mousemove', ...middle(await place(label)), 'click', '1'), (r) => r.folder === path, label);
          },
          // A right click on the place, until its menu shows.
          placeMenu: async (label, shown) => until(async () => keys('mousemove', ...middle(await place(label)), 'click', '3'), shown, `the menu of ${label}`),
          // Escape closes an open menu (the dialog's last report is waited for first: an Escape
          // with no menu open would cancel the dialog).
          closeMenu: async (open) =>
            until(
              async () => {
                await sleep(600);
                if (open(reports().at(-1))) keys('key', 'Escape');
              },
              (r) => !open(r),
              'the menu closed',
            ),
          clickButton: async (label) => {
            const r = await report((r) => r.buttons.some((b) => b.label === label), label);
            const b = r.buttons.find((q) => q.label === label);
            front();
            keys('mousemove', String(b.x + Math.round(b.w / 2)), String(b.y + Math.round(b.h / 2)), 'click', '1');
          },
          // With the pointer off the dialog: a tip would cover what is shown.
          shot: async (name) => {
            front();
            keys('mousemove', '1900', '1060');
            await sleep(400);
            execFileSync('import', ['-display', h.xvfb.display, '-window', xid, join(shots, name)]);
          },
        });
        // A failed look leaves no modal dialog over the next case.
        await used.catch((e) => {
          keys('key', 'Escape');
          throw e;
        });
      },
      options,
    );
  };

  // What every dialog shows: the machine's places and nothing of the host (not the drive that maps
  // the host's root), in Chinese.
  const machinePlaces = () => [
    ['桌面', win('Desktop')],
    ['文档', win('Documents')],
    ['图片', win('Pictures')],
    ['下载', win('Downloads')],
    ['本地磁盘 (C:)', 'C:\\'],
  ];
  // A report of a dialog whose pane has all its rows.
  const settled = (r) => r.places.length === machinePlaces().length;
  const assertMachineDialog = (r, { title, folder, steps }) => {
    assert.equal(r.title, title);
    assert.deepEqual(
      r.places.map((p) => [p.label, p.path]),
      machinePlaces(),
    );
    assert.equal(r.folder, folder);
    assert.deepEqual(
      r.steps.map((step) => step.label),
      steps,
    );
    assert.deepEqual(
      r.places.filter((p) => p.selected).map((p) => p.path),
      machinePlaces()
        .map(([, path]) => path)
        .filter((path) => path === folder),
    );
    const hostTexts = r.texts.filter((t) => t.includes(h.machine) || t.startsWith('/') || t.startsWith('~') || (process.env.HOME && t.includes(process.env.HOME)));
    assert.deepEqual(hostTexts, [], 'no host path on the dialog');
    for (const t of ['取消', '名称']) assert.ok(r.texts.includes(t), `${t} in ${JSON.stringify(r.texts)}`);
    const english = r.texts.filter((t) => /^(Cancel|Open|Save|Name|Size|Modified|Recent|Home|Desktop|Other Locations)$/.test(t));
    assert.deepEqual(english, [], 'GTK speaks the machine\'s language');
  };
  const steps = (...parts) => ['本地磁盘 (C:)', 'Users', user, ...parts];

  before(async () => {
    svc = await startStandIn();
    h = new Harness(binary, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath, BC_TEST_DIALOG_LOG: log });
    await h.setUp();
    const installed = installProgram(bin, h.env);
    const machine = JSON.parse(readFileSync(join(h.machine, 'machine.json'), 'utf8'));
    hostC = machine.drives.find((d) => d.letter === 'C').host_root;
    user = machine.user_name;
    writeFileSync(host('Users', user, 'Pictures', 'picked-red.png'), makePng(180, [210, 40, 40]));
    writeFileSync(host('Users', user, 'Pictures', 'arrow.png'), makePng(64, MAGENTA));
    writeFileSync(host('Users', user, 'Pictures', 'notes.txt'), 'not a picture\n');
    explorer = startExplorerWindow(bin, h.env, win('Desktop'), (e) => events.push(e));
    await waitView(() => true);
    // The program as installed: a dialog left without a title would show its file name.
    h.binary = installed.program_host;
    s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    await s.setWindowRect({ x: 0, y: 0, width: 1040, height: 820 });
    await signInThroughPage(s, 'admin', 'admin123', { admin: true });
  });
  after(async () => {
    explorer?.kill('SIGTERM');
    await h?.tearDown();
    await svc?.close();
    rmSync(logDir, { recursive: true, force: true });
  });

  it("opens the ICO maker's picker on the machine, and a picture picked from 图片 arrives in the page", async () => {
    await xClick(s, '[data-tool="ico"]');
    await s.waitFor(`return !!document.querySelector('[data-view="ico-maker"]')`);
    await withDialog('[data-action="pick"]', async (d) => {
      // No title from the page: Windows' own, never the program's file name.
      assert.equal(d.title, '打开');
      const shown = await d.report((r) => r.folder === win('Documents') && settled(r), 'Documents');
      assertMachineDialog(shown, { title: '打开', folder: win('Documents'), steps: steps('文档') });
      assert.deepEqual(shown.filters, ['图片文件']);
      const pictures = await d.clickPlace('图片');
      assertMachineDialog(pictures, { title: '打开', folder: win('Pictures'), steps: steps('图片') });
      // The list speaks as Windows' own does: its titles, the Shell's type names, whole kilobytes,
      // one form of date.
      const listed = await d.report((r) => r.folder === win('Pictures') && r.rows.some((row) => row.name === 'picked-red.png'), 'the rows of 图片');
      assert.deepEqual(listed.columns.filter((t) => ['大小', '类型', '修改日期'].includes(t)), ['大小', '类型', '修改日期'], JSON.stringify(listed.columns));
      const red = listed.rows.find((row) => row.name === 'picked-red.png');
      assert.equal(red.type, 'PNG 文件');
      assert.match(red.size, /^\d{1,3}(,\d{3})* KB$/);
      assert.match(red.modified, /^\d{4}\/\d{1,2}\/\d{1,2} \d{1,2}:\d{2}$/);
      await d.shot('dialog_open_pictures.png');
      const screen = (name) =>
        execFileSync('import', ['-display', h.xvfb.display, '-window', 'root', '-crop', `${pictures.window.w}x${pictures.window.h}+${pictures.window.x}+${pictures.window.y}`, '+repage', join(shots, name)]);
      // The file list's menu keeps to the machine: no host file manager, host path or bookmark.
      const list = pictures.list;
      const fileMenuOpen = (r) => r.texts.some((t) => t.startsWith('显示隐藏文件'));
      const fileMenu = await d.until(() => d.keys('mousemove', String(list.x + Math.round(list.w / 2)), String(list.y + Math.round(list.h / 2)), 'click', '3'), fileMenuOpen, 'the file list menu');
      assert.deepEqual(
        fileMenu.texts.filter((t) => /以文件管理器打开|复制位置|添加到书签/.test(t)),
        [],
      );
      screen('dialog_file_menu.png');
      await d.closeMenu(fileMenuOpen);
      // So does the navigation pane's.
      const placeMenuOpen = (r) => r.texts.some((t) => t.startsWith('打开('));
      const placeMenu = await d.placeMenu('图片', placeMenuOpen);
      assert.deepEqual(
        placeMenu.texts.filter((t) => /添加到书签|其他位置|主目录/.test(t)),
        [],
      );
      screen('dialog_place_menu.png');
      await d.closeMenu(placeMenuOpen);
      d.front();
      d.keys('key', '--clearmodifiers', 'ctrl+l');
      d.keys('type', '--delay', '40', 'picked-red.png');
      await d.clickButton('打开');
    });
    await s.waitFor(`return document.querySelector('[data-result]')?.dataset.result === 'done'`, 30000);
    await s.waitFor(`const i = document.querySelector('.tool-current-img'); return !!i && i.complete && i.naturalWidth > 0`, 15000);
    await s.pageScreenshot(join(shots, 'ico_maker_picked.png'));
  });

  it('saves to the 桌面 place into the machine\'s Desktop, which the Explorer window shows, and a folder dialog has the page\'s title', async () => {
    await withDialog('[data-action="save-one"]', async (d) => {
      assert.equal(d.title, '另存为');
      const shown = await d.report((r) => r.kind === 'save' && settled(r), 'the save dialog');
      assertMachineDialog(shown, { title: '另存为', folder: shown.folder, steps: shown.steps.map((x) => x.label) });
      const desktop = await d.clickPlace('桌面');
      assertMachineDialog(desktop, { title: '另存为', folder: win('Desktop'), steps: steps('桌面') });
      assert.ok(desktop.texts.some((t) => t.endsWith('.ico')), 'the offered name');
      await d.shot('dialog_save_desktop.png');
      await d.clickButton('保存');
    });
    await s.waitFor(`return (document.querySelector('[data-banner="ok"]')?.textContent ?? '').startsWith('已保存：')`, 30000);
    const saved = (await s.execute(`return document.querySelector('[data-banner="ok"]').textContent`)).slice('已保存：'.length);
    assert.equal(saved.slice(0, saved.lastIndexOf('\\')), win('Desktop'));
    const name = saved.slice(saved.lastIndexOf('\\') + 1);
    assert.deepEqual([...readFileSync(host('Users', user, 'Desktop', name)).subarray(0, 4)], [0, 0, 1, 0]);
    await waitView((v) => v.items.some((i) => i.name === name));
    const xid = events.find((e) => e.event === 'ready').xid;
    xdo('windowraise', String(xid));
    await sleep(400);
    execFileSync('import', ['-display', h.xvfb.display, '-window', String(xid), join(shots, 'explorer_desktop_saved.png')]);

    // The batch's folder dialog: the page names it.
    await s.execute(
      `const dt = new DataTransfer();
       for (const [name, b64] of arguments[0]) dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name, { type: 'image/png' }));
       const zone = document.querySelector('[data-drop-zone]');
       zone.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
       zone.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));`,
      [['one.png', makePng(90, [200, 120, 30]).toString('base64')], ['two.png', makePng(70, [30, 160, 90]).toString('base64')]],
    );
    await s.waitFor(`return [...document.querySelectorAll('.tool-card')].filter((c) => c.dataset.status === 'done').length === 2`, 60000);
    mkdirSync(host('Users', user, 'Desktop', 'icons'), { recursive: true });
    await withDialog('[data-action="save-all"]', async (d) => {
      assert.equal(d.title, '选择保存文件夹');
      const desktop = await d.clickPlace('桌面');
      assertMachineDialog(desktop, { title: '选择保存文件夹', folder: win('Desktop'), steps: steps('桌面') });
      await d.shot('dialog_folder_desktop.png');
      // A Windows path typed into the location field, as a Windows user types one.
      d.front();
      d.keys('key', '--clearmodifiers', 'ctrl+l');
      d.keys('type', '--delay', '40', win('Desktop', 'icons'));
      await d.clickButton('选择文件夹');
    });
    await s.waitFor(`return (document.querySelector('[data-banner="ok"]')?.textContent ?? '').startsWith('已保存 2 个 ICO 到：')`, 30000);
    assert.equal(await s.execute(`return document.querySelector('[data-banner="ok"]').textContent`), `已保存 2 个 ICO 到：${win('Desktop', 'icons')}`);
  });

  it("opens the cursor workshop's picture input in the same dialog, in 图片 with the page's filter", async () => {
    // WebKit answers a file input of a view that WebDriver controls by itself and never shows a
    // chooser: the input is tried on the program started as a user starts it, clicked where the
    // driven run found its elements, and judged by its pixels.
    if (await s.execute(`return !!document.querySelector('.tool-page')`)) await xClick(s, '[data-action="back"]');
    await s.waitFor(`return !document.querySelector('.tool-page') || !!document.querySelector('[data-dialog="unsaved-work"]')`);
    if (await s.execute(`return !!document.querySelector('[data-dialog="unsaved-work"]')`)) await xClick(s, '[data-action="draft-discard"]');
    await s.waitFor(`return !document.querySelector('.tool-page')`);
    const windowRect = await s.cmd('GET', '/window/rect');
    const screenRect = async (css) => {
      const r = await s.execute(
        `const b = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height, iw: window.innerWidth };`,
        css,
      );
      const z = windowRect.width / r.iw;
      return { x: Math.round(windowRect.x + r.x * z), y: Math.round(windowRect.y + r.y * z), w: Math.round(r.w * z), h: Math.round(r.h * z) };
    };
    const tool = await screenRect('[data-tool="cursor"]');
    await xClick(s, '[data-tool="cursor"]');
    await s.waitFor(`return !!document.querySelector('[data-view="cursor-workshop"]')`);
    await sleep(1000);
    const box = await screenRect('[data-role="arrow"] [data-hotspot-box]');
    xdo('mousemove', '1900', '1060');
    await sleep(500);
    const emptyBox = grab(h.xvfb.display, box);
    // The open tool's button, marked: a white area where the box will be (a page still loading)
    // looks close enough to the empty box alone.
    const openTool = grab(h.xvfb.display, tool);
    await xClick(s, '[data-action="back"]');
    await s.waitFor(`return !document.querySelector('.tool-page')`);
    await s.close();

    const program = spawn(h.binary, [], { env: { ...h.env, BC_REPORT_FIRST_PAINT: '1' }, stdio: ['ignore', 'pipe', 'ignore'] });
    try {
      let out = '';
      program.stdout.on('data', (d) => (out += d));
      for (const end = Date.now() + 60000; !out.includes('first-paint'); await sleep(200)) assert.ok(Date.now() < end, 'the program drew its page');
      let main = '';
      for (const end = Date.now() + 30000; !main; await sleep(200)) {
        main = (() => {
          try {
            return xdo('search', '--onlyvisible', '--pid', String(program.pid), '--name', '^Brindlecove$').split('\n')[0];
          } catch {
            return '';
          }
        })();
        assert.ok(main || Date.now() < end, 'the main window shows');
      }
      xdo('windowsize', main, String(windowRect.width), String(windowRect.height));
      xdo('windowmove', main, String(windowRect.x), String(windowRect.y));
      const at = (r) => [String(r.x + Math.round(r.w / 2)), String(r.y + Math.round(r.h / 2))];
      // The signed-in page comes a moment after its first picture: the tool is asked for until
      // the workshop's empty editor shows.
      for (const end = Date.now() + 60000; ; await sleep(1000)) {
        xdo('mousemove', ...at(tool), 'click', '1');
        xdo('mousemove', '1900', '1060');
        await sleep(1000);
        if (meanDifference(grab(h.xvfb.display, box), emptyBox) < 8 && meanDifference(grab(h.xvfb.display, tool), openTool) < 8) break;
        assert.ok(Date.now() < end, 'the cursor workshop opened');
      }
      await withDialog(
        async () => xdo('mousemove', ...at(box), 'click', '1'),
        async (d) => {
          assert.equal(d.title, '打开');
          const shown = await d.report((r) => r.folder === win('Pictures') && settled(r), 'Pictures');
          assertMachineDialog(shown, { title: '打开', folder: win('Pictures'), steps: steps('图片') });
          assert.deepEqual(shown.filters, ['图片文件', '所有文件']);
          assert.ok(shown.texts.includes('打开'), 'the accept button');
          await d.shot('dialog_page_input.png');
          // A machine path typed as a Windows user types it, taken with Enter.
          d.front();
          d.keys('key', '--clearmodifiers', 'ctrl+l');
          d.keys('type', '--delay', '40', win('Pictures', 'arrow.png'));
          d.keys('key', 'Return');
        },
        // The editor may still be settling when the first click comes.
        { reopenMs: 10000 },
      );
      // The picture is drawn in the role's editor.
      const magenta = (rgb) => {
        let n = 0;
        for (let i = 0; i < rgb.length; i += 3) if (MAGENTA.every((c, k) => Math.abs(rgb[i + k] - c) < 24)) n++;
        return n;
      };
      for (const end = Date.now() + 30000; magenta(grab(h.xvfb.display, box)) < 400; await sleep(300)) assert.ok(Date.now() < end, 'the picked picture shows in the editor');
      execFileSync('import', ['-display', h.xvfb.display, '-window', main, join(shots, 'cursor_workshop_picked.png')]);
    } finally {
      program.kill('SIGTERM');
      await new Promise((r) => (program.exitCode !== null ? r() : program.once('exit', r)));
    }
  });
});
