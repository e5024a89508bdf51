// The IPC bridge answers the program's own page and nothing else: frames inside that page (a
// sandboxed srcdoc or about:blank frame, origin "null") reach no native command.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Harness, invokeInPage, sleep } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = process.env.BC_E2E_SHOTS ?? join(process.cwd(), 'e2e-screenshots');

// Every way a frame's script could reach the native side, each tried once.
const ATTEMPTS = `
  const out = { origin: String(self.origin), tried: [] };
  const call = (cmd, args, id) => JSON.stringify({ cmd, args, id });
  const calls = [
    call('vault_settings_set', { hideLock: true }, 900001),
    call('plugin:event|emit', { event: 'bridge-probe', payload: 'from a frame' }, 900002),
  ];
  const handlers = self.webkit && self.webkit.messageHandlers;
  out.handler = !!(handlers && handlers.bc_ipc);
  for (const c of calls) {
    try { handlers.bc_ipc.postMessage(c); out.tried.push('handler'); } catch (e) { out.tried.push('handler: ' + e); }
    try { document.dispatchEvent(new CustomEvent('brindlecove-ipc-call', { detail: c })); out.tried.push('own document'); } catch (e) { out.tried.push('own document: ' + e); }
    try { parent.document.dispatchEvent(new CustomEvent('brindlecove-ipc-call', { detail: c })); out.tried.push('parent document'); } catch (e) { out.tried.push('parent document: ' + e.name); }
    try { parent.__BC_IPC__.invoke(JSON.parse(c).cmd, JSON.parse(c).args); out.tried.push('parent bridge'); } catch (e) { out.tried.push('parent bridge: ' + e.name); }
    try { top.webkit.messageHandlers.bc_ipc.postMessage(c); out.tried.push('top handler'); } catch (e) { out.tried.push('top handler: ' + e.name); }
  }
  return out;`;

