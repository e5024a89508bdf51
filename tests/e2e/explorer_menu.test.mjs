// The Explorer plug-in against the real program: the program writes the menu configuration,
// the Explorer stand-in loads the plug-in from where the installer put it, shows the menu, applies
// and restores icons, and starts the installed program, whose running instance takes the
// hand-over.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { installProgram } from '../../tools/run/run.mjs';
import { Harness, invokeInPage, sleep } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const bin = dirname(binary);
const host = join(bin, 'explorer_host');

const cls = (last) => `{B5F4E3D2-9A1C-4F8E-B7D6-3A2E1F5C9D${last}}`;

function journal(machineRoot) {
  const file = join(machineRoot, 'shell', 'journal.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

describe('the Explorer plug-in and the program', () => {
  const h = new Harness(binary);
  let s;
  let hostC;
  let library;

  // Runs the Explorer stand-in with the plug-in; resolves to its output.
  const explorer = (args) =>
    new Promise((resolve) => {
      const p = spawn(host, [library, ...args], { env: { ...h.env, ZQ_SHELL_LOG: '' }, stdio: ['ignore', 'pipe', 'pipe'] });
      let stdout = '';
      let stderr = '';
      p.stdout.on('data', (d) => (stdout += d));
      p.stderr.on('data', (d) => (stderr += d));
      p.once('exit', (code) => resolve({ code, stdout, stderr }));
    });
  const win = (...parts) => 'C:\\' + parts.join('\\');
  const hostPath = (...parts) => join(hostC, ...parts);
  // The program's own icon store: the only place the menu configuration may name icons from.
  let store = [];

  before(async () => {
    await h.setUp();
    s = await h.start();
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    const machine = JSON.parse(readFileSync(join(h.machine, 'machine.json'), 'utf8'));
    hostC = machine.drives.find((d) => d.letter === 'C').host_root;
    // The installation: the plug-in and the notifier in "resources", the program above it.
    installProgram(bin, h.env);
    library = hostPath('Program Files', 'Brindlecove', 'resources', 'libdunmere.so');
    mkdirSync(hostPath('Icons'), { recursive: true });
    writeFileSync(hostPath('Icons', 'cat.ico'), 'ICO');
    writeFileSync(hostPath('Icons', 'dog.ico'), 'ICO');
    store = ['Users', machine.user_name, 'AppData', 'Local', 'com.brindlecove.app', 'icon_cache'];
    mkdirSync(hostPath(...store), { recursive: true });
    for (const f of ['cat.ico', 'dog.ico']) writeFileSync(hostPath(...store, f), 'ICO');
    for (const f of ['A', 'B']) mkdirSync(hostPath('Work', f), { recursive: true });
    // The page writes its own menu configuration once it has drawn; let that settle first, so
    // the configuration the tests write is the one the plug-in reads.
    const written = hostPath(...store.slice(0, -1), 'shell_menu_config.json');
    let last = -1;
    for (let i = 0; i < 300; i++) {
      const now = existsSync(written) ? statSync(written).mtimeMs : -1;
      if (now !== -1 && now === last) break;
      last = now;
      await sleep(500);
    }
  });
  after(async () => {
    await h.tearDown();
  });

  it('shows the categories and icons the program stored', async () => {
    const config = JSON.stringify({
      free: [{ name: '猫 拷贝 (1)', path: win(...store, 'cat.ico') }],
      vip: [],
      custom: [],
      categories: [{ name: '工作', icons: [{ name: '狗', path: win(...store, 'dog.ico') }] }],
    });
    const written = await invokeInPage(s, 'write_shell_menu_config', { config });
    assert.equal(written.ok, true, JSON.stringify(written));

    const r = await explorer(['menu', win('Work', 'A')]);
    assert.equal(r.code, 0, r.stderr);
    const menu = Object.fromEntries(JSON.parse(r.stdout).map((e) => [e.clsid, e]));
    const free = menu[cls('49')];
    assert.equal(free.title, '免费图标');
    assert.equal(free.state, 0);
    assert.equal(free.icon, win(...store, 'cat.ico') + ',0');
    assert.deepEqual(free.children.map((c) => c.title), ['猫', null, '恢复默认图标', '更多图标……']);
    assert.equal(free.children[0].tooltip, '替换为猫');
    const work = menu[cls('4C')];
    assert.equal(work.title, '工作');
    assert.equal(work.state, 0);
    assert.equal(work.icon, win(...store, 'dog.ico') + ',0');
    assert.equal(menu[cls('4A')].state, 2, 'the limited category without icons is hidden');
    assert.equal(menu[cls('4D')].state, 2);
    assert.equal(menu[cls('48')].state, 2, 'the root is always hidden');
    assert.equal(menu[cls('57')].icon, win('Program Files', 'Brindlecove', 'Brindlecove.exe') + ',0');
  });

  it('applies an icon to two folders and restores one', async () => {
    const [a, b] = [win('Work', 'A'), win('Work', 'B')];
    const applied = await explorer(['invoke', cls('49'), '--sub', '猫', a, b]);
    assert.equal(applied.code, 0, applied.stderr);
    assert.equal(applied.stdout.trim(), '0x00000000');
    // Each folder names its own stored copy of the icon in the program's applied-icon store, which
    // the program's clean-up of the icon cache leaves alone.
    const appliedStore = store.slice(0, -1).concat('applied_icons');
    const named = {};
    for (const f of ['A', 'B']) {
      const ini = readFileSync(hostPath('Work', f, 'desktop.ini'));
      const m = /^\[\.ShellClassInfo\]\r\nIconResource=(.+),0\r\n$/.exec(ini.subarray(2).toString('utf16le'));
      assert.ok(ini[0] === 0xff && ini[1] === 0xfe && m, ini.toString('hex'));
      named[f] = m[1];
      assert.ok(m[1].startsWith(win(...appliedStore) + '\\'), m[1]);
      assert.match(m[1].slice(win(...appliedStore).length + 1), /^[0-9a-f]{16}_[0-9a-f]{16}\.ico$/);
      assert.deepEqual(readFileSync(hostPath(...m[1].slice(3).split('\\'))), readFileSync(hostPath(...store, 'cat.ico')));
    }
    assert.notEqual(named.A, named.B, 'one copy per folder');
    const starts = journal(h.machine).filter((r) => r.call === 'ShellExecute' && r.file.endsWith('qov-notify.exe'));
    assert.equal(starts.length, 1);
    assert.equal(starts[0].parameters, `"${a}" "${b}"`);
    assert.equal(starts[0].action, 'start', 'the built notifier ran');

    const restored = await explorer(['invoke', cls('56'), a]);
    assert.equal(restored.code, 0, restored.stderr);
    assert.equal(existsSync(hostPath('Work', 'A', 'desktop.ini')), false);
    assert.ok(readFileSync(hostPath('Work', 'B', 'desktop.ini')).subarray(2).toString('utf16le').includes(named.B));
  });

  it('hands "more icons" and "lock into the vault" over to the running program', async () => {
    // The vault window hears of a vault request (and takes it itself); the main window of a
    // folder to re-icon.
    const listenIn = (event, store) => `const done = arguments[0];
      window.${store} = [];
      const id = window.__BC_IPC__.transformCallback((e) => window.${store}.push(e.payload ?? true));
      window.__BC_IPC__.invoke('plugin:event|listen', { event: '${event}', handler: id }).then(done, done);`;
    const handles = await s.handlesByLabel();
    await s.cmd('POST', '/window', { handle: handles.vault });
    await s.executeAsync(listenIn('vault-request', '__vault'));
    await s.cmd('POST', '/window', { handle: handles.main });
    await s.executeAsync(listenIn('replace-folder-icon', '__replace'));

    const b = win('Work', 'B');
    const more = await explorer(['invoke', cls('57'), b, win('Work', 'A')]);
    assert.equal(more.code, 0, more.stderr);
    const got = await s.waitFor('return window.__replace.length ? window.__replace : null');
    assert.deepEqual(got, [b], 'only the first selected folder');

    const a = win('Work', 'A');
    const vault = await explorer(['invoke', cls('58'), a]);
    assert.equal(vault.code, 0, vault.stderr);
    await s.cmd('POST', '/window', { handle: handles.vault });
    const heard = await s.waitFor('return window.__vault.length ? window.__vault : null');
    assert.equal(heard.length, 1);
    await s.cmd('POST', '/window', { handle: handles.main });

    const commands = journal(h.machine).filter((r) => r.call === 'create_process' && /Brindlecove\.exe/.test(r.program));
    const exe = win('Program Files', 'Brindlecove', 'Brindlecove.exe');
    assert.deepEqual(commands.map((r) => r.command_line), [
      `"${exe}" --replace "${b}"`,
      `"${exe}" --vault-encrypt "${a}"`,
    ]);
  });
});
