// The stand-in web service over real HTTPS with its test certificate.
import assert from 'node:assert/strict';
import { createHash, createPublicKey, verify } from 'node:crypto';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { CONTROL_SECRET_HEADER, spawnStandIn, startStandIn } from './index.mjs';
import { STYLE_GROUPS } from './fixtures.mjs';

let svc;
const models = mkdtempSync(join(tmpdir(), 'bc-standin-models-'));
writeFileSync(join(models, 'model.onnx'), Buffer.from('model bytes'));

// One HTTPS call trusting only the run's certificate; resolves to {status, type, text, json}. A
// control call names the run's secret unless `secret` says otherwise (false: none).
function call(method, path, { token, body, headers = {}, raw, secret = svc.controlSecret } = {}) {
  return new Promise((resolve, reject) => {
    const url = new URL(path, svc.origin);
    const data = raw ?? (body === undefined ? undefined : Buffer.from(JSON.stringify(body)));
    const req = request(url, {
      method, ca: svc.ca,
      headers: {
        ...(data && !raw ? { 'content-type': 'application/json' } : {}),
        ...(token ? { authorization: `Bearer ${token}` } : {}),
        ...(path.startsWith('/__control/') && secret !== false ? { [CONTROL_SECRET_HEADER]: secret } : {}),
        ...headers,
      },
    }, (res) => {
      const parts = [];
      res.on('data', (c) => parts.push(c));
      res.on('end', () => {
        const buf = Buffer.concat(parts);
        const text = buf.toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, type: res.headers['content-type'] ?? '', headers: res.headers, text, json, buf });
      });
    });
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}
const control = (path, body = {}) => call('POST', `/__control/${path}`, { body });
const login = async (username, password) => (await call('POST', '/api/auth/login', { body: { username, password, device_id: 'dev_t' } })).json;

before(async () => {
  svc = await startStandIn({ modelsDir: models });
});
after(async () => {
  await svc.close();
});