describe('IPC bridge and nested frames', () => {
  const h = new Harness(binary);
  let s;

  before(async () => {
    await h.setUp();
    s = await h.start();
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    // The page listens for the probe event, as a view of the program would.
    await s.executeAsync(`const done = arguments[0];
      window.__probes = [];
      const id = window.__BC_IPC__.transformCallback((e) => window.__probes.push(e.payload));
      window.__BC_IPC__.invoke('plugin:event|listen', { event: 'bridge-probe', target: { kind: 'Any' }, handler: id })
        .then(() => done(true), (e) => done(String(e)));`);
  });
  after(async () => {
    await h.tearDown();
  });

  for (const [name, attrs] of [
    ['sandboxed srcdoc frame', { sandbox: 'allow-scripts', srcdoc: '<p>frame</p>' }],
    ['sandboxed about:blank frame', { sandbox: 'allow-scripts', src: 'about:blank' }],
  ]) {
    it(`refuses every call from a ${name}`, async () => {
      const before = await invokeInPage(s, 'vault_settings_get', {});
      assert.equal(before.ok, true, JSON.stringify(before));
      assert.equal(before.value.hideLock, false);

      const frame = await s.executeAsync(`const done = arguments[1];
        const f = document.createElement('iframe');
        for (const [k, v] of Object.entries(arguments[0])) f.setAttribute(k, v);
        f.id = 'probe-frame';
        let settled = false;
        const finish = () => { if (!settled) { settled = true; done(f); } };
        f.addEventListener('load', finish, { once: true });
        setTimeout(finish, 2000);
        document.body.appendChild(f);`, attrs);
      await s.cmd('POST', '/frame', { id: frame });
      const got = await s.execute(ATTEMPTS);
      await s.cmd('POST', '/frame', { id: null });
      assert.equal(got.origin, 'null', JSON.stringify(got));
      assert.equal(got.handler, false, JSON.stringify(got));
      // The frame's own tries lead nowhere, and the parent's document and bridge are out of reach.
      assert.ok(got.tried.includes('parent document: SecurityError'), JSON.stringify(got));
      assert.ok(got.tried.includes('parent bridge: SecurityError'), JSON.stringify(got));

      await sleep(500);
      const after = await invokeInPage(s, 'vault_settings_get', {});
      assert.equal(after.value.hideLock, false, 'a frame changed the vault settings');
      assert.deepEqual(await s.execute('return window.__probes'), [], 'a frame sent an event');
      await s.execute("document.getElementById('probe-frame').remove()");
    });
  }

  it('still answers the main frame', async () => {
    await s.screenshot(join(shots, 'bridge-main-frame.png'));
    const set = await invokeInPage(s, 'vault_settings_set', { hideLock: true });
    assert.equal(set.ok, true, JSON.stringify(set));
    assert.equal((await invokeInPage(s, 'vault_settings_get', {})).value.hideLock, true);
    assert.equal((await invokeInPage(s, 'plugin:event|emit', { event: 'bridge-probe', payload: 'from the page' })).ok, true);
    await s.waitFor('return window.__probes.length === 1');
    assert.deepEqual(await s.execute('return window.__probes'), ['from the page']);
  });

  it('answers through the direct reply, and refuses a call it cannot take instead of leaving it waiting', async () => {
    const seen = await s.executeAsync(`const done = arguments[0];
      (async () => {
        const seen = [];
        document.addEventListener('brindlecove-ipc-answer', (e) => seen.push(JSON.parse(e.detail)));
        const got = await window.__BC_IPC__.invoke('vault_settings_get', {});
        // A call the native side cannot take: its command is not a text.
        document.dispatchEvent(new CustomEvent('brindlecove-ipc-call',
          { detail: JSON.stringify({ cmd: 5, args: {}, id: 987654 }) }));
        for (let i = 0; i < 200 && !seen.some((a) => a[0] === 987654); i++)
          await new Promise((r) => setTimeout(r, 50));
        done({ got, seen });
      })().catch((e) => done({ error: String(e) }));`);
    assert.equal(seen.error, undefined, seen.error);
    assert.equal(typeof seen.got.hideLock, 'boolean');
    assert.ok(seen.seen.some((a) => a[1] === true && a[2].hideLock === seen.got.hideLock), JSON.stringify(seen.seen));
    assert.deepEqual(seen.seen.find((a) => a[0] === 987654), [987654, false, 'call refused']);
  });

  it('answers each call with its own answer, also a call made while another is being handed over', async () => {
    const got = await s.executeAsync(`const done = arguments[0];
      (async () => {
        const ipc = window.__BC_IPC__;
        // A listener of the page that calls while the first call's event is still being handed over.
        let nested = null;
        const onCall = () => {
          document.removeEventListener('brindlecove-ipc-call', onCall);
          nested = ipc.invoke('plugin:event|emit', { event: 'bridge-probe', payload: 'nested' });
        };
        document.addEventListener('brindlecove-ipc-call', onCall);
        const outer = await ipc.invoke('plugin:app|version', {}).catch((e) => 'refused: ' + e);
        const inner = await nested.then(() => 'answered', (e) => 'refused: ' + e);
        // Calls in a row and at once, answers of different kinds: none takes another's answer.
        const row = [];
        for (const hide of [true, false, true]) {
          await ipc.invoke('vault_settings_set', { hideLock: hide });
          row.push((await ipc.invoke('vault_settings_get', {})).hideLock);
        }
        const mixed = await Promise.all([
          ipc.invoke('plugin:app|version', {}),
          ipc.invoke('no_such_command', {}).catch((e) => 'refused: ' + e),
          ipc.invoke('vault_settings_get', {}).then((v) => v.hideLock),
        ]);
        done({ outer, inner, row, mixed });
      })().catch((e) => done({ error: String(e) }));`);
    assert.equal(got.error, undefined, got.error);
    assert.match(got.outer, /^\d+\.\d+\.\d+$/);
    assert.equal(got.inner, 'answered');
    assert.deepEqual(got.row, [true, false, true]);
    assert.deepEqual(got.mixed, [got.outer, 'refused: Command no_such_command not found', true]);
    await s.waitFor("return window.__probes.includes('nested')");
  });

  it('decodes a call\'s bytes strictly: good bytes reach the command table, bad ones are refused with the decoder\'s text', async () => {
    const seen = await s.executeAsync(`const done = arguments[0];
      (async () => {
        const seen = [];
        document.addEventListener('brindlecove-ipc-answer', (e) => seen.push(JSON.parse(e.detail)));
        const send = (bytes, id) => document.dispatchEvent(new CustomEvent('brindlecove-ipc-call',
          { detail: JSON.stringify({ cmd: 'no_such_command', bytes, id }) }));
        send(btoa('abc'), 987655);
        send('!!!!', 987656);
        send('QQ=', 987657);
        const ids = [987655, 987656, 987657];
        for (let i = 0; i < 200 && !ids.every((id) => seen.some((a) => a[0] === id)); i++)
          await new Promise((r) => setTimeout(r, 50));
        done(ids.map((id) => seen.find((a) => a[0] === id) ?? null));
      })().catch((e) => done({ error: String(e) }));`);
    assert.deepEqual(seen, [
      [987655, false, 'Command no_such_command not found'],
      [987656, false, 'Invalid symbol 33, offset 0.'],
      [987657, false, 'Invalid padding'],
    ]);
  });
});
