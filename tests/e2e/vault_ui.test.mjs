// The vault window in the real program: a folder locked from a second start with a new
// password, its progress, the lock file in its place; the lock file renamed is refused with where
// it belongs; unlocked again after a refused password.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Harness, digests, invokeInPage, sleep, focusedWindowScreenshot, xClick, xType } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = process.env.BC_E2E_SHOTS || join(process.cwd(), 'e2e_shots', 'vault_ui');

describe('vault window', () => {
  const h = new Harness(binary);
  let s;
  let hostC;
  let vaultHandle;
  let mainHandle;
  const folder = 'C:\\Users\\tester\\Documents\\机密 资料';
  const lockFile = folder + '.zqlock';
  const hostFolder = () => join(hostC, 'Users', 'tester', 'Documents', '机密 资料');
  let before_;

  // Types into a field the way a user does (the view listens to "input").
  const typeInto = (selector, value) =>
    s.execute(
      `const el = document.querySelector(arguments[0]);
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       set.call(el, arguments[1]); el.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
      selector,
      value,
    );
  const click = (selector) => s.execute('document.querySelector(arguments[0]).click(); return true;', selector);
  const shot = (name) => focusedWindowScreenshot(s, join(shots, name));
  const vaultVisible = async () => (await invokeInPage(s, 'plugin:window|is_visible', { label: 'vault' })).value;

  before(async () => {
    await h.setUp();
    // A stand-in machine with a data drive next to the system drive, where the library goes.
    mkdirSync(h.machine, { recursive: true });
    writeFileSync(
      join(h.machine, 'machine.json'),
      JSON.stringify({
        user_name: 'tester',
        computer_name: 'TESTPC',
        drives: [
          { letter: 'C', host_root: 'drives/C', type: 'fixed', label: 'Windows', serial: '1C2D3E4F' },
          { letter: 'D', host_root: 'drives/D', type: 'fixed', label: 'Data', serial: '2A3B4C5D', total_bytes: 1000204886016, free_bytes: 129385693184 },
        ],
      }),
    );
    mkdirSync(join(h.machine, 'drives', 'D'), { recursive: true });
    s = await h.start();
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    const machine = JSON.parse(readFileSync(join(h.machine, 'machine.json'), 'utf8'));
    hostC = machine.drives.find((d) => d.letter === 'C').host_root;
    ({ vault: vaultHandle, main: mainHandle } = await s.handlesByLabel());
    mkdirSync(join(hostFolder(), '子目录', '深层'), { recursive: true });
    writeFileSync(join(hostFolder(), '说明.txt'), '只给自己看的笔记\n');
    writeFileSync(join(hostFolder(), '子目录', 'data.bin'), randomBytes(3 * 1024 * 1024 + 17));
    // Large enough for the job to report progress more than once.
    writeFileSync(join(hostFolder(), '子目录', 'big.bin'), Buffer.alloc(160 * 1024 * 1024, 7));
    writeFileSync(join(hostFolder(), '子目录', '深层', 'empty.txt'), '');
    before_ = digests(hostFolder());
    // Two refusals in a row start a short lock-out, so the test can wait it out.
    await s.cmd('POST', '/window', { handle: vaultHandle });
    const set = await invokeInPage(s, 'vault_settings_set', { lockAfterFailures: 2, lockSeconds: 3 });
    assert.equal(set.ok, true, JSON.stringify(set));
  });
  after(async () => {
    await h.tearDown();
  });

  it('locks a folder asked for by a second start, showing progress and the recovery code', async () => {
    await s.cmd('POST', '/window', { handle: vaultHandle });
    await s.executeAsync(`const done = arguments[0];
      window.__prog = []; window.__sawBusy = false;
      new MutationObserver(() => { if (document.querySelector('[data-testid="vault-progress"]')) window.__sawBusy = true; })
        .observe(document.body, { childList: true, subtree: true });
      const id = window.__BC_IPC__.transformCallback((e) => window.__prog.push(e.payload));
      window.__BC_IPC__.invoke('plugin:event|listen', { event: 'vault-progress', target: { kind: 'Any' }, handler: id }).then(done, done);`);
    const second = await h.runProgram(['--vault-encrypt', folder]);
    assert.equal(second.code, 0, second.stderr);
    await s.waitFor(`return document.querySelector('[data-dialog="vault-lock"]')`);
    assert.equal(await vaultVisible(), true);
    assert.equal(await s.execute("return document.querySelector('.vault-name').textContent"), '机密 资料');

    await typeInto('[data-field="password"]', 'Tea-Pot-42');
    await typeInto('[data-field="confirm"]', 'Tea-Pot-4');
    assert.match(await s.execute('return document.body.textContent'), /两次密码不一致/);
    assert.equal(await s.execute(`return document.querySelector('[data-action="vault-encrypt"]').disabled`), true);
    await shot('lock_dialog_mismatch.png');
    await typeInto('[data-field="confirm"]', 'Tea-Pot-42');
    assert.equal(await s.execute(`return document.querySelector('[data-action="vault-encrypt"]').disabled`), false);
    await shot('lock_dialog_form.png');
    await click('[data-action="vault-encrypt"]');
    // The running face, when the job is still running by the time the X server is read.
    if (await s.execute(`return !!document.querySelector('[data-testid="vault-progress"]')`)) await shot('lock_dialog_progress.png');

    await s.waitFor(`return document.querySelector('[data-testid="vault-result"]')`, 120000);
    await shot('lock_dialog_result.png');
    // The storage location reads whole where it stands, with the whole path also as its tooltip:
    // no line of the face ends cut at the window's edge (it fits, or its foot fades out).
    const root = await s.execute(`const e = document.querySelector('[data-testid="vault-storage-root"]'); return [e.textContent, e.title]`);
    assert.deepEqual(root, ['D:\\BrindlecoveVaults', 'D:\\BrindlecoveVaults']);
    const face = await s.execute(`const b = document.querySelector('.vault-body'); const r = b.getBoundingClientRect();
      const line = document.querySelector('[data-testid="vault-storage-root"]').parentElement.getBoundingClientRect();
      return { scrolls: b.scrollHeight > b.clientHeight, more: b.dataset.more, top: r.top, bottom: r.bottom, lineTop: line.top, lineBottom: line.bottom,
        inWindow: r.bottom <= innerHeight && r.right <= innerWidth }`);
    assert.ok(face.inWindow, JSON.stringify(face));
    assert.ok(face.lineTop >= face.top && face.lineBottom <= face.bottom, `the storage line is in view: ${JSON.stringify(face)}`);
    assert.equal(face.more, face.scrolls ? 'true' : 'false', JSON.stringify(face));
    assert.equal(await s.execute('return window.__sawBusy'), true);
    const prog = await s.execute('return window.__prog');
    assert.ok(prog.length > 0 && prog.every((p) => p.kind === 'encrypt'), JSON.stringify(prog));
    const code = await s.execute(`return document.querySelector('[data-testid="vault-recovery-code"]').textContent`);
    assert.match(code, /^[A-Z0-9]{5}-[A-Z0-9]{5}-[A-Z0-9]{5}-[A-Z0-9]{5}-[A-Z0-9]$/);
    assert.match(await s.execute('return document.body.textContent'), /已打包 4 个文件/);

    assert.equal(existsSync(hostFolder()), false, 'the folder is replaced');
    assert.equal(existsSync(hostFolder() + '.zqlock'), true, 'by its lock file');
    // The password is nowhere in the page after the call.
    assert.equal(await s.execute("return document.documentElement.outerHTML.includes('Tea-Pot-42')"), false);

    await click('[data-action="vault-done"]');
    await s.waitFor(`return !document.querySelector('[data-dialog="vault-lock"]')`);
    await s.cmd('POST', '/window', { handle: mainHandle });
    assert.equal(await vaultVisible(), false);
  });

  it('refuses a renamed lock file, even with the right password, saying where it belongs', async () => {
    const renamed = folder + ' - 副本.zqlock';
    const hostRenamed = hostFolder() + ' - 副本.zqlock';
    renameSync(hostFolder() + '.zqlock', hostRenamed);
    // Put back however this ends, for the unlock that follows.
    try {
      const second = await h.runProgram(['--vault-open', renamed]);
      assert.equal(second.code, 0, second.stderr);
      await s.cmd('POST', '/window', { handle: vaultHandle });
      await s.waitFor(`return document.querySelector('[data-dialog="vault-unlock"] .vault-input')`);
      // Typed and clicked as a user does.
      await xClick(s, '.vault-input');
      xType(s, 'Tea-Pot-42', 60);
      await s.waitFor(`return document.querySelector('.vault-input').value === 'Tea-Pot-42'`);
      await xClick(s, '[data-action="vault-unlock"]');
      const err = await s.waitFor(
        `const e = document.querySelector('[data-testid="vault-error"]');
         return e && !document.querySelector('[data-action="vault-unlock"]').textContent.includes('中') ? e.textContent : null`,
        60000,
      );
      assert.equal(
        err,
        `带锁入口不在文件夹上锁时的位置（应为 ${lockFile}，现为 ${renamed}），已拒绝解锁，未做任何改动。` +
          '请把它移回原处、改回原名后再解锁；如果你没有移动或改名过它，它可能被别人改动过',
      );
      await shot('unlock_dialog_moved.png');
      // The whole text shows inside the dialog: nothing cut at its edges.
      const fits = await s.execute(`const e = document.querySelector('[data-testid="vault-error"]');
        const card = document.querySelector('.vault-card').getBoundingClientRect(); const r = e.getBoundingClientRect();
        return e.scrollWidth <= e.clientWidth && r.left >= card.left && r.right <= card.right && r.bottom <= card.bottom`);
      assert.equal(fits, true);
      assert.equal(existsSync(hostFolder()), false, 'nothing restored anywhere');
      assert.equal(existsSync(hostRenamed), true);
      await xClick(s, '.vault-btn-cancel');
      await s.waitFor(`return !document.querySelector('[data-dialog="vault-unlock"]')`);
    } finally {
      renameSync(hostRenamed, hostFolder() + '.zqlock');
    }
  });

  it('refuses a wrong password with its text, counts it toward the lock-out, then unlocks', async () => {
    const second = await h.runProgram(['--vault-open', lockFile]);
    assert.equal(second.code, 0, second.stderr);
    await s.cmd('POST', '/window', { handle: vaultHandle });
    await s.waitFor(`return document.querySelector('[data-dialog="vault-unlock"]')`);
    assert.equal(await s.execute("return document.querySelector('.vault-name').textContent"), '机密 资料');
    await shot('unlock_dialog.png');

    const refuse = async (expected) => {
      await typeInto('.vault-input', 'Wrong-Pass-1');
      await click('[data-action="vault-unlock"]');
      const err = await s.waitFor(`const e = document.querySelector('[data-testid="vault-error"]');
        return e && !document.querySelector('[data-action="vault-unlock"]').textContent.includes('中') ? e.textContent : null`);
      assert.match(err, expected);
      // The typed text stays for another try; the window stays.
      assert.equal(await s.execute("return document.querySelector('.vault-input').value"), 'Wrong-Pass-1');
      assert.equal(await vaultVisible(), true);
    };
    // The program's own text for a key that does not open the verifier, shown unchanged.
    await refuse(/^解密失败：数据损坏或密钥错误$/);
    await shot('unlock_dialog_wrong.png');
    await refuse(/^解密失败：数据损坏或密钥错误$/);
    await s.execute("document.querySelector('[data-testid=\"vault-error\"]').textContent = ''; return true;");
    await refuse(/^密码错误次数过多，请 \d+ 秒后重试$/);
    await shot('unlock_dialog_lockout.png');
    await sleep(3500);

    await s.execute('window.__prog = []; window.__sawBusy = false; return true;');
    await typeInto('.vault-input', 'Tea-Pot-42');
    await click('[data-action="vault-unlock"]');
    await s.waitFor(`return !document.querySelector('[data-dialog="vault-unlock"]')`, 120000);
    assert.equal(await s.execute('return window.__sawBusy'), true);
    const prog = await s.execute('return window.__prog');
    assert.ok(prog.some((p) => p.kind === 'open'), JSON.stringify(prog));
    assert.equal(await vaultVisible(), false);
    assert.equal(existsSync(hostFolder() + '.zqlock'), false);
    assert.deepEqual(digests(hostFolder()), before_);
  });

  it('says so when the container of a lock file is gone', async () => {
    writeFileSync(join(hostC, 'Users', 'tester', 'Documents', '旧的.zqlock'), JSON.stringify({ id: 'ffffffffffffffffffffffffffffffff', name: '旧的' }));
    const second = await h.runProgram(['--vault-open', 'C:\\Users\\tester\\Documents\\旧的.zqlock']);
    assert.equal(second.code, 0, second.stderr);
    await s.cmd('POST', '/window', { handle: vaultHandle });
    await s.waitFor(`return document.querySelector('[data-testid="vault-missing"]')`);
    assert.equal(await s.execute("return document.querySelector('.vault-input')"), null);
    await shot('unlock_dialog_missing.png');
    await click('.vault-btn-cancel');
    await s.waitFor(`return !document.querySelector('[data-dialog="vault-unlock"]')`);
  });
});

describe('a start for the vault', () => {
  const h = new Harness(binary);
  let s;

  before(async () => {
    await h.setUp();
    mkdirSync(h.machine, { recursive: true });
  });
  after(async () => {
    await h.tearDown();
  });

  it('opens the vault window with its request and never shows the main window', async () => {
    s = await h.start(['--vault-encrypt', 'C:\\Users\\tester\\Documents']);
    const handles = await s.handlesByLabel();
    await s.cmd('POST', '/window', { handle: handles.vault });
    await s.waitFor(`return document.querySelector('[data-dialog="vault-lock"]')`, 30000);
    await s.waitFor(`return window.__BC_IPC__.invoke('plugin:window|is_visible', { label: 'vault' })`, 30000);
    // The main page has long painted its hidden window by now, had it been shown.
    await sleep(1500);
    assert.equal((await invokeInPage(s, 'plugin:window|is_visible', { label: 'main' })).value, false);
    await s.cmd('POST', '/window', { handle: handles.main });
    assert.equal(await s.execute("return document.documentElement.dataset.pageReady"), '1');
  });
});