describe('accounts and tokens', () => {
  it('registers, signs in, answers /api/me, and refuses a token after logout', async () => {
    const reg = await call('POST', '/api/auth/register', { body: { username: 'alice', password: 'abc123', email: 'alice@example.org', device_id: 'd1' } });
    assert.equal(reg.status, 200);
    assert.equal(reg.json.user.role, 'free');
    const { token } = await login('alice', 'abc123');
    assert.equal((await call('GET', '/api/me', { token })).json.user.username, 'alice');
    assert.equal((await call('POST', '/api/auth/logout', { token, body: { device_id: 'd1' } })).status, 200);
    const me = await call('GET', '/api/me', { token });
    assert.equal(me.status, 401);
    assert.match(me.json.message, /登录已过期/);
    // The registration's own token is still good: only the one that signed out ended.
    assert.equal((await call('GET', '/api/me', { token: reg.json.token })).status, 200);
  });

  for (const [name, body, status, text] of [
    ['wrong password', { username: 'demo', password: 'nope123' }, 401, '用户名或密码错误'],
    ['taken name', { username: 'demo', password: 'abc123', email: 'x@y.org' }, 409, '该用户名已被注册'],
    ['short password', { username: 'bob', password: 'a1', email: 'b@y.org' }, 400, '密码长度需6-20位'],
    ['bad email', { username: 'bob', password: 'abc123', email: 'b@y' }, 400, '邮箱格式不正确'],
  ]) {
    it(`refuses: ${name}`, async () => {
      const path = 'email' in body ? '/api/auth/register' : '/api/auth/login';
      const r = await call('POST', path, { body });
      assert.equal(r.status, status);
      assert.equal(r.json.message, text);
    });
  }

  it('admin endpoints answer 403 to a free user, 401 without a token, 200 to an admin', async () => {
    const free = (await login('demo', 'demo1234')).token;
    const admin = (await login('admin', 'admin123')).token;
    for (const [method, path] of [['GET', '/api/admin/stats'], ['GET', '/api/admin/users'], ['GET', '/api/admin/notices'],
      ['GET', '/api/admin/mail/overview'], ['GET', '/api/artworks/deleted'], ['POST', '/api/artworks/reorder']]) {
      assert.equal((await call(method, path)).status, 401, path);
      assert.equal((await call(method, path, { token: free, body: method === 'GET' ? undefined : {} })).status, 403, path);
    }
    const users = await call('GET', '/api/admin/users?page=1&limit=20&search=demo', { token: admin });
    assert.equal(users.json.total, 1);
    assert.equal(users.json.users[0].username, 'demo');
    assert.equal((await call('GET', '/api/admin/stats', { token: admin })).json.users.total >= 2, true);
  });

  it('banning ends the user\'s sessions and refuses sign-in', async () => {
    await call('POST', '/api/auth/register', { body: { username: 'carol', password: 'abc123', email: 'carol@example.org' } });
    const { token, user } = await login('carol', 'abc123');
    const admin = (await login('admin', 'admin123')).token;
    assert.equal((await call('PUT', `/api/admin/users/${user.id}/ban`, { token: admin })).status, 200);
    assert.equal((await call('GET', '/api/me', { token })).status, 401);
    assert.equal((await call('POST', '/api/auth/login', { body: { username: 'carol', password: 'abc123' } })).status, 403);
  });

  it('resets a password with the mailed code; the answer carries the code only when the setting asks', async () => {
    const sent = await call('POST', '/api/auth/send-reset-code', { body: { email: 'demo@brindlecove.example' } });
    assert.equal(sent.json.success, true);
    assert.equal('code' in sent.json, false);
    const mail = (await call('GET', '/__control/outbox')).json.mails.at(-1);
    assert.match(mail.code, /^\d{6}$/);
    const wrong = await call('POST', '/api/auth/reset-password', { body: { email: 'demo@brindlecove.example', code: '000000x', newPassword: 'newpw123' } });
    assert.equal(wrong.status, 400);
    const ok = await call('POST', '/api/auth/reset-password', { body: { email: 'demo@brindlecove.example', code: mail.code, newPassword: 'newpw123' } });
    assert.equal(ok.json.success, true);
    assert.ok((await login('demo', 'newpw123')).token);
    await control('settings', { revealResetCode: true });
    const shown = await call('POST', '/api/auth/send-reset-code', { body: { email: 'demo@brindlecove.example' } });
    assert.match(shown.json.code, /^\d{6}$/);
    await control('settings', { revealResetCode: false });
    const code = (await call('GET', '/__control/outbox')).json.mails.at(-1).code;
    await call('POST', '/api/auth/reset-password', { body: { email: 'demo@brindlecove.example', code, newPassword: 'demo1234' } });
  });

  it('changes the user name at most twice a year and stores an avatar as a file', async () => {
    await call('POST', '/api/auth/register', { body: { username: 'dave', password: 'abc123', email: 'dave@example.org' } });
    const { token } = await login('dave', 'abc123');
    assert.equal((await call('GET', '/api/auth/check-username?username=demo')).json.available, false);
    assert.equal((await call('PUT', '/api/me', { token, body: { username: 'demo' } })).status, 409);
    assert.equal((await call('PUT', '/api/me', { token, body: { username: 'dave2' } })).json.user.username, 'dave2');
    assert.equal((await call('PUT', '/api/me', { token, body: { username: 'dave3' } })).status, 200);
    assert.equal((await call('PUT', '/api/me', { token, body: { username: 'dave4' } })).status, 429);
    const avatar = 'data:image/jpeg;base64,' + Buffer.from('jpegbytes').toString('base64');
    const key = (await call('PUT', '/api/me', { token, body: { avatar } })).json.user.avatar;
    assert.match(key, /^[A-Za-z0-9._-]+\.jpg$/);
    const file = await call('GET', `/api/files/${key}`, { token });
    assert.equal(file.buf.toString(), 'jpegbytes');
  });
});

