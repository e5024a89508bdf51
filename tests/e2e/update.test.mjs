// Updates end to end: the program's updater against the stand-in web service, which signs with a key
// made for this run; the installer start and the restart are recorded by the stand-in machine.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startStandIn } from '../../tools/service/index.mjs';
import { makeUpdateKey } from '../../tools/service/update_signing.mjs';
import { pageOf, journal, service, shotsDir, startMain } from './settings_helpers.mjs';
import { Harness, drawnContrast, focusedWindowScreenshot, invokeInPage, sleep } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = shotsDir();

describe('update check and installation', () => {
  // The stand-in signs its releases with its own update key; `other` plays a key of another maker.
  let ours;
  const other = makeUpdateKey(0x77);
  const pkgName = 'Brindlecove_1.2.0_x64-setup.exe';
  const pkg = Buffer.concat([Buffer.from('MZ'), randomBytes(300 * 1024)]);
  const signFor = (key, data, version, file = pkgName) => key.sign(data, { version, file });
  let svc;
  let h;
  let s;
  let p;

  const setManifest = async (version, signature, url) =>
    service(svc, 'POST', '/__control/settings', {
      manifest: { version, notes: '修复若干问题\n新增更新校验', pub_date: '2026-12-10T08:00:00Z', platforms: { 'windows-x86_64': { url, signature } } },
    });
  const pkgUrl = () => `${svc.origin}/updates/packages/${pkgName}`;
  // Opens the dialog from the settings window, or checks again when it is open; waits for the
  // answer of this check.
  const openDialog = async () => {
    let before = await s.execute(`return Number(document.querySelector('[data-dialog="update"]')?.dataset.checks ?? 0)`);
    if (!(await p.has('[data-dialog="update"]'))) {
      await p.click('.sidebar-icon-btn[title="设置"]');
      await p.click('[data-open-update="true"]');
    } else if (await p.has('[data-action="recheck"]')) {
      await p.click('[data-action="recheck"]');
    } else {
      await p.click('[data-action="later"]');
      await p.waitGone('[data-dialog="update"]');
      // a dialog opened again counts its checks from zero
      before = 0;
      await p.click('[data-open-update="true"]');
    }
    await s.waitFor(`const d = document.querySelector('[data-dialog="update"]');
      return !!d && Number(d.dataset.checks) > ${before} && d.dataset.state !== 'checking'`, 60000);
  };
  const closeAll = async () => {
    await s.execute(`document.querySelector('[data-action="close-update"], [data-action="later"]')?.click()`);
    await p.waitGone('[data-dialog="update"]');
  };
  const installs = () => journal(h.machine).filter((r) => r.call === 'create_process' && r.emulated);
  const restarts = () => journal(h.machine).filter((r) => r.call === 'restart');

  before(async () => {
    // A release published without a package offers this build's installer.
    svc = await startStandIn({ installerBuild: dirname(binary) });
    ours = svc.updateKey;
    await service(svc, 'POST', '/__control/settings', { packages: { [pkgName]: pkg.toString('base64') } });
    h = new Harness(binary, {
      BRINDLECOVE_SERVICE_ORIGIN: svc.origin,
      BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath,
      BRINDLECOVE_UPDATER_TEST_PUBKEY: ours.pub,
    });
    await h.setUp();
    s = await startMain(h);
    p = pageOf(s, shots);
    await p.signIn('demo', 'demo1234');
    // The page checks for updates by itself a few seconds after it loads, and opens the dialog
    // when that check finds a newer version. The cases begin once that check has asked (the
    // manifest still names the running version), so its dialog never opens in the middle of one.
    const loaded = await s.execute('return performance.timeOrigin');
    const startCheck = async () =>
      (await service(svc, 'GET', '/__control/requests')).json.requests.some((q) => q.path === '/updates/latest.json' && q.at >= loaded);
    for (const end = Date.now() + 60000; !(await startCheck()) && Date.now() < end; ) await sleep(100);
  });
  after(async () => {
    await h?.tearDown();
    await svc?.close();
  });

  it('says the program is up to date when the manifest names the running version', async () => {
    await setManifest('1.1.80', signFor(ours, pkg, '1.1.80'), pkgUrl());
    await openDialog();
    assert.equal(await p.text('[data-update-title]'), '已是最新版本');
    await p.waitText('[data-dialog="update"]', '当前已是最新版本，无需更新');
    const r = await invokeInPage(s, 'plugin:updater|check', {});
    assert.deepEqual(r, { ok: true, value: null });
    await p.screenshot('update_latest.png');
    await closeAll();
  });

  it('downloads a newer signed version with progress in order, checks it and hands it to the installer', async () => {
    // Published as the maker does: the stand-in signs the package for its version and file name.
    await service(svc, 'POST', '/__control/settings', {
      release: { version: '1.2.0', file: pkgName, package: pkg.toString('base64'), notes: '修复若干问题\n新增更新校验', pub_date: '2026-12-10T08:00:00Z' },
    });
    // The progress channel as the native side sends it: every message in index order.
    const raw = await s.executeAsync(`const done = arguments[arguments.length - 1];
      const ipc = window.__BC_IPC__; const seen = [];
      ipc.invoke('plugin:updater|check', {}).then((u) => {
        const id = ipc.transformCallback((m) => seen.push(m));
        return ipc.invoke('plugin:updater|download', { rid: u.rid, onEvent: '__CHANNEL__:' + id })
          .then(() => setTimeout(() => done({ ok: true, u, seen }), 300));
      }).catch((e) => done({ ok: false, e: String(e) }));`);
    assert.equal(raw.ok, true, JSON.stringify(raw));
    assert.equal(raw.u.version, '1.2.0');
    assert.equal(raw.u.currentVersion, '1.1.80');
    assert.deepEqual(raw.seen.map((m) => m.index), raw.seen.map((_, i) => i));
    const events = raw.seen.filter((m) => !m.end).map((m) => m.message.event);
    assert.equal(events[0], 'Started');
    assert.equal(events.at(-1), 'Finished');
    assert.ok(events.slice(1, -1).every((e) => e === 'Progress') && events.length > 2, events.join(','));
    assert.equal(raw.seen[0].message.data.contentLength, pkg.length);
    assert.equal(raw.seen.filter((m) => m.message?.event === 'Progress').reduce((n, m) => n + m.message.data.chunkLength, 0), pkg.length);
    assert.equal(raw.seen.at(-1).end, true);
    assert.equal(installs().length, 0, 'a download alone installs nothing');

    await openDialog();
    assert.equal(await p.text('[data-update-title]'), '发现新版本');
    assert.equal(await p.text('[data-new-version]'), 'v1.2.0');
    await p.waitText('[data-dialog="update"]', '新增更新校验');
    await p.screenshot('update_available.png');
    // The dialog is the theme's glass card, and the versions read on their box in either theme.
    for (const theme of ['liquid-night', 'liquid-white']) {
      await s.execute(`document.querySelector('[data-theme-id="${theme}"]').click()`);
      await s.waitFor(`return document.documentElement.getAttribute('data-theme') === '${theme}'`);
      await sleep(600); // the theme's colours fade in
      const shot = join(shots, `update_available-${theme}.png`);
      await focusedWindowScreenshot(s, shot);
      const card = await s.execute(`const c = getComputedStyle(document.querySelector('.upd-card'));
        return { ground: c.backgroundColor, blur: c.backdropFilter || c.webkitBackdropFilter }`);
      assert.match(card.ground, /^rgba\(.*, 0?\.\d+\)$/, `${theme}: ${card.ground}`);
      assert.match(card.blur, /blur/);
      // Between a row's label and its version, where no text is.
      const read = await drawnContrast(s, shot, '.upd-row', (w, h) => [[w * 0.5, h * 0.5]]);
      assert.ok(read.ratio >= 4.5, `${theme}: text ${read.text} on ${read.ground}: ${read.ratio.toFixed(2)}:1`);
    }
    await p.click('[data-action="update-now"]');
    await sleep(500);
    const deadline = Date.now() + 60000;
    while (restarts().length === 0 && Date.now() < deadline) await sleep(200);
    assert.equal(restarts().length, 1, 'the restart was asked');
    const started = installs();
    assert.equal(started.length, 1);
    assert.match(started[0].program, new RegExp(`Brindlecove-update-1\\.2\\.0\\\\${pkgName.replace(/\./g, '\\.')}$`));
    assert.deepEqual(started[0].args, ['/UPDATE']);
    // The installer comes before the restart.
    assert.ok(started[0].seq < restarts()[0].seq);
    await p.waitFor('[data-action="later"]', 30000);
    assert.equal(await p.has('[data-install-error]'), false);
    await closeAll();
  });

  it('refuses a package whose signature does not match it, and installs nothing', async () => {
    const forged = Buffer.from(pkg);
    forged[100] ^= 0xff;
    await setManifest('1.2.0', signFor(ours, forged, '1.2.0'), pkgUrl());
    const before = installs().length;
    await openDialog();
    assert.equal(await p.text('[data-update-title]'), '发现新版本');
    await p.click('[data-action="update-now"]');
    await p.waitText('[data-install-error]', '更新失败：更新包签名校验失败，文件可能已被篡改，已拒绝安装', 60000);
    await p.screenshot('update_bad_signature.png');
    assert.equal(installs().length, before);
    await closeAll();
  });

  it('refuses an older signed package announced under a new version, and installs nothing', async () => {
    // Whoever serves the manifest names 1.2.0 but hands out the genuine, older 1.1.9 package with
    // its own signature: the signature holds, the version it names does not.
    const oldName = 'Brindlecove_1.1.9_x64-setup.exe';
    const old = Buffer.concat([Buffer.from('MZ old'), randomBytes(1024)]);
    await service(svc, 'POST', '/__control/settings', { packages: { [oldName]: old.toString('base64') } });
    await setManifest('1.2.0', signFor(ours, old, '1.1.9', oldName), `${svc.origin}/updates/packages/${oldName}`);
    const before = installs().length;
    await openDialog();
    assert.equal(await p.text('[data-update-title]'), '发现新版本');
    await p.click('[data-action="update-now"]');
    await p.waitText('[data-install-error]', '更新失败：更新包签名中的版本（1.1.9）与更新清单的版本（1.2.0）不一致，已拒绝安装', 60000);
    await p.screenshot('update_rollback.png');
    assert.equal(installs().length, before);
    await closeAll();
  });

  it('refuses a version signed with another key and offers the full installer from the service only', async () => {
    await setManifest('1.2.0', signFor(other, pkg, '1.2.0'), pkgUrl());
    const r = await invokeInPage(s, 'plugin:updater|check', {});
    assert.equal(r.ok, false);
    assert.equal(r.value, `更新包由另一把密钥签名（密钥 ID ${other.hexId}，本程序的密钥 ID ${ours.hexId}），已拒绝安装`);
    await openDialog();
    assert.equal(await p.text('[data-update-title]'), '需要手动升级');
    await p.waitText('[data-action="download-installer"]', '下载最新版 v1.2.0');
    await p.screenshot('update_manual.png');
    const opens = () => journal(h.machine).filter((x) => x.call === 'ShellExecute').map((x) => x.file);
    await p.click('[data-action="download-installer"]');
    await sleep(300);
    for (let i = 0; i < 100 && !opens().includes(pkgUrl()); i++) await sleep(100);
    assert.ok(opens().includes(pkgUrl()), opens().join(' '));
    // An installer address on another host gives the download page of the service.
    await setManifest('1.2.0', signFor(other, pkg, '1.2.0'), 'https://downloads.example.net/setup.exe');
    await openDialog();
    await p.click('[data-action="download-installer"]');
    for (let i = 0; i < 100 && !opens().includes(`${svc.origin}/download.html`); i++) await sleep(100);
    assert.ok(opens().includes(`${svc.origin}/download.html`), opens().join(' '));
    await closeAll();
  });

  it('installs the offered version on the stand-in machine: the program comes back as it and offers nothing more', async () => {
    // Published as the maker does, with the installer of this build for 1.2.0.
    await service(svc, 'POST', '/__control/settings', { release: { version: '1.2.0', notes: '修复若干问题' } });
    const restarted = restarts().length;
    await openDialog();
    assert.equal(await p.text('[data-update-title]'), '发现新版本');
    await p.click('[data-action="update-now"]');
    for (const end = Date.now() + 120000; restarts().length === restarted && Date.now() < end; ) await sleep(200);
    assert.equal(restarts().length, restarted + 1, 'the restart was asked');
    assert.equal(installs().at(-1).installs, '1.2.0');
    assert.equal(installs().at(-1).installed, true);
    assert.equal(await p.has('[data-install-error]'), false);
    // The restart (which a WebDriver session only records) starts the installed program.
    const machine = JSON.parse(readFileSync(join(h.machine, 'machine.json'), 'utf8'));
    const hostC = machine.drives.find((d) => d.letter === 'C').host_root;
    const installed = join(hostC, 'Program Files', 'Brindlecove', 'Brindlecove.exe');
    await s.close();
    const built = h.binary;
    h.binary = installed;
    try {
      s = await startMain(h);
      p = pageOf(s, shots);
      await p.waitFor('[data-sidebar]', 60000);
      assert.deepEqual(await invokeInPage(s, 'plugin:app|version', {}), { ok: true, value: '1.2.0' });
      assert.deepEqual(await invokeInPage(s, 'plugin:updater|check', {}), { ok: true, value: null });
      await openDialog();
      assert.equal(await p.text('[data-update-title]'), '已是最新版本');
      await p.screenshot('update_installed.png');
      await closeAll();
      // The settings' 关于 says the version installed.
      await p.waitText('[data-app-version]', '版本 v1.2.0');
      await p.screenshot('update_installed_about.png');
    } finally {
      h.binary = built;
    }
  });

  it('keeps a skipped version after a restart: the automatic check stays quiet for it', async () => {
    await setManifest('1.2.0', signFor(ours, pkg, '1.2.0'), pkgUrl());
    await s.close();
    s = await startMain(h);
    p = pageOf(s, shots);
    await p.waitFor('[data-sidebar]', 60000);
    // 3 s after the start the automatic check opens the dialog
    await s.waitFor(`return document.querySelector('[data-dialog="update"]')?.dataset.state === 'available'`, 60000);
    await p.click('[data-action="skip-version"]');
    await p.waitGone('[data-dialog="update"]');
    await s.close();
    s = await startMain(h);
    p = pageOf(s, shots);
    await p.waitFor('[data-sidebar]', 60000);
    const asked = async () => (await service(svc, 'GET', '/__control/requests')).json.requests.filter((q) => q.path === '/updates/latest.json').length;
    const n = await asked();
    for (let i = 0; i < 300 && (await asked()) === n; i++) await sleep(100);
    await sleep(1500);
    assert.equal(await p.has('[data-dialog="update"]'), false, 'the skipped version opens no dialog');
    // the dialog asked for from the settings still shows it
    await openDialog();
    assert.equal(await p.text('[data-update-title]'), '发现新版本');
    await closeAll();
  });
});
