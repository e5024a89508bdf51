// Applying an icon to a folder and restoring it through the page bridge of the real program.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { icoOfPng } from '../../tools/service/png.mjs';
import { Harness, invokeInPage, sleep } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');

// The Shell journal of the stand-in machine: one JSON record per line.
function journal(machineRoot) {
  const file = join(machineRoot, 'shell', 'journal.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// A real one-picture icon: a 1 x 1 PNG behind the icon directory.
function icoBytes() {
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
  return icoOfPng(png, 1);
}

async function waitForJournal(machineRoot, pred, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const found = journal(machineRoot).filter(pred);
    if (found.length) return found;
    if (Date.now() > end) return [];
    await sleep(50);
  }
}

describe('folder icons through the page bridge', () => {
  const h = new Harness(binary);
  let s;
  let hostC;
  let user;

  before(async () => {
    await h.setUp();
    s = await h.start();
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    const machine = JSON.parse(readFileSync(join(h.machine, 'machine.json'), 'utf8'));
    hostC = machine.drives.find((d) => d.letter === 'C').host_root;
    user = machine.user_name;
  });
  after(async () => {
    await h.tearDown();
  });

  it('applies an icon to a folder and restores it again', async () => {
    const hostFolder = join(hostC, 'Users', user, 'Pictures', 'Holiday 假期');
    mkdirSync(hostFolder, { recursive: true });
    const folder = `C:\\Users\\${user}\\Pictures\\Holiday 假期`;
    // The page's own road: the icon is saved into the program's icon cache first.
    const saved = await invokeInPage(s, 'save_temp_icon', { data: icoBytes().toString('base64'), filename: 'icon_g-1.ico' });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    const icon = saved.value;

    const applied = await invokeInPage(s, 'replace_folder_icon', { folderPath: folder, iconPath: icon, iconId: 'g-1' });
    assert.equal(applied.ok, true, JSON.stringify(applied));
    assert.equal(applied.value.success, true);
    assert.equal(applied.value.message, '图标替换成功');
    assert.equal(applied.value.folderPath, folder);
    const store = `C:\\Users\\${user}\\AppData\\Local\\com.brindlecove.app\\applied_icons\\`;
    assert.ok(applied.value.iconPath.startsWith(store), applied.value.iconPath);
    assert.match(applied.value.iconPath.slice(store.length), /^[0-9a-f]{16}_[0-9a-f]{16}\.ico$/);

    // desktop.ini: UTF-16LE with its mark, the section and the quoted stored copy at index 0.
    const ini = readFileSync(join(hostFolder, 'desktop.ini'));
    const text = `[.ShellClassInfo]\r\nIconResource="${applied.value.iconPath}",0\r\n`;
    assert.deepEqual(ini, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]));
    const hostCopy = join(hostC, 'Users', user, 'AppData', 'Local', 'com.brindlecove.app', 'applied_icons',
      applied.value.iconPath.slice(store.length));
    assert.deepEqual(readFileSync(hostCopy), icoBytes());

    const info = await invokeInPage(s, 'get_folder_info', { folderPath: folder });
    assert.deepEqual(info, {
      ok: true,
      value: { path: folder, name: 'Holiday 假期', hasCustomIcon: true, currentIconPath: applied.value.iconPath },
    });

    // Explorer was told by the refresh worker, which the command did not wait for.
    const renames = await waitForJournal(h.machine, (r) => r.call === 'SHChangeNotify' && r.event === 0x20000);
    assert.equal(renames[0].path1, folder);
    assert.equal(renames[0].path2, `${folder}__qov_tmp`);

    const restored = await invokeInPage(s, 'restore_folder_icon', { folderPath: folder });
    assert.deepEqual(restored, { ok: true, value: { success: true, message: '已恢复默认图标', folderPath: folder, iconPath: '' } });
    assert.equal(existsSync(join(hostFolder, 'desktop.ini')), false);
    assert.equal(existsSync(hostCopy), false);
    const after = await invokeInPage(s, 'get_folder_info', { folderPath: folder });
    assert.equal(after.value.hasCustomIcon, false);
    assert.equal(after.value.currentIconPath, null);
  });

  it('stores no file the page could not read itself, and nothing that is not an icon', async () => {
    const profile = join(hostC, 'Users', user);
    const hostFolder = join(profile, 'Pictures', 'Work');
    mkdirSync(hostFolder, { recursive: true });
    mkdirSync(join(profile, '.ssh'), { recursive: true });
    writeFileSync(join(profile, '.ssh', 'id_rsa'), '-----BEGIN OPENSSH PRIVATE KEY-----\n');
    writeFileSync(join(profile, 'Downloads', 'real.ico'), icoBytes());
    const text = await invokeInPage(s, 'save_temp_icon', { data: Buffer.from('not really an icon').toString('base64'), filename: 'icon_t.ico' });
    assert.equal(text.ok, true, JSON.stringify(text));
    const folder = `C:\\Users\\${user}\\Pictures\\Work`;
    const outside = '图标文件不在允许使用的范围内: ';
    const cases = [
      [`C:\\Users\\${user}\\.ssh\\id_rsa`, outside],
      [`C:\\Users\\${user}\\Downloads\\real.ico`, outside],
      [text.value, '图标文件不是有效的 ICO 图标: '],
      // A share or a pipe is refused by the command's reader, before the icon is looked at.
      ['\\\\attacker\\s\\x.ico', '不能使用网络路径或设备路径: '],
      ['\\\\.\\pipe\\x', '不能使用网络路径或设备路径: '],
    ];
    const store = join(profile, 'AppData', 'Local', 'com.brindlecove.app', 'applied_icons');
    const before = existsSync(store) ? readdirSync(store).sort() : [];
    for (const [iconPath, refusal] of cases) {
      const one = await invokeInPage(s, 'replace_folder_icon', { folderPath: folder, iconPath, iconId: 'x' });
      assert.equal(one.ok, false, iconPath);
      assert.ok(one.value.startsWith(refusal), `${iconPath}: ${one.value}`);
      const many = await invokeInPage(s, 'batch_replace_icons', { folderPaths: [folder], iconPath, iconId: 'x' });
      assert.equal(many.ok, false, iconPath);
      assert.ok(many.value.startsWith(refusal), `${iconPath}: ${many.value}`);
    }
    assert.deepEqual(existsSync(store) ? readdirSync(store).sort() : [], before, 'nothing stored');
    assert.equal(existsSync(join(hostFolder, 'desktop.ini')), false);
  });

  it('refuses a system folder with the check text', async () => {
    const r = await invokeInPage(s, 'replace_folder_icon', {
      folderPath: 'C:\\Windows', iconPath: 'C:\\Windows\\x.ico', iconId: 'x' });
    assert.deepEqual(r, { ok: false, value: '不允许操作系统目录' });
  });
});