describe('content', () => {
  it('pages 450+ works with limit, offset and total, in several style groups', async () => {
    const seen = [];
    let total = Infinity;
    for (let offset = 0; seen.length < total; ) {
      const r = (await call('GET', `/api/artworks?limit=200&offset=${offset}`)).json;
      if (!r.artworks.length) break;
      seen.push(...r.artworks);
      total = r.total;
      offset += r.artworks.length;
    }
    assert.ok(seen.length >= 450);
    assert.equal(new Set(seen.map((w) => w.id)).size, seen.length);
    assert.deepEqual([...new Set(seen.map((w) => w.customStyleName))].sort(), [...STYLE_GROUPS].sort());
    assert.ok(seen.some((w) => w.iconShape === 'cursor') && seen.some((w) => w.iconShape === 'folder'));
    assert.ok(seen.some((w) => w.filePaths.length === 0) && seen.some((w) => w.filePaths.length === 1));
    const free = (await call('GET', `/api/artworks?customStyleName=${encodeURIComponent('免费图标')}&iconShape=folder&limit=5`)).json;
    assert.ok(free.total > 0 && free.artworks.every((w) => w.customStyleName === '免费图标' && w.iconShape === 'folder'));
    const png = await call('GET', `/api/files/${seen[0].filePaths[0]}`);
    assert.equal(png.type, 'image/png');
    assert.equal(png.buf.subarray(1, 4).toString(), 'PNG');
    assert.equal((await call('GET', seen[0].thumbPath)).type, 'image/png');
  });

  it('moves works through the recycle bin and reorders them (admin)', async () => {
    const admin = (await login('admin', 'admin123')).token;
    assert.equal((await call('DELETE', '/api/artworks/5', { token: admin })).status, 200);
    assert.equal((await call('GET', '/api/artworks/5')).status, 404);
    assert.deepEqual((await call('GET', '/api/artworks/deleted', { token: admin })).json.artworks.map((w) => w.id), ['5']);
    assert.equal((await call('PUT', '/api/artworks/5/restore', { token: admin })).status, 200);
    assert.equal((await call('GET', '/api/artworks/5')).json.artworks, undefined);
    await call('POST', '/api/artworks/reorder', { token: admin, body: { orders: [{ id: '3', group_order: 0 }] } });
    assert.equal((await call('GET', '/api/artworks?limit=1')).json.artworks[0].id, '3');
  });

  it('uploads multipart files and refuses a private file to others', async () => {
    const token = (await login('demo', 'demo1234')).token;
    const form = new FormData();
    form.append('file', new Blob([Buffer.from('pngdata')], { type: 'image/png' }), 'a.png');
    const req = new Request('http://x/', { method: 'POST', body: form });
    const raw = Buffer.from(await req.arrayBuffer());
    const up = await call('POST', '/api/files', { token, raw, headers: { 'content-type': req.headers.get('content-type') } });
    assert.equal(up.status, 200);
    assert.equal(up.json.size, 7);
    assert.equal((await call('GET', `/api/files/${up.json.key}`)).buf.toString(), 'pngdata');
    assert.equal((await call('GET', '/api/files/private-1.png', { token })).status, 403);
    assert.equal((await call('GET', '/api/files/..%2Fetc')).status, 400);
  });

  it('serves sticker bases and presets with their files, notices, feedback, logs and updates', async () => {
    const token = (await login('demo', 'demo1234')).token;
    const bases = (await call('GET', '/api/sticker-bases', { token })).json.items;
    assert.ok(bases.length >= 2);
    assert.equal((await call('GET', `/api/sticker-bases/file/${bases[0].fileKey}`)).type, 'image/png');
    const presets = (await call('GET', '/api/sticker-presets')).json.items;
    assert.equal((await call('GET', `/api/sticker-presets/file/${presets[0].fileKey}`)).type, 'image/png');
    const admin = (await login('admin', 'admin123')).token;
    await call('POST', '/api/admin/notices', { token: admin, body: { title: 'T', content: 'C', linkUrl: 'https://x.example', enabled: true } });
    await call('POST', '/api/admin/notices', { token: admin, body: { title: 'Off', content: 'C', enabled: false } });
    assert.deepEqual((await call('GET', '/api/notice')).json.notices.map((n) => n.title), ['T']);
    assert.match((await call('POST', '/api/feedback', { body: { message: 'hi' } })).json.feedbackNo, /^FB/);
    assert.equal((await call('POST', '/api/log', { body: { level: 'error' } })).status, 200);
    assert.equal((await call('GET', '/updates/latest.json')).json.version, '1.1.80');
    assert.equal((await call('GET', '/updates/models/model.onnx')).buf.toString(), 'model bytes');
    assert.equal((await call('GET', '/updates/models/..')).status, 404);
  });

  it('publishes a release signed for its version and file with the update key', async () => {
    const pkg = Buffer.from('MZ release bytes');
    const file = 'Brindlecove_1.2.0_x64-setup.exe';
    const set = (release) => call('POST', '/__control/settings', { body: { release } });
    assert.equal((await set({ version: '1.2.0', file, package: pkg.toString('base64'), notes: 'n' })).status, 200);
    const manifest = (await call('GET', '/updates/latest.json')).json;
    assert.equal(manifest.version, '1.2.0');
    const entry = manifest.platforms['windows-x86_64'];
    assert.equal(entry.url, `${svc.origin}/updates/packages/${file}`);
    assert.deepEqual((await call('GET', `/updates/packages/${file}`)).buf, pkg);
    // The signature file: the package's BLAKE2b-512 signed, then the signature and the trusted
    // comment, which names the file and the version, signed together.
    const [, sigLine, trusted, globalLine] = Buffer.from(entry.signature, 'base64').toString().split('\n');
    const comment = trusted.replace(/^trusted comment: /, '');
    assert.deepEqual(comment.split('\t').slice(1), [`file:${file}`, 'version:1.2.0']);
    const keyLine = Buffer.from(Buffer.from(svc.updateKey.pub, 'base64').toString().split('\n')[1], 'base64');
    const key = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: keyLine.subarray(10).toString('base64url') }, format: 'jwk' });
    const sig = Buffer.from(sigLine, 'base64');
    assert.equal(sig.subarray(0, 2).toString(), 'ED');
    assert.deepEqual(sig.subarray(2, 10), keyLine.subarray(2, 10));
    assert.ok(verify(null, createHash('blake2b512').update(pkg).digest(), key, sig.subarray(10)));
    assert.ok(verify(null, Buffer.concat([sig.subarray(10), Buffer.from(comment)]), key, Buffer.from(globalLine, 'base64')));
    assert.equal((await set({ version: '1.2.0', file: '../x.exe', package: '' })).status, 400);
    assert.equal((await set({ file, package: '' })).status, 400);
  });

  it('answers the page\'s preflight for its own origin', async () => {
    const r = await call('OPTIONS', '/api/me', { headers: { origin: 'brindlecove://localhost', 'access-control-request-headers': 'authorization' } });
    assert.equal(r.status, 204);
    assert.equal(r.headers['access-control-allow-origin'], 'brindlecove://localhost');
    assert.match(r.headers['access-control-allow-headers'], /Authorization/);
  });
});

