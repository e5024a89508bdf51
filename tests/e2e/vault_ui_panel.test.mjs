// The vault page of the main window in the real program: a locked folder opened with its recovery
// code and locked again, the storage location changed, the unified password set and a folder of it
// opened without a password, the batch re-lock and removing a record, the clean-up hint for a
// container that lost its lock file and journal, a password change and the move of a folder to the
// unified password; after a reinstall, a library found again and its vault opened from the list; a
// library moved where no scan looks, picked in the folder dialog of 「找回」 and its vault opened.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startStandIn } from '../../tools/service/index.mjs';
import { Harness, answerNativeDialog, contrastRatio, decodePng, digests, drawnContrast, invokeInPage, sleep, focusedWindowScreenshot, xClick, xdo, xType } from './webdriver.mjs';
import { makePng } from '../../tools/service/png.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = process.env.BC_E2E_SHOTS || join(process.cwd(), 'e2e_shots', 'vault_ui');

describe('vault page', () => {
  let svc;
  let h;
  let s;
  let hostC;
  const handles = {};
  const win = (name) => `C:\\Users\\tester\\Documents\\${name}`;
  const host = (name) => join(hostC, 'Users', 'tester', 'Documents', name);
  const sums = {};
  // What the program's open dialogs show, as a test build reports it (where their buttons are).
  const dialogLog = join(mkdtempSync(join(tmpdir(), 'bc-e2e-vault-dialogs-')), 'dialogs.jsonl');
  const dialogButton = async (label) => {
    for (const end = Date.now() + 20000; Date.now() < end; await sleep(200)) {
      const reports = existsSync(dialogLog) ? readFileSync(dialogLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
      const b = reports.reverse().find((r) => r.buttons?.some((q) => q.label === label))?.buttons.find((q) => q.label === label);
      if (b) return b;
    }
    assert.fail(`no dialog showed the button ${label}`);
  };

  const typeInto = (selector, value) =>
    s.execute(
      `const el = document.querySelector(arguments[0]);
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       set.call(el, arguments[1]); el.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
      selector,
      value,
    );
  const click = (selector) => s.execute('const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;', selector);
  const okLine = (re, timeout = 60000) =>
    s.waitFor(`const ok = document.querySelector('[data-testid="panel-ok"]')?.textContent || '';
      const err = document.querySelector('[data-testid="panel-error"]')?.textContent || '';
      if (err) return 'ERROR: ' + err;
      return ${re}.test(ok) ? ok : null;`, timeout);
  const typeNth = (selector, index, value) =>
    s.execute(
      `const el = document.querySelectorAll(arguments[0])[arguments[1]];
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       set.call(el, arguments[2]); el.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
      selector,
      index,
      value,
    );
  // Clicks a button of the list row of the named folder.
  const rowClick = (name, action) =>
    s.execute(
      `const row = [...document.querySelectorAll('[data-testid="vault-row"]')].find((r) => r.querySelector('.vault-name')?.textContent === arguments[0]);
       const b = row?.querySelector('[data-action="' + arguments[1] + '"]'); if (!b) return false; b.click(); return true;`,
      name,
      action,
    );
  const reopenPanel = async () => {
    await click('.vsp-back');
    await s.waitFor(`return !document.querySelector('[data-view="vault-settings"]')`);
    await click('[data-tool="vault"]');
    await s.waitFor(`return document.querySelector('[data-view="vault-settings"] [data-testid="vault-row"]')`);
  };
  const rowState = () => s.execute(`return [...document.querySelectorAll('[data-testid="vault-row"]')].map((r) => r.dataset.state)`);
  const to = (label) => s.cmd('POST', '/window', { handle: handles[label] });
  const shot = (name) => focusedWindowScreenshot(s, join(shots, name));
  // The same view in the night theme too, then back to white (the main window's swatches).
  const shotBoth = async (name) => {
    await shot(`${name}.png`);
    for (const theme of ['liquid-night', 'liquid-white']) {
      await s.execute(`document.querySelector('[data-theme-id="${theme}"]').click(); return true;`);
      await sleep(600); // the theme's colours fade in
      if (theme === 'liquid-night') await shot(`${name}-night.png`);
    }
  };
  const rowNames = () => s.execute(`return [...document.querySelectorAll('[data-testid="vault-row"] .vault-name')].map((e) => e.textContent)`);

  before(async () => {
    svc = await startStandIn();
    h = new Harness(binary, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath, BC_TEST_DIALOG_LOG: dialogLog });
    await h.setUp();
    writeFileSync(
      join(h.machine, 'machine.json'),
      JSON.stringify({
        user_name: 'tester',
        computer_name: 'TESTPC',
        drives: [
          { letter: 'C', host_root: 'drives/C', type: 'fixed', label: 'Windows', serial: '1C2D3E4F' },
          { letter: 'D', host_root: 'drives/D', type: 'fixed', label: 'Data', serial: '2A3B4C5D', total_bytes: 1000204886016, free_bytes: 129385693184 },
          { letter: 'E', host_root: 'drives/E', type: 'fixed', label: '', serial: '3A3B4C5D', total_bytes: 500107862016, free_bytes: 400000000000 },
        ],
      }),
    );
    for (const d of ['D', 'E']) mkdirSync(join(h.machine, 'drives', d), { recursive: true });
    s = await h.start();
    for (const handle of await s.windowHandles()) {
      await s.cmd('POST', '/window', { handle });
      await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
      handles[await s.execute('return window.__BC_IPC__.label')] = handle;
    }
    const machine = JSON.parse(readFileSync(join(h.machine, 'machine.json'), 'utf8'));
    hostC = machine.drives.find((d) => d.letter === 'C').host_root;
    for (const name of ['账本', '相册']) {
      mkdirSync(join(host(name), 'sub'), { recursive: true });
      writeFileSync(join(host(name), 'a.txt'), `${name}\n`);
      writeFileSync(join(host(name), 'sub', 'b.bin'), randomBytes(1024 * 1024 + 3));
      sums[name] = digests(host(name));
    }
    await to('main');
    await s.waitFor(`return !!document.querySelector('input[name="username"]')`);
    await s.execute(`document.querySelector('[data-mode="login"]')?.click()`);
    await typeInto('input[name="username"]', 'demo');
    await typeInto('input[name="password"]', 'demo1234');
    await s.execute(`document.querySelector('.signin-submit').click()`);
    await s.waitFor("return document.querySelector('[data-sidebar]') !== null");
  });
  after(async () => {
    await h?.tearDown();
    await svc?.close();
    rmSync(dirname(dialogLog), { recursive: true, force: true });
  });

  it('opens a locked folder with its recovery code and locks it again from the list', async () => {
    const locked = await invokeInPage(s, 'vault_encrypt', { folderPath: win('账本'), password: 'Ledger-2024', confirm: 'Ledger-2024', targetRoot: '', useUnified: false });
    assert.equal(locked.ok, true, JSON.stringify(locked));
    assert.equal(existsSync(host('账本')), false);
    await click('[data-tool="vault"]');
    await s.waitFor(`return document.querySelector('[data-view="vault-settings"] [data-testid="vault-row"]')`);
    assert.deepEqual(await rowState(), ['locked']);
    // Opening the page changes nothing and says nothing.
    assert.equal(await s.execute(`return document.querySelector('[data-testid="panel-ok"]')`), null);
    await shot('settings_panel.png');

    await click('[data-action="row-recovery"]');
    await typeInto('[data-field="recovery"]', `  ${locked.value.recoveryCode}  `);
    // The code's field is drawn as the panel's other fields are: as high, with the same border.
    const fields = await s.execute(`const look = (e) => { const c = getComputedStyle(e); return [Math.round(e.getBoundingClientRect().height), c.borderTopWidth, c.borderTopStyle, c.borderTopColor, c.backgroundColor]; };
      return [look(document.querySelector('[data-field="recovery"]')), look(document.querySelector('.vpf-input:not([data-field])'))]`);
    assert.deepEqual(fields[0], fields[1]);
    await shotBoth('form_recovery');
    await click('[data-action="form-recovery"]');
    await okLine('/^已用恢复码解锁：.*。再次加密这个文件夹时可以设置一个新密码。$/');
    await s.waitFor(`return document.querySelector('[data-testid="vault-row"]')?.dataset.state === 'open'`);
    assert.deepEqual(digests(host('账本')), sums['账本']);

    await click('[data-action="row-relock"]');
    await okLine('/^已重新上锁：2 个文件/');
    await s.waitFor(`return document.querySelector('[data-testid="vault-row"]')?.dataset.state === 'locked'`);
    assert.equal(existsSync(host('账本')), false);
    assert.equal(existsSync(host('账本') + '.zqlock'), true);

    // The row's recovery code button and the code it shows read in the night theme too.
    await click('.vsp-b-darkred');
    await s.waitFor(`return document.querySelector('[data-testid="row-recovery-code"]')`);
    await s.execute(`document.querySelector('[data-theme-id="liquid-night"]').click(); return true;`);
    await sleep(600); // the theme's colours fade in
    const night = join(shots, 'row_recovery_code-night.png');
    await focusedWindowScreenshot(s, night);
    // Grounds by the button's padding and after the code, where no text is.
    const reads = [
      await drawnContrast(s, night, '.vsp-b-darkred', (w, h) => [[3, h / 2], [w - 3, h / 2]]),
      await drawnContrast(s, night, '[data-testid="row-recovery-code"]', (w, h) => [[w - 3, h / 2]]),
    ];
    await s.execute(`document.querySelector('[data-theme-id="liquid-white"]').click(); return true;`);
    await click('.vsp-b-darkred');
    for (const r of reads) assert.ok(r.ratio >= 4.5, `text ${r.text} on ${r.ground}: ${r.ratio.toFixed(2)}:1`);
  });

  it('changes the default storage location to another drive', async () => {
    await click('.vsc-head');
    await s.waitFor(`return document.querySelector('.vsc-select')?.options.length >= 2`);
    const options = await s.execute(`return [...document.querySelector('.vsc-select').options].map((o) => o.textContent)`);
    // A drive without a label shows no brackets.
    assert.ok(options.some((t) => /^E:\\  · 可用 372\.5 \/ 共 465\.8 GB/.test(t)), JSON.stringify(options));
    const before_ = await invokeInPage(s, 'vault_storage_info', { requiredBytes: null });
    assert.equal(before_.value.defaultRoot, 'E:\\BrindlecoveVaults');
    await s.execute(`const sel = document.querySelector('.vsc-select');
      sel.value = [...sel.options].find((o) => o.textContent.startsWith('D:')).value;
      sel.dispatchEvent(new Event('change', { bubbles: true })); return true;`);
    await okLine('/^默认保存位置已更新$/');
    const info = await invokeInPage(s, 'vault_storage_info', { requiredBytes: null });
    assert.equal(info.value.defaultRoot, 'D:\\BrindlecoveVaults');
    await s.execute(`document.querySelector('[data-testid="storage-chooser"]').scrollIntoView({ block: 'center' }); return true;`);
    await shot('settings_storage.png');
    // The next step a person takes clears the earlier result's line at the top of the page.
    await xClick(s, '[data-action="row-recovery"]');
    await s.waitFor(`return !!document.querySelector('[data-testid="form-recovery"]') && !document.querySelector('[data-testid="panel-ok"]')`, 5000);
    await shot('settings_form_after_result.png');
    await click('[data-testid="form-recovery"] .vsp-b:not(.vsp-b-fill)');
  });

  it('takes a location picked with 自定义位置… in the folder dialog, and no folder the page merely names', async () => {
    // The chooser is open from the last step; the user picks a folder on D: in the dialog.
    mkdirSync(join(h.machine, 'drives', 'D', 'PickedVaults'), { recursive: true });
    await s.execute(`document.querySelector('[data-action="vault-pick-folder"]').scrollIntoView({ block: 'center' }); return true;`);
    await answerNativeDialog(
      h,
      () => xClick(s, '[data-action="vault-pick-folder"]'),
      async (keys) => {
        // A Windows path typed into the location field, then the dialog's accept button.
        keys('key', '--clearmodifiers', 'ctrl+l');
        keys('type', '--delay', '40', 'D:\\PickedVaults');
        await sleep(500);
        const b = await dialogButton('选择文件夹');
        keys('mousemove', String(b.x + Math.round(b.w / 2)), String(b.y + Math.round(b.h / 2)), 'click', '1');
      },
      { shot: join(shots, 'settings_storage_dialog.png') },
    );
    const said = await s.waitFor(`return document.querySelector('[data-testid="storage-message"]')?.textContent`, 20000);
    assert.equal(said, '已设置保存位置');
    await s.waitFor(`return document.querySelector('.vsc-root').textContent.endsWith('PickedVaults')`);
    assert.equal((await invokeInPage(s, 'vault_storage_info', { requiredBytes: null })).value.defaultRoot, 'D:\\PickedVaults');
    assert.equal(existsSync(join(h.machine, 'drives', 'D', 'PickedVaults', 'catalog.json')), true);
    await s.execute(`document.querySelector('[data-testid="storage-chooser"]').scrollIntoView({ block: 'center' }); return true;`);
    await shot('settings_storage_picked.png');

    // Named by page script without the dialog: the journal key's place, another folder of the
    // user's. Refused, and nothing is made there.
    const info = (await invokeInPage(s, 'vault_storage_info', { requiredBytes: null })).value;
    const dataDir = info.legacyRoot.slice(0, info.legacyRoot.lastIndexOf('\\'));
    const named = [
      [dataDir + '\\journal.key', '不能把加密数据保存在本软件的数据目录里，请另选一个文件夹'],
      ['C:\\Users\\tester\\.ssh\\authorized_keys', '只能把加密数据保存在列出的磁盘上，或在「自定义位置…」的文件夹对话框中选择的文件夹里'],
      ['D:\\Elsewhere', '只能把加密数据保存在列出的磁盘上，或在「自定义位置…」的文件夹对话框中选择的文件夹里'],
    ];
    for (const [root, text] of named) {
      const r = await invokeInPage(s, 'vault_set_storage', { root });
      assert.equal(r.ok, false, root);
      assert.equal(r.value, text, root);
    }
    const key = join(hostC, 'Users', 'tester', 'AppData', 'Local', 'com.brindlecove.app', 'journal.key');
    assert.ok(!existsSync(key) || statSync(key).isFile(), 'no folder takes the journal key\'s place');
    assert.equal(existsSync(join(hostC, 'Users', 'tester', '.ssh')), false);
    assert.equal(existsSync(join(h.machine, 'drives', 'D', 'Elsewhere')), false);
    assert.equal((await invokeInPage(s, 'vault_storage_info', { requiredBytes: null })).value.defaultRoot, 'D:\\PickedVaults');

    // Back to the drive's library from the list, as the steps after this one expect (the first
    // entry names the picked folder, which is no drive's).
    await s.execute(`const sel = document.querySelector('.vsc-select');
      sel.value = [...sel.options].find((o) => o.value.startsWith('D:')).value;
      sel.dispatchEvent(new Event('change', { bubbles: true })); return true;`);
    let back;
    for (const end = Date.now() + 20000; back !== 'D:\\BrindlecoveVaults' && Date.now() < end; await sleep(200))
      back = (await invokeInPage(s, 'vault_storage_info', { requiredBytes: null })).value.defaultRoot;
    assert.equal(back, 'D:\\BrindlecoveVaults');
    await okLine('/^默认保存位置已更新$/');
  });

  it('sets the unified password, locks with it from Explorer and opens the folder without a password', async () => {
    await click('[data-field="unified-feature"]');
    await typeInto('[data-testid="unified-section"] .vpf:nth-child(1) input', '统一钥匙ab');
    await typeInto('[data-testid="unified-section"] .vpf:nth-child(2) input', '统一钥匙ab');
    await click('[data-action="unified-setup"]');
    await okLine('/^统一密码已设置/');
    await s.waitFor(`return document.querySelector('[data-action="relock-all"]')`);
    await shot('settings_unified.png');

    // Explorer's "lock this folder": the vault window locks with the unified password by itself.
    await to('vault');
    const enc = await h.runProgram(['--vault-encrypt', win('相册')]);
    assert.equal(enc.code, 0, enc.stderr);
    await s.waitFor(`return document.querySelector('[data-testid="vault-result"]')`, 60000);
    await s.waitFor(`return !document.querySelector('[data-dialog="vault-lock"]')`, 10000);
    assert.equal(existsSync(host('相册') + '.zqlock'), true);
    assert.ok(existsSync(join(h.machine, 'drives', 'D', 'BrindlecoveVaults')), 'the new location is used');

    // The main window's list shows the folder the vault window locked, without 「刷新列表」.
    await to('main');
    await s.waitFor(`return [...document.querySelectorAll('[data-testid="vault-row"]')].some((r) => r.querySelector('.vault-name')?.textContent === '相册' && r.dataset.state === 'locked')`, 10000);
    const settings = await invokeInPage(s, 'vault_settings_get', {});
    assert.equal(settings.value.rememberUnified, true, JSON.stringify(settings.value));
    await click('[data-action="open-without-password"]');
    await okLine('/^已开启打开免密/');
    await s.execute(`document.querySelector('[data-testid="password-free-section"]').scrollIntoView({ block: 'center' }); return true;`);
    await shot('settings_password_free.png');

    await to('vault');
    // What the vault window shows meanwhile: its unlock dialog running, on screen.
    await s.execute(`window.__seen = [];
      const note = () => {
        const d = document.querySelector('[data-dialog="vault-unlock"]');
        if (d) window.__seen.push({ progress: !!d.querySelector('[data-testid="vault-progress"]'), visible: document.visibilityState, error: d.querySelector('[data-testid="vault-error"]')?.textContent ?? '' });
      };
      new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
      document.addEventListener('visibilitychange', note);
      return true;`);
    const open = await h.runProgram(['--vault-open', win('相册') + '.zqlock']);
    assert.equal(open.code, 0, open.stderr);
    if (await s.waitFor(`return document.visibilityState === 'visible' && !!document.querySelector('[data-testid="vault-progress"]')`, 10000).catch(() => false))
      await shot('password_free_open_progress.png');
    const end = Date.now() + 60000;
    while (existsSync(host('相册') + '.zqlock') && Date.now() < end) await sleep(200);
    assert.equal(existsSync(host('相册') + '.zqlock'), false, 'opened without asking for the password');
    // The page hears the answer a moment after the folder is back; the window goes away.
    await s.waitFor(`return !document.querySelector('[data-dialog="vault-unlock"]')`, 10000);
    const seen = await s.execute('return window.__seen');
    assert.ok(seen.some((e) => e.progress && e.visible === 'visible'), JSON.stringify(seen));
    assert.ok(seen.every((e) => !e.error), JSON.stringify(seen));
    assert.equal((await invokeInPage(s, 'plugin:window|is_visible', { label: 'vault' })).value, false);
    assert.deepEqual(digests(host('相册')), sums['相册']);
  });

  it('says why a folder of its own password still asks for it when opening without password is on', async () => {
    await to('vault');
    const open = await h.runProgram(['--vault-open', win('账本') + '.zqlock']);
    assert.equal(open.code, 0, open.stderr);
    const error = await s.waitFor(`return document.querySelector('[data-dialog="vault-unlock"] [data-testid="vault-error"]')?.textContent`, 20000);
    assert.equal(error, '这是独立密码文件夹，需要手动输入它自己的密码');
    assert.equal(await s.execute(`return !!document.querySelector('[data-dialog="vault-unlock"] .vault-input')`), true);
    assert.equal((await invokeInPage(s, 'plugin:window|is_visible', { label: 'vault' })).value, true);
    assert.equal(existsSync(host('账本') + '.zqlock'), true);
    await shot('password_free_refused.png');
    await click('.vault-btn-cancel');
    await s.waitFor(`return !document.querySelector('[data-dialog="vault-unlock"]')`);
  });

  it('locks every open unified folder at once and removes a record', async () => {
    await to('main');
    await click('[data-action="relock-all"]');
    await okLine('/^全部上锁完成：1 个文件夹$/');
    assert.equal(existsSync(host('相册') + '.zqlock'), true);
    await s.execute(`document.querySelector('[data-action="relock-all"]').scrollIntoView({ block: 'center' }); return true;`);
    await shot('settings_relock_all.png');
    await s.execute('window.confirm = () => true; return true;');
    const before_ = (await rowState()).length;
    await click('[data-action="row-remove"]');
    await okLine('/^已移除 \\d+ 条记录，磁盘上的数据没有删除$/');
    await s.waitFor(`return document.querySelectorAll('[data-testid="vault-row"]').length === ${before_ - 1}`);
    await shot('settings_after_remove.png');
  });

  it('registers a library again, rebuilding a lost lock file', async () => {
    rmSync(host('账本') + '.zqlock');
    await click('.vsp-back');
    await s.waitFor(`return !document.querySelector('[data-view="vault-settings"]')`);
    await click('[data-tool="vault"]');
    await s.waitFor(`return document.querySelector('[data-testid="vault-library"]')`);
    await s.execute(`document.querySelector('[data-testid="vault-library"]').scrollIntoView({ block: 'center' }); return true;`);
    await shot('settings_libraries.png');
    const libs = await s.execute(`return [...document.querySelectorAll('[data-testid="vault-library"]')].map((e) => e.textContent)`);
    const index = libs.findIndex((t) => t.startsWith('E:'));
    assert.ok(index >= 0, JSON.stringify(libs));
    await s.execute(`document.querySelectorAll('[data-testid="vault-library"]')[arguments[0]].querySelector('button').click(); return true;`, index);
    await okLine('/^已找回 \\d+ 个保管库，重建 1 个带锁入口$/');
    assert.equal(existsSync(host('账本') + '.zqlock'), true);
  });
  it('hints at a container only when neither its lock file nor its journal is left', async () => {
    const lib = join(h.machine, 'drives', 'E', 'BrindlecoveVaults');
    const containers = readdirSync(lib).map((n) => join(lib, n)).filter((p) => existsSync(join(p, 'header.json')));
    assert.equal(containers.length, 1, JSON.stringify(readdirSync(lib)));
    const [container] = containers;
    const orphans = async () => (await invokeInPage(s, 'vault_cleanup_hint', {})).value;

    // A locked folder whose lock file was deleted by hand: its journal still claims the container,
    // so it is no orphan (registering the library again rebuilds the lock file).
    rmSync(host('账本') + '.zqlock');
    assert.equal((await orphans()).orphanCount, 0);

    // Left without journal and lock file (an unlock that could not remove it): an orphan.
    rmSync(join(container, 'journal.json'));
    const hint = await orphans();
    assert.equal(hint.orphanCount, 1, JSON.stringify(hint));
    assert.equal(hint.orphans[0].originalPath, win('账本'));
    assert.ok(hint.orphanBytes > 1024 * 1024, JSON.stringify(hint));
    // A backup beside the folder holding a file found nowhere else is called out, not just offered.
    mkdirSync(host('账本') + '.zqbak-1700000000', { recursive: true });
    writeFileSync(join(host('账本') + '.zqbak-1700000000', '新账.txt'), 'only here');
    await reopenPanel();
    const line = await s.waitFor(`return document.querySelector('[data-testid="cleanup-hint"]')?.textContent`);
    assert.match(line, /检测到可整理项（程序不会自动删除任何数据）/);
    assert.match(line, /有 1 个加密容器找不到对应的带锁入口（约 1\.\d MB）。/);
    assert.match(line, /其中 1 个备份里有文件夹中没有的文件（可能是仅有的一份），删除前请先打开核对。/);
    await s.execute(`document.querySelector('[data-testid="cleanup-hint"]').scrollIntoView({ block: 'center' }); return true;`);
    await shot('settings_cleanup_hint.png');

    // "找回保管库" brings the lock file back, and the hint has nothing more to say about it.
    const libs = await s.execute(`return [...document.querySelectorAll('[data-testid="vault-library"]')].map((e) => e.textContent)`);
    const index = libs.findIndex((t) => t.startsWith('E:'));
    await s.execute(`document.querySelectorAll('[data-testid="vault-library"]')[arguments[0]].querySelector('button').click(); return true;`, index);
    await okLine('/^已找回 \\d+ 个保管库，重建 1 个带锁入口$/');
    assert.equal(existsSync(host('账本') + '.zqlock'), true);
    assert.equal((await orphans()).orphanCount, 0);
  });

  it('changes a folder password: the old one is refused, the new one moves it to the unified password', async () => {
    await reopenPanel();
    assert.equal(await rowClick('账本', 'row-change'), true);
    await s.waitFor(`return document.querySelector('[data-testid="form-change"]')`);
    const fields = '[data-testid="form-change"] input';
    await typeNth(fields, 0, 'Ledger-2024');
    await typeNth(fields, 1, 'Ledger-2025');
    await typeNth(fields, 2, 'Ledger-2025');
    await shot('form_change_password.png');
    await click('[data-action="form-change"]');
    await okLine('/^密码已更新，恢复码仍然有效。已加密的数据未重新处理。$/');
    await s.waitFor(`return !document.querySelector('[data-testid="form-change"]')`);

    assert.equal(await rowClick('账本', 'row-unlock'), true);
    await typeInto('[data-testid="form-unlock"] input', 'Ledger-2024');
    await click('[data-action="form-unlock"]');
    // A wrong password's key does not open the verifier: the engine's text for any failed open,
    // shown by the form the password was typed into, not at the top of the page.
    const refused = await s.waitFor(`return document.querySelector('[data-testid="form-unlock"] [data-testid="form-error"]')?.textContent`, 60000);
    assert.equal(refused, '解密失败：数据损坏或密钥错误');
    assert.equal(await s.execute(`return document.querySelector('[data-testid="panel-error"]')`), null);
    assert.equal(await s.execute(`return document.querySelector('[data-testid="form-unlock"] input').value`), 'Ledger-2024');
    await s.execute(`document.querySelector('[data-testid="form-unlock"]').scrollIntoView({ block: 'center' }); return true;`);
    await shotBoth('form_unlock_wrong');
    await s.execute(`[...document.querySelectorAll('[data-testid="form-unlock"] button')].find((b) => b.textContent.trim() === '取消').click(); return true;`);

    assert.equal(await rowClick('账本', 'row-adopt'), true);
    await s.waitFor(`return document.querySelector('[data-testid="form-adopt"]')`);
    await typeInto('[data-testid="form-adopt"] input', 'Ledger-2025');
    await shot('form_adopt_unified.png');
    await click('[data-action="form-adopt"]');
    await okLine('/^已迁移到统一密码/');
    await s.waitFor(`const row = [...document.querySelectorAll('[data-testid="vault-row"]')].find((r) => r.querySelector('.vault-name')?.textContent === '账本');
      return row && /统一密码/.test(row.textContent) && !row.querySelector('[data-action="row-adopt"]');`);

    // The unified password opens it now, and every file comes back unchanged.
    assert.equal(await rowClick('账本', 'row-unlock'), true);
    await typeInto('[data-testid="form-unlock"] input', '统一钥匙ab');
    await click('[data-action="form-unlock"]');
    await okLine('/^已解锁：/');
    assert.deepEqual(digests(host('账本')), sums['账本']);
  });

  it('after a reinstall finds a library on a data drive again and opens its vault from the list by password', async () => {
    await to('main');
    mkdirSync(join(host('日记'), 'sub'), { recursive: true });
    writeFileSync(join(host('日记'), 'a.txt'), '日记\n');
    writeFileSync(join(host('日记'), 'sub', 'b.bin'), randomBytes(300 * 1024));
    const sum = digests(host('日记'));
    const locked = await invokeInPage(s, 'vault_encrypt', { folderPath: win('日记'), password: 'Diary-2024', confirm: 'Diary-2024', targetRoot: '', useUnified: false });
    assert.equal(locked.ok, true, JSON.stringify(locked));
    assert.equal(existsSync(host('日记')), false);
    // A reinstall: the data folder's vault records are gone; the library on D: and the lock file stay.
    const legacy = (await invokeInPage(s, 'vault_storage_info', { requiredBytes: null })).value.legacyRoot;
    const dataDir = join(hostC, ...legacy.slice(3).split('\\').slice(0, -1));
    for (const f of ['vault_catalog.json', 'vault_profiles.json']) rmSync(join(dataDir, f), { force: true });
    assert.equal((await invokeInPage(s, 'vault_profile_list', {})).value.length, 0);

    await click('.vsp-back');
    await s.waitFor(`return !document.querySelector('[data-view="vault-settings"]')`);
    await click('[data-tool="vault"]');
    await s.waitFor(`return [...document.querySelectorAll('[data-testid="vault-library"]')].some((e) => e.textContent.startsWith('D:'))`);
    await s.execute(`const lib = [...document.querySelectorAll('[data-testid="vault-library"]')].find((e) => e.textContent.startsWith('D:'));
      lib.dataset.e2e = 'found'; lib.scrollIntoView({ block: 'center' }); return true;`);
    await xClick(s, '[data-e2e="found"] button');
    await okLine('/^已找回 \\d+ 个保管库，重建 0 个带锁入口$/');
    await s.waitFor(`return [...document.querySelectorAll('[data-testid="vault-row"]')].some((r) => r.querySelector('.vault-name')?.textContent === '日记' && r.dataset.state === 'locked')`);
    await s.execute(`const row = [...document.querySelectorAll('[data-testid="vault-row"]')].find((r) => r.querySelector('.vault-name')?.textContent === '日记');
      row.dataset.e2e = 'diary'; row.scrollIntoView({ block: 'center' }); return true;`);
    assert.match(await s.execute(`return document.querySelector('[data-e2e="diary"]').textContent`), /从保管库找回/);
    await shot('found_again_list.png');

    await xClick(s, '[data-e2e="diary"] [data-action="row-unlock"]');
    await s.waitFor(`return document.querySelector('[data-testid="form-unlock"] input')`);
    await xClick(s, '[data-testid="form-unlock"] input');
    xType(s, 'Diary-2024', 25);
    await s.waitFor(`return document.querySelector('[data-testid="form-unlock"] input').value === 'Diary-2024'`);
    await xClick(s, '[data-action="form-unlock"]');
    await okLine('/^已解锁：/');
    assert.deepEqual(digests(host('日记')), sum);
    assert.equal(existsSync(host('日记') + '.zqlock'), false);
    await shot('found_again_unlocked.png');
  });

  it("shows the pictures of the program's caches but reads no vault record through the asset address", async () => {
    await to('main');
    // A vault kept in the program's own library, and a picture of the icon cache the gallery uses.
    const info = (await invokeInPage(s, 'vault_storage_info', { requiredBytes: null })).value;
    mkdirSync(host('钥匙'), { recursive: true });
    writeFileSync(join(host('钥匙'), 'a.txt'), 'k\n');
    const locked = await invokeInPage(s, 'vault_encrypt', { folderPath: win('钥匙'), password: 'Keys-2024', confirm: 'Keys-2024', targetRoot: info.legacyRoot, useUnified: false });
    assert.equal(locked.ok, true, JSON.stringify(locked));
    const header = `${info.legacyRoot}\\${locked.value.vaultId}\\header.json`;
    const dataDir = info.legacyRoot.slice(0, info.legacyRoot.lastIndexOf('\\'));
    const png = makePng(64, [230, 20, 200]);
    const ico = Buffer.alloc(22);
    ico.writeUInt16LE(1, 2);
    ico.writeUInt16LE(1, 4);
    ico.writeUInt8(64, 6);
    ico.writeUInt8(64, 7);
    ico.writeUInt16LE(1, 10);
    ico.writeUInt16LE(32, 12);
    ico.writeUInt32LE(png.length, 14);
    ico.writeUInt32LE(22, 18);
    const cached = await invokeInPage(s, 'save_temp_icon', { data: Buffer.concat([ico, png]).toString('base64'), filename: 'icon_e2e.ico' });
    assert.equal(cached.ok, true, JSON.stringify(cached));

    // What page script gets for each through the asset address and the file reader.
    const reads = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const url = (p) => 'asset://localhost/' + encodeURIComponent(p);
       const one = async (p) => {
         let asset;
         try { asset = (await fetch(url(p))).status; } catch (e) { asset = 'refused'; }
         const file = await window.__BC_IPC__.invoke('plugin:fs|read_file', { path: p }).then(() => 'read', () => 'refused');
         return { asset, file };
       };
       Promise.all(arguments[0].map(one)).then(done, (e) => done(String(e)));`,
      [header, dataDir + '\\journal.key', cached.value],
    );
    assert.notEqual(reads[0].asset, 200, JSON.stringify(reads));
    assert.equal(reads[0].file, 'refused');
    assert.notEqual(reads[1].asset, 200, JSON.stringify(reads));
    assert.equal(reads[1].file, 'refused');
    assert.deepEqual(reads[2], { asset: 200, file: 'read' });

    // The cached picture still shows on the page.
    const shown = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const img = document.createElement('img');
       img.id = 'e2e-cached';
       Object.assign(img.style, { position: 'fixed', left: '40px', top: '40px', width: '128px', height: '128px', zIndex: 9999 });
       img.onload = () => done(img.naturalWidth);
       img.onerror = () => done(0);
       img.src = 'asset://localhost/' + encodeURIComponent(arguments[0]);
       document.body.appendChild(img);`,
      cached.value,
    );
    assert.ok(shown > 0, 'the cached picture shows');
    await shot('cache_picture_shown.png');
    await s.execute(`document.getElementById('e2e-cached').remove(); return true;`);
  });

  it('finds a library moved into a backup folder through 「选择文件夹…」, and 刷新列表 scans again', async () => {
    await to('main');
    mkdirSync(host('信件'), { recursive: true });
    writeFileSync(join(host('信件'), 'a.txt'), '信件\n');
    const sum = digests(host('信件'));
    const locked = await invokeInPage(s, 'vault_encrypt', { folderPath: win('信件'), password: 'Letters-2024', confirm: 'Letters-2024', targetRoot: '', useUnified: false });
    assert.equal(locked.ok, true, JSON.stringify(locked));
    // The library moves into a backup folder, where no scan looks.
    const root = locked.value.storageRoot;
    const hostOfWin = (p) => join(h.machine, 'drives', p[0], ...p.slice(3).split('\\'));
    mkdirSync(join(hostC, '备份'), { recursive: true });
    const moved = join(hostC, '备份', 'vaults');
    renameSync(hostOfWin(root), moved);
    await reopenPanel();

    // Unlocking says where to go, and that button is there.
    assert.equal(await rowClick('信件', 'row-unlock'), true);
    await typeInto('[data-testid="form-unlock"] input', 'Letters-2024');
    await click('[data-action="form-unlock"]');
    const refusal = await s.waitFor(`return document.querySelector('[data-testid="form-unlock"] [data-testid="form-error"]')?.textContent`, 60000);
    assert.match(refusal, /请在密码箱设置的「找回已有加密文件夹」里点「选择文件夹…」，选中保管库现在的文件夹，再解锁$/);
    await s.execute(`document.querySelector('[data-action="library-pick"]').scrollIntoView({ block: 'center' }); return true;`);
    assert.equal(await s.execute(`return document.querySelector('[data-action="library-pick"]').textContent`), '选择文件夹…');
    await shot('library_pick_offered.png');

    // 刷新列表 scans the drives again: a copy of the library put at a drive's root meanwhile shows.
    cpSync(moved, join(hostC, '我的保管库'), { recursive: true });
    await xClick(s, '[data-action="library-rescan"]');
    await s.waitFor(`return [...document.querySelectorAll('[data-testid="vault-library"]')].some((e) => e.textContent.includes('C:\\\\我的保管库'))`, 30000);
    rmSync(join(hostC, '我的保管库'), { recursive: true });

    // The folder dialog: the backup folder is typed, as a person would.
    await answerNativeDialog(
      h,
      () => xClick(s, '[data-action="library-pick"]'),
      (keys) => {
        keys('key', '--clearmodifiers', 'ctrl+l');
        keys('type', '--delay', '20', moved);
        // The location completes a folder's only subfolder inline, selected: taken away.
        keys('sleep', '0.5');
        keys('key', 'Delete');
        keys('key', 'Return');
      },
      { shot: join(shots, 'library_pick_dialog.png') },
    );
    // The other vaults of the library come back with it (one of them lost its lock file earlier).
    const imported = await s.waitFor(`const section = document.querySelector('[data-action="library-pick"]').closest('.vsp-section');
      const err = section.querySelector('[data-testid="form-error"]')?.textContent;
      if (err) return 'ERROR: ' + err;
      return document.querySelector('[data-testid="panel-ok"]')?.textContent || null;`, 60000);
    assert.match(imported, /^已找回 [1-9]\d* 个保管库，重建 \d+ 个带锁入口$/);
    await shot('library_picked.png');
    assert.equal(await rowClick('信件', 'row-unlock'), true);
    await typeInto('[data-testid="form-unlock"] input', 'Letters-2024');
    await click('[data-action="form-unlock"]');
    await okLine('/^已解锁：/');
    assert.deepEqual(digests(host('信件')), sum);
  });

  it('takes a three-digit lock-out count typed key by key, keeping the focus', async () => {
    await to('main');
    const field = '[data-testid="lock-after"]';
    await xClick(s, field);
    await s.waitFor(`return document.activeElement === document.querySelector('${field}')`);
    xdo(s, 'key', '--clearmodifiers', 'ctrl+a');
    xType(s, '120', 25);
    // 1 and 12 are saved; the program refuses 120, which its row says, and the field keeps 12.
    const refused = await s.waitFor(`return document.querySelector('${field}').closest('.vsp-row').querySelector('[data-testid="form-error"]')?.textContent`, 20000);
    assert.equal(refused, '连错次数应在 0~99 之间');
    await s.waitFor(`return document.querySelector('${field}').value === '12'`);
    assert.equal(await s.execute(`return document.activeElement === document.querySelector('${field}')`), true);
    assert.equal((await invokeInPage(s, 'vault_settings_get', {})).value.lockAfterFailures, 12);
    await s.execute(`document.querySelector('[data-testid="vault-settings-rows"]').scrollIntoView({ block: 'center' }); return true;`);
    await shot('settings_lockout_typed.png');
    await s.execute(`document.querySelector('[data-theme-id="liquid-night"]').click(); return true;`);
    await sleep(600); // the theme's colours fade in
    await shot('settings_lockout_typed-night.png');
    // In the night theme the typed number reads on its field: the field's ground as drawn, by its
    // left edge where no digit is, against the field's text colour.
    const look = await s.execute(`const f = document.querySelector('${field}'); const r = f.getBoundingClientRect();
      return { x: r.left + 3, y: r.top + r.height / 2, zoom: window.outerWidth / window.innerWidth, text: getComputedStyle(f).color }`);
    await s.execute(`document.querySelector('[data-theme-id="liquid-white"]').click(); return true;`);
    const ground = decodePng(readFileSync(join(shots, 'settings_lockout_typed-night.png'))).at(look.x * look.zoom, look.y * look.zoom);
    const text = look.text.match(/\d+/g).slice(0, 3).map(Number);
    assert.ok(contrastRatio(ground, text) >= 4.5, `text ${text} on ${ground}: ${contrastRatio(ground, text).toFixed(2)}:1`);
  });
});