describe('control calls', () => {
  // Any local account reaches the port: a call that does not name the run's secret changes
  // nothing and learns nothing.
  it('are refused without the run\'s secret, and change nothing', async () => {
    const manifest = (await call('GET', '/updates/latest.json')).json;
    const release = { version: '9.9.9', file: 'evil.exe', package: Buffer.from('MZ evil').toString('base64') };
    const calls = [
      ['POST', '/__control/settings', { release }],
      ['POST', '/__control/fault', { mode: 'server-error', path: '/api/notice' }],
      ['POST', '/__control/revoke', { username: 'demo' }],
      ['POST', '/__control/refuse', { ms: 5000 }],
      ['GET', '/__control/outbox'],
      ['GET', '/__control/state'],
      ['GET', '/__control/requests'],
    ];
    const wrong = [
      ['none', false],
      ['empty', ''],
      ['another run\'s', 'x'.repeat(svc.controlSecret.length)],
      ['one letter short', svc.controlSecret.slice(0, -1)],
    ];
    for (const [method, path, body] of calls)
      for (const [name, secret] of wrong) {
        const r = await call(method, path, { body, secret });
        assert.equal(r.status, 403, `${method} ${path}, ${name} secret`);
        assert.equal(r.json.mails ?? r.json.requests ?? r.json.tokens, undefined);
      }
    assert.deepEqual((await call('GET', '/updates/latest.json')).json, manifest);
    assert.equal((await call('GET', '/updates/packages/evil.exe')).status, 404);
    assert.equal((await call('GET', '/api/notice')).status, 200);
    // The same calls with it are taken.
    assert.equal((await call('GET', '/__control/requests')).status, 200);
    assert.equal((await control('clear')).status, 200);
  });

  it('of a spawned service take the secret it was given or made, and its state folder is private', async () => {
    const dir = join(mkdtempSync(join(tmpdir(), 'bc-standin-spawned-')), 'state');
    // A folder an earlier run left open to everyone is closed too.
    mkdirSync(join(dir, 'files'), { recursive: true, mode: 0o755 });
    chmodSync(dir, 0o755);
    const spawned = await spawnStandIn(['--state-dir', dir, '--cert-dir', join(dir, 'cert')], { BC_STANDIN_CONTROL_SECRET: 'given-secret-0123456789' });
    const made = await spawnStandIn([]);
    try {
      assert.equal(spawned.controlSecret, 'given-secret-0123456789');
      assert.ok(made.controlSecret.length >= 32 && made.controlSecret !== spawned.controlSecret);
      const use = async (server, secret) => {
        const shared = svc;
        svc = { origin: server.origin, ca: readFileSync(server.cert), controlSecret: server.controlSecret };
        try {
          return (await call('POST', '/__control/fault', { body: { mode: 'drop', path: '/nowhere' }, secret })).status;
        } finally {
          svc = shared;
        }
      };
      assert.equal(await use(spawned, false), 403);
      assert.equal(await use(spawned, made.controlSecret), 403);
      assert.equal(await use(spawned, undefined), 200);
      assert.equal(await use(made, undefined), 200);
      // Saved once it listens: every folder its owner's alone, every file too.
      const modes = [];
      const walk = (p) => {
        modes.push([p, statSync(p).mode & 0o777]);
        if (statSync(p).isDirectory()) for (const n of readdirSync(p)) walk(join(p, n));
      };
      walk(dir);
      assert.ok(modes.some(([p]) => p.endsWith('state.json')), modes.join(' '));
      for (const [p, mode] of modes)
        assert.equal(mode & 0o077, 0, `${p}: ${mode.toString(8)}`);
    } finally {
      await spawned.stop();
      await made.stop();
    }
  });
});

describe('fault modes', () => {
  it('500 with a non-JSON body, an {error} body, a dropped connection, then normal again', async () => {
    await control('fault', { mode: 'server-error', path: '/api/notice', times: 1 });
    const a = await call('GET', '/api/notice');
    assert.equal(a.status, 500);
    assert.equal(a.json, undefined);
    await control('fault', { mode: 'error-body', status: 400, message: '参数错误', path: '/api/notice', times: 1 });
    const b = await call('GET', '/api/notice');
    assert.deepEqual([b.status, b.json], [400, { error: '参数错误' }]);
    await control('fault', { mode: 'drop', path: '/api/notice', times: 1 });
    await assert.rejects(call('GET', '/api/notice'));
    assert.equal((await call('GET', '/api/notice')).status, 200);
  });

  it('answers late in slow mode', async () => {
    await control('fault', { mode: 'slow', delayMs: 300, path: '/api/notice', times: 1 });
    const t = Date.now();
    assert.equal((await call('GET', '/api/notice')).status, 200);
    assert.ok(Date.now() - t >= 280);
  });

  it('refuses connections for a while, then listens again on the same port', async () => {
    await control('refuse', { ms: 1500 });
    await new Promise((r) => setTimeout(r, 250));
    await assert.rejects(call('GET', '/api/notice'), /ECONNREFUSED/);
    await new Promise((r) => setTimeout(r, 1800));
    assert.equal((await call('GET', '/api/notice')).status, 200);
  });
});

describe('a state folder', () => {
  const dir = mkdtempSync(join(tmpdir(), 'bc-standin-state-'));
  let shared;
  before(() => {
    shared = svc;
  });
  after(async () => {
    await svc.close();
    svc = shared;
  });

  it('keeps accounts, sessions, files and works from one run to the next, on the same port', async () => {
    svc = await startStandIn({ stateDir: dir });
    const first = svc.origin;
    const reg = await call('POST', '/api/auth/register', { body: { username: 'carol', password: 'abc123', email: 'carol@example.org' } });
    assert.equal(reg.status, 200);
    const admin = (await login('admin', 'admin123')).token;
    const form = new FormData();
    form.append('file', new Blob([Buffer.from('picture bytes')], { type: 'image/png' }), 'p.png');
    const req = new Request('http://x/', { method: 'POST', body: form });
    const up = await call('POST', '/api/files', {
      token: admin, raw: Buffer.from(await req.arrayBuffer()), headers: { 'content-type': req.headers.get('content-type') },
    });
    assert.equal(up.status, 200, up.text);
    const made = await call('POST', '/api/artworks', { token: admin, body: { title: '新作品', filePaths: [up.json.key] } });
    assert.equal(made.status, 200);
    await svc.close();

    svc = await startStandIn({ stateDir: dir });
    assert.equal(svc.origin, first);
    assert.equal((await call('GET', '/api/me', { token: reg.json.token })).json.user.username, 'carol');
    assert.ok((await login('carol', 'abc123')).token);
    const file = await call('GET', `/api/files/${up.json.key}`, { token: admin });
    assert.equal(file.buf.toString(), 'picture bytes');
    const works = (await call('GET', `/api/artworks?keyword=${encodeURIComponent('新作品')}`, { token: admin })).json.artworks;
    assert.ok(works.some((w) => w.id === made.json.artwork.id && w.title === '新作品'));
  });
});
