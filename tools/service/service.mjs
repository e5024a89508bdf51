// The stand-in for the maker's web service: an HTTPS JSON service on loopback (Node's https
// server) with accounts and roles, files, works with paging, collections, sticker bases and
// presets, the administration calls, notices, feedback, error reports, the update manifest and
// the runtime model files. Tests switch fault modes through the /__control/ endpoints, which take
// only a caller that names the run's control secret (any local account reaches the port).
import { createHash, randomBytes, randomInt, scryptSync, timingSafeEqual } from 'node:crypto';
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

import { seedAccounts, seedContent } from './fixtures.mjs';
import { makeUpdateKey } from './update_signing.mjs';
import { loadState, saveState } from './state_store.mjs';

const KEY_RE = /^[A-Za-z0-9._-]{1,128}$/;
const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const MAX_BODY = 20 * 1024 * 1024;
// The header a control call names the run's secret in.
export const CONTROL_SECRET_HEADER = 'x-stand-in-control';

class HttpError extends Error {
  constructor(status, body) {
    super(typeof body === 'string' ? body : body?.message ?? body?.error ?? String(status));
    this.status = status;
    this.body = typeof body === 'string' ? { message: body } : body;
  }
}

function hashPassword(password, salt = randomBytes(16)) {
  return { salt, hash: scryptSync(password, salt, 32, { N: 4096 }) };
}

function passwordMatches(user, password) {
  const { hash } = hashPassword(String(password ?? ''), user.salt);
  return timingSafeEqual(hash, user.hash);
}

function passwordRuleError(pw) {
  if (typeof pw !== 'string' || pw.length < 6 || pw.length > 20) return '密码长度需6-20位';
  if (!/[A-Za-z]/.test(pw) || !/[0-9]/.test(pw)) return '密码需包含字母和数字';
  return '';
}

/**
 * Makes the service. Options: `key`, `cert` (PEM), `port` (0: any), `modelsDir` (folder served
 * under /updates/models/), `adminPassword`, `userPassword`, `revealResetCode` (the reset answer
 * carries the code), `manifest` (the update manifest), `updateKey` (the key update packages are
 * signed with; see update_signing.mjs; a fresh one when absent), `stateDir` (a folder the state is
 * kept in from run to run; with it, port 0 means the port of the last run when it is free),
 * `controlSecret` (what a /__control/ call must name in the CONTROL_SECRET_HEADER header; a fresh
 * random one when absent, never kept in the state folder), `installerBuild` (a build's bin folder:
 * a release published without a package gets that build's installer, standInSetup).
 */
export function createStandIn(options) {
  const state = newState(options);
  state.controlSecret = options.controlSecret || randomBytes(32).toString('base64url');
  // Kept after every request that may change something, a moment later, and at the end.
  let saveTimer = null;
  const save = () => {
    clearTimeout(saveTimer);
    saveTimer = null;
    if (options.stateDir) saveState(options.stateDir, state);
  };
  const server = createServer({ key: options.key, cert: options.cert }, (req, res) => {
    if (options.stateDir && req.method !== 'GET' && !req.url?.startsWith('/__control/'))
      res.once('finish', () => {
        if (!saveTimer) saveTimer = setTimeout(save, 100);
      });
    handle(state, req, res).catch((e) => {
      if (!res.headersSent) send(res, 500, { message: String(e?.message ?? e) });
      else res.destroy();
    });
  });
  state.server = server;
  let port = options.port || state.savedPort || 0;
  return {
    state,
    get controlSecret() {
      return state.controlSecret;
    },
    // The program under test is configured with `updateKey.pub`.
    get updateKey() {
      return state.updateKey;
    },
    get origin() {
      return `https://127.0.0.1:${port}`;
    },
    listen() {
      return new Promise((resolve, reject) => {
        const fallback = (e) => {
          // The last run's port is taken now: any free one will do.
          if (e.code !== 'EADDRINUSE' || options.port || !state.savedPort || port === 0) return reject(e);
          port = 0;
          server.listen(port, '127.0.0.1');
        };
        server.on('error', fallback);
        server.once('listening', () => {
          server.off('error', fallback);
          port = server.address().port;
          state.port = port;
          if (options.stateDir) save();
          resolve(this.origin);
        });
        server.listen(port, '127.0.0.1');
      });
    },
    close() {
      if (saveTimer) save();
      return new Promise((resolve) => {
        clearTimeout(state.refuseTimer);
        server.closeAllConnections?.();
        if (!server.listening) return resolve();
        server.close(() => resolve());
      });
    },
  };
}

function newState(options) {
  const s = {
    users: new Map(),
    byName: new Map(),
    tokens: new Map(),
    files: new Map(),
    resetCodes: new Map(),
    outbox: [],
    devices: new Map(),
    feedback: [],
    logs: [],
    mailHistory: [],
    notices: [],
    requests: [],
    faults: [],
    nextId: 1,
    revealResetCode: !!options.revealResetCode,
    modelsDir: options.modelsDir,
    packages: new Map(),
    installerBuild: options.installerBuild,
    updateKey: options.updateKey ?? makeUpdateKey(),
    manifest: options.manifest ?? {
      version: '1.1.80',
      notes: '',
      pub_date: '2026-01-01T00:00:00Z',
      platforms: { 'windows-x86_64': { url: 'https://brindlecove.example/download/Brindlecove_1.1.80.exe', signature: '' } },
    },
  };
  if (options.stateDir && loadState(options.stateDir, s)) {
    s.loaded = true;
    return s;
  }
  const accounts = seedAccounts({
    adminPassword: options.adminPassword ?? 'admin123',
    userPassword: options.userPassword ?? 'demo1234',
  });
  for (const a of accounts) addUser(s, a);
  const admin = s.byName.get('admin');
  const addFile = (key, bytes, type, extra = {}) => s.files.set(key, { bytes, type, ...extra });
  const content = seedContent(addFile, admin.id);
  s.works = content.works;
  s.collections = content.collections;
  s.bases = content.bases;
  s.presets = content.presets;
  admin.createdArtworks = s.works.map((w) => w.id);
  return s;
}

function addUser(s, { username, password, email, role }) {
  const id = String(s.nextId++);
  const { salt, hash } = hashPassword(password);
  const u = {
    id, username, email: email ?? '', role, avatar: '', salt, hash,
    createdArtworks: [], banned: false, isInternal: false, hasWechat: false, phone: '',
    joined_at: new Date().toISOString(), nameChanges: [],
  };
  s.users.set(id, u);
  s.byName.set(username.toLowerCase(), u);
  return u;
}

function publicUser(u) {
  return {
    id: u.id, username: u.username, email: u.email, role: u.role, avatar: u.avatar,
    createdArtworks: u.createdArtworks, createdAt: u.joined_at, joinedAt: u.joined_at,
  };
}

function adminRow(u) {
  return {
    id: u.id, username: u.username, role: u.banned ? 'banned' : u.role, isInternal: u.isInternal,
    hasWechat: u.hasWechat, email: u.email, phone: u.phone, joined_at: u.joined_at,
  };
}

function issueToken(s, u, deviceId) {
  const token = randomBytes(32).toString('base64url');
  s.tokens.set(token, { userId: u.id, revoked: false, deviceId: deviceId ?? '' });
  return token;
}

function revokeAll(s, userId) {
  for (const t of s.tokens.values()) if (t.userId === userId) t.revoked = true;
}

// Request plumbing.

function cors(req, res) {
  const origin = req.headers.origin;
  if (origin) {
    res.setHeader('Access-Control-Allow-Origin', origin);
    res.setHeader('Vary', 'Origin');
  }
}

function send(res, status, body, type = 'application/json; charset=utf-8') {
  const data = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': data.length, 'Cache-Control': 'no-store' });
  res.end(data);
}

async function readBody(req) {
  const parts = [];
  let size = 0;
  for await (const c of req) {
    size += c.length;
    if (size > MAX_BODY) throw new HttpError(413, { error: '请求体过大' });
    parts.push(c);
  }
  return Buffer.concat(parts);
}

async function jsonBody(ctx) {
  if (!ctx.raw.length) return {};
  try {
    return JSON.parse(ctx.raw.toString('utf8'));
  } catch {
    throw new HttpError(400, { error: '请求体不是有效的 JSON' });
  }
}

// Multipart bodies are read by the platform's own form-data reader.
async function formBody(ctx) {
  const type = ctx.req.headers['content-type'] ?? '';
  if (!type.startsWith('multipart/form-data')) throw new HttpError(400, { error: '需要 multipart/form-data' });
  try {
    return await new Request('http://stand-in/', { method: 'POST', headers: { 'content-type': type }, body: ctx.raw }).formData();
  } catch {
    throw new HttpError(400, { error: '无法解析上传内容' });
  }
}

function bearer(req) {
  const h = req.headers.authorization ?? '';
  return h.startsWith('Bearer ') ? h.slice(7).trim() : '';
}

function currentUser(s, req) {
  const token = bearer(req);
  if (!token) return { user: null, why: '未登录' };
  const t = s.tokens.get(token);
  if (!t || t.revoked) return { user: null, why: '登录已过期，请重新登录' };
  const u = s.users.get(t.userId);
  if (!u || u.banned) return { user: null, why: '登录已过期，请重新登录' };
  return { user: u, token };
}

function requireUser(ctx) {
  const { user, why } = currentUser(ctx.s, ctx.req);
  if (!user) throw new HttpError(401, { message: why });
  return user;
}

function requireAdmin(ctx) {
  const u = requireUser(ctx);
  if (u.role !== 'admin') throw new HttpError(403, { message: '需要管理员权限' });
  return u;
}

function dataUrlBytes(dataUrl) {
  const m = /^data:([^;,]+)?(;base64)?,(.*)$/s.exec(String(dataUrl ?? ''));
  if (!m || !m[2]) throw new HttpError(400, { error: '图片数据无效' });
  return { type: m[1] || 'application/octet-stream', bytes: Buffer.from(m[3], 'base64') };
}

function newFileKey(s, ext) {
  return `f${Date.now().toString(36)}${randomBytes(6).toString('hex')}.${ext}`;
}

function extOf(type, name = '') {
  const m = /\.([A-Za-z0-9]{1,5})$/.exec(name);
  if (m) return m[1].toLowerCase();
  return { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/gif': 'gif', 'image/webp': 'webp' }[type] ?? 'bin';
}

function findWork(s, id, { deleted = false } = {}) {
  const w = s.works.find((x) => x.id === String(id));
  if (!w || (!!w.deleted_at !== deleted)) throw new HttpError(404, { message: '作品不存在' });
  return w;
}

// Fault modes: each entry applies to requests whose path begins with `path` (default "/api/")
// and, when given, whose method is `method`, for `times` requests (default: until cleared).
function takeFault(s, method, path) {
  const i = s.faults.findIndex((f) => path.startsWith(f.path ?? '/api/') && (!f.method || f.method === method));
  if (i < 0) return null;
  const f = s.faults[i];
  if (f.times !== undefined && --f.times <= 0) s.faults.splice(i, 1);
  return f;
}

async function handle(s, req, res) {
  const url = new URL(req.url ?? '/', 'https://stand-in');
  const path = url.pathname;
  cors(req, res);
  if (req.method === 'OPTIONS') {
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, DELETE, OPTIONS');
    res.setHeader('Access-Control-Allow-Headers', 'Content-Type, Authorization, Accept');
    res.setHeader('Access-Control-Max-Age', '600');
    res.writeHead(204);
    return res.end();
  }
  // Refused before its body is read.
  if (path.startsWith('/__control/') && !sameSecret(req.headers[CONTROL_SECRET_HEADER], s.controlSecret))
    return send(res, 403, { message: 'control calls need the run\'s control secret' });
  const raw = await readBody(req);
  const ctx = { s, req, res, url, raw, query: url.searchParams };
  if (path.startsWith('/__control/')) return control(ctx, path);

  s.requests.push({ method: req.method, path, search: url.search, auth: !!bearer(req), at: Date.now() });
  if (s.requests.length > 2000) s.requests.splice(0, 1000);

  const fault = takeFault(s, req.method, path);
  if (fault) {
    if (fault.mode === 'slow') await new Promise((r) => setTimeout(r, fault.delayMs ?? 7000));
    else if (fault.mode === 'drop') return req.socket.destroy();
    else if (fault.mode === 'server-error')
      return send(res, fault.status ?? 500, '<html><body>Internal Server Error</body></html>', 'text/html');
    else if (fault.mode === 'error-body')
      return send(res, fault.status ?? 400, fault.body ?? { error: fault.message ?? '服务暂时不可用' });
  }

  for (const [method, re, fn] of ROUTES) {
    if (method !== req.method) continue;
    const m = re.exec(path);
    if (!m) continue;
    ctx.params = (m.groups ? Object.values(m.groups) : []).map((v) => decodeURIComponent(v));
    try {
      const out = await fn(ctx, ...ctx.params);
      if (out === undefined) return; // answered already
      return send(res, 200, out);
    } catch (e) {
      if (e instanceof HttpError) return send(res, e.status, e.body);
      throw e;
    }
  }
  return send(res, 404, { message: '接口不存在' });
}

// Equal texts, compared in a time that does not tell how much of them matched.
function sameSecret(given, secret) {
  const digest = (t) => createHash('sha256').update(String(t)).digest();
  return typeof given === 'string' && timingSafeEqual(digest(given), digest(secret));
}

async function control(ctx, path) {
  const { s, req, res } = ctx;
  const body = req.method === 'POST' ? await jsonBody(ctx) : {};
  switch (`${req.method} ${path}`) {
    case 'POST /__control/fault':
      s.faults.push(body);
      return send(res, 200, { ok: true, faults: s.faults.length });
    case 'POST /__control/clear':
      s.faults = [];
      return send(res, 200, { ok: true });
    case 'POST /__control/settings':
      if ('revealResetCode' in body) s.revealResetCode = !!body.revealResetCode;
      if (body.manifest) s.manifest = body.manifest;
      // Update packages served under /updates/packages/{name}: {name: base64 bytes}.
      if (body.packages) for (const [name, b64] of Object.entries(body.packages)) s.packages.set(name, Buffer.from(String(b64), 'base64'));
      // A release as the maker publishes one: {version, file, package (base64), notes?, pub_date?}.
      // The package is served under /updates/packages/{file} and signed with the service's update
      // key for that version and file; the manifest names it. Without file and package, when the
      // service was given a build (installerBuild), the package is that build's installer.
      if (body.release && !publishRelease(s, body.release)) return send(res, 400, { message: 'release needs version, file and package' });
      return send(res, 200, { ok: true });
    case 'POST /__control/refuse': {
      // Stops listening for `ms`, so connections are refused; then listens on the same port.
      const ms = Number(body.ms ?? 5000);
      send(res, 200, { ok: true });
      setImmediate(() => {
        s.server.close();
        s.server.closeAllConnections?.();
        s.refuseTimer = setTimeout(() => s.server.listen(s.port, '127.0.0.1'), ms);
      });
      return;
    }
    case 'POST /__control/revoke': {
      // Ends every session of one account, as a sign-out elsewhere or an expiry would.
      const u = s.byName.get(String(body.username ?? '').toLowerCase());
      if (u) revokeAll(s, u.id);
      return send(res, u ? 200 : 404, { ok: !!u });
    }
    case 'GET /__control/requests':
      return send(res, 200, { requests: s.requests });
    case 'GET /__control/outbox':
      return send(res, 200, { mails: s.outbox });
    case 'GET /__control/state':
      return send(res, 200, {
        feedback: s.feedback, logs: s.logs, devices: [...s.devices.values()],
        tokens: [...s.tokens.values()].map((t) => ({ userId: t.userId, revoked: t.revoked })),
      });
    default:
      return send(res, 404, { message: 'no such control' });
  }
}

// Endpoints.

const R = [];
const route = (method, pattern, fn) => R.push([method, pattern, fn]);
const ROUTES = R;
const seg = '(?<p%>[^/]+)';
const pat = (text) => {
  let n = 0;
  return new RegExp('^' + text.replace(/\{\}/g, () => seg.replace('%', String(n++))) + '$');
};

// Accounts.
route('POST', pat('/api/auth/login'), async (ctx) => {
  const b = await jsonBody(ctx);
  const u = ctx.s.byName.get(String(b.username ?? '').trim().toLowerCase());
  if (!u || !passwordMatches(u, b.password)) throw new HttpError(401, { message: '用户名或密码错误' });
  if (u.banned) throw new HttpError(403, { message: '账号已被封禁' });
  return { token: issueToken(ctx.s, u, b.device_id), user: publicUser(u) };
});

route('POST', pat('/api/auth/register'), async (ctx) => {
  const b = await jsonBody(ctx);
  const name = String(b.username ?? '').trim();
  const email = String(b.email ?? '').trim();
  if (name.length < 2 || name.length > 20) throw new HttpError(400, { message: '用户名长度需2-20个字符' });
  const pwErr = passwordRuleError(b.password);
  if (pwErr) throw new HttpError(400, { message: pwErr });
  if (!EMAIL_RE.test(email)) throw new HttpError(400, { message: '邮箱格式不正确' });
  if (ctx.s.byName.has(name.toLowerCase())) throw new HttpError(409, { message: '该用户名已被注册' });
  if ([...ctx.s.users.values()].some((u) => u.email.toLowerCase() === email.toLowerCase()))
    throw new HttpError(409, { message: '该邮箱已被注册' });
  const u = addUser(ctx.s, { username: name, password: b.password, email, role: 'free' });
  return { token: issueToken(ctx.s, u, b.device_id), user: publicUser(u) };
});

route('POST', pat('/api/auth/logout'), async (ctx) => {
  const t = ctx.s.tokens.get(bearer(ctx.req));
  if (t) t.revoked = true;
  return { success: true };
});

route('GET', pat('/api/me'), async (ctx) => ({ user: publicUser(requireUser(ctx)) }));

route('PUT', pat('/api/me'), async (ctx) => {
  const u = requireUser(ctx);
  const b = await jsonBody(ctx);
  if (typeof b.avatar === 'string') {
    if (b.avatar === '') u.avatar = '';
    else {
      const { type, bytes } = dataUrlBytes(b.avatar);
      if (!type.startsWith('image/')) throw new HttpError(400, { message: '头像必须是图片' });
      const key = newFileKey(ctx.s, extOf(type));
      ctx.s.files.set(key, { bytes, type, owner: u.id });
      u.avatar = key;
    }
  }
  if (typeof b.username === 'string') {
    const name = b.username.trim();
    if (name.length < 2 || name.length > 20) throw new HttpError(400, { message: '用户名长度需2-20个字符' });
    const other = ctx.s.byName.get(name.toLowerCase());
    if (other && other !== u) throw new HttpError(409, { message: '该用户名已被使用，请换一个' });
    const yearAgo = Date.now() - 365 * 24 * 3600 * 1000;
    u.nameChanges = u.nameChanges.filter((t) => t > yearAgo);
    if (u.nameChanges.length >= 2) throw new HttpError(429, { message: '用户名每年只能修改2次' });
    u.nameChanges.push(Date.now());
    ctx.s.byName.delete(u.username.toLowerCase());
    u.username = name;
    ctx.s.byName.set(name.toLowerCase(), u);
  }
  return { success: true, user: publicUser(u) };
});

route('GET', pat('/api/auth/check-username'), async (ctx) => {
  const name = String(ctx.query.get('username') ?? '').trim().toLowerCase();
  return { available: name.length > 0 && !ctx.s.byName.has(name) };
});

route('POST', pat('/api/auth/send-reset-code'), async (ctx) => {
  const b = await jsonBody(ctx);
  const email = String(b.email ?? '').trim().toLowerCase();
  const u = [...ctx.s.users.values()].find((x) => x.email.toLowerCase() === email);
  if (!u) throw new HttpError(404, { success: false, message: '该邮箱未注册' });
  const code = String(randomInt(0, 1000000)).padStart(6, '0');
  ctx.s.resetCodes.set(email, { code, userId: u.id, expires: Date.now() + 10 * 60 * 1000 });
  ctx.s.outbox.push({ to: u.email, subject: '找回密码验证码', body: `验证码：${code}`, code, at: Date.now() });
  const answer = { success: true, message: '验证码已发送' };
  if (ctx.s.revealResetCode) answer.code = code;
  return answer;
});

route('POST', pat('/api/auth/reset-password'), async (ctx) => {
  const b = await jsonBody(ctx);
  const email = String(b.email ?? '').trim().toLowerCase();
  const entry = ctx.s.resetCodes.get(email);
  if (!entry || entry.code !== String(b.code ?? '').trim() || entry.expires < Date.now())
    throw new HttpError(400, { success: false, message: '验证码错误或已过期' });
  const pwErr = passwordRuleError(b.newPassword);
  if (pwErr) throw new HttpError(400, { success: false, message: pwErr });
  const u = ctx.s.users.get(entry.userId);
  Object.assign(u, hashPassword(b.newPassword));
  ctx.s.resetCodes.delete(email);
  revokeAll(ctx.s, u.id);
  return { success: true, message: '密码已重置' };
});

route('PUT', pat('/api/auth/password'), async (ctx) => {
  const u = requireUser(ctx);
  const b = await jsonBody(ctx);
  if (!passwordMatches(u, b.oldPassword)) throw new HttpError(400, { message: '原密码错误' });
  const pwErr = passwordRuleError(b.newPassword);
  if (pwErr) throw new HttpError(400, { message: pwErr });
  Object.assign(u, hashPassword(b.newPassword));
  return { success: true, message: '密码已修改' };
});

route('POST', pat('/api/auth/wechat/unbind'), async (ctx) => {
  const u = requireUser(ctx);
  u.hasWechat = false;
  return { success: true };
});

route('POST', pat('/api/devices/report'), async (ctx) => {
  const b = await jsonBody(ctx);
  if (!b.device_id) throw new HttpError(400, { error: '缺少 device_id' });
  const { user } = currentUser(ctx.s, ctx.req);
  ctx.s.devices.set(b.device_id, { ...b, userId: user?.id ?? null, lastSeenAt: Date.now() });
  return { success: true };
});

// Files.
route('POST', pat('/api/files'), async (ctx) => {
  const u = requireUser(ctx);
  const form = await formBody(ctx);
  const file = form.get('file');
  if (!file || typeof file === 'string') throw new HttpError(400, { error: '缺少文件' });
  const bytes = Buffer.from(await file.arrayBuffer());
  const key = newFileKey(ctx.s, extOf(file.type, file.name));
  ctx.s.files.set(key, { bytes, type: file.type || 'application/octet-stream', owner: u.id, name: file.name });
  return { success: true, key, url: `/api/files/${key}`, size: bytes.length, originalName: file.name };
});

function serveFile(ctx, key) {
  if (!KEY_RE.test(key)) throw new HttpError(400, { error: '文件名无效' });
  const f = ctx.s.files.get(key);
  if (!f) throw new HttpError(404, { error: '文件不存在' });
  if (f.private) {
    const { user } = currentUser(ctx.s, ctx.req);
    if (!user || (user.id !== f.owner && user.role !== 'admin')) throw new HttpError(403, { error: '无权访问该文件' });
  }
  send(ctx.res, 200, f.bytes, f.type);
}

route('GET', pat('/api/files/{}'), async (ctx, key) => serveFile(ctx, key));
route('GET', pat('/api/thumbs/{}'), async (ctx, key) => serveFile(ctx, key));

// Works.
function listWorks(ctx, list) {
  const q = ctx.query;
  let out = list;
  const kw = (q.get('keyword') ?? q.get('search') ?? '').trim().toLowerCase();
  if (kw) out = out.filter((w) => w.title.toLowerCase().includes(kw) || w.tags.some((t) => t.toLowerCase().includes(kw)));
  for (const f of ['style', 'colorGroup', 'iconShape', 'customStyleName']) {
    const v = q.get(f);
    if (v && v !== 'all') out = out.filter((w) => w[f] === v);
  }
  const sort = q.get('sort');
  if (sort === 'popular') out = [...out].sort((a, b) => b.downloadCount - a.downloadCount);
  else if (sort === 'newest') out = [...out].sort((a, b) => b.createdAt.localeCompare(a.createdAt));
  else out = [...out].sort((a, b) => a.group_order - b.group_order);
  const limit = Math.min(200, Math.max(1, Number.parseInt(q.get('limit') ?? '50', 10) || 50));
  const offset = Math.max(0, Number.parseInt(q.get('offset') ?? '0', 10) || 0);
  // Each work carries the home-page place of its group (the order of the collection of that name).
  const place = (w) => ctx.s.collections.find((c) => c.name === w.customStyleName)?.order ?? 0;
  return { artworks: out.slice(offset, offset + limit).map((w) => ({ ...w, sortOrder: place(w) })), total: out.length, limit, offset };
}

const live = (s) => s.works.filter((w) => !w.deleted_at);
// A new record's id: the shared counter, stepping over ids the seeded records already hold.
function freshId(s, list) {
  let id = String(s.nextId++);
  while (list.some((x) => x.id === id)) id = String(s.nextId++);
  return id;
}

route('GET', pat('/api/artworks'), async (ctx) => listWorks(ctx, live(ctx.s)));
route('GET', pat('/api/artworks/authored/me'), async (ctx) => {
  const u = requireUser(ctx);
  return { artworks: live(ctx.s).filter((w) => w.author_id === u.id).sort((a, b) => a.group_order - b.group_order) };
});
route('GET', pat('/api/artworks/deleted'), async (ctx) => {
  requireAdmin(ctx);
  return { artworks: ctx.s.works.filter((w) => w.deleted_at) };
});
route('POST', pat('/api/artworks/reorder'), async (ctx) => {
  requireAdmin(ctx);
  const b = await jsonBody(ctx);
  if (!Array.isArray(b.orders)) throw new HttpError(400, { error: 'orders 必须是列表' });
  b.orders.forEach((o, i) => {
    if (o && o.id !== undefined) {
      const w = ctx.s.works.find((x) => x.id === String(o.id));
      if (w) w.group_order = Number(o.group_order ?? i);
    } else if (o && typeof o.name === 'string') {
      const c = ctx.s.collections.find((x) => x.name === o.name);
      if (c) c.order = i;
    }
  });
  return { success: true };
});
route('GET', pat('/api/artworks/{}'), async (ctx, id) => ({ artwork: findWork(ctx.s, id) }));
route('POST', pat('/api/artworks'), async (ctx) => {
  const u = requireAdmin(ctx);
  const b = await jsonBody(ctx);
  if (!String(b.title ?? '').trim()) throw new HttpError(400, { message: '标题不能为空' });
  const id = String(Math.max(0, ...ctx.s.works.map((w) => Number(w.id) || 0)) + 1);
  const w = {
    filePaths: [], thumbPath: '', iconShape: 'folder', style: '', customStyleName: '', colorGroup: '',
    tags: [], colors: {}, downloadCount: 0, favoriteCount: 0, collection_id: null, ...b,
    id, author_id: u.id, createdAt: new Date().toISOString(), group_order: ctx.s.works.length + 1, deleted_at: null,
  };
  ctx.s.works.push(w);
  u.createdArtworks.push(id);
  return { success: true, artwork: w };
});
route('PUT', pat('/api/artworks/{}'), async (ctx, id) => {
  requireAdmin(ctx);
  const w = findWork(ctx.s, id);
  const b = await jsonBody(ctx);
  for (const k of Object.keys(b)) if (!['id', 'author_id', 'createdAt', 'deleted_at'].includes(k)) w[k] = b[k];
  // A work moved into a collection takes the collection's name as its group.
  if (b.collection_id) {
    const c = ctx.s.collections.find((x) => x.id === String(b.collection_id));
    if (c) w.customStyleName = c.name;
  }
  return { success: true, artwork: w };
});
route('DELETE', pat('/api/artworks/{}'), async (ctx, id) => {
  requireAdmin(ctx);
  findWork(ctx.s, id).deleted_at = new Date().toISOString();
  return { success: true, message: '已移入回收站' };
});
route('PUT', pat('/api/artworks/{}/restore'), async (ctx, id) => {
  requireAdmin(ctx);
  findWork(ctx.s, id, { deleted: true }).deleted_at = null;
  return { success: true };
});
route('DELETE', pat('/api/artworks/{}/permanent'), async (ctx, id) => {
  requireAdmin(ctx);
  const w = findWork(ctx.s, id, { deleted: true });
  ctx.s.works.splice(ctx.s.works.indexOf(w), 1);
  return { success: true };
});
route('GET', pat('/api/artworks/{}/files'), async (ctx, id) => {
  const w = findWork(ctx.s, id);
  return { files: w.filePaths.map((key) => ({ key, size: ctx.s.files.get(key)?.bytes.length ?? 0 })) };
});
route('PUT', pat('/api/artworks/{}/files'), async (ctx, id) => {
  requireAdmin(ctx);
  const w = findWork(ctx.s, id);
  const b = await jsonBody(ctx);
  if (!Array.isArray(b.filePaths) || !b.filePaths.every((k) => typeof k === 'string' && KEY_RE.test(k)))
    throw new HttpError(400, { error: 'filePaths 无效' });
  w.filePaths = b.filePaths;
  return { success: true, artwork: w };
});

// Collections.
route('GET', pat('/api/collections'), async (ctx) => ({
  collections: [...ctx.s.collections].sort((a, b) => a.order - b.order),
}));
route('GET', pat('/api/collections/mine'), async (ctx) => {
  const u = requireUser(ctx);
  const count = (c) => live(ctx.s).filter((w) => w.collection_id === c.id).length;
  return { collections: ctx.s.collections.filter((c) => c.owner_id === u.id).sort((a, b) => a.order - b.order).map((c) => ({ ...c, artworkCount: count(c) })) };
});
route('POST', pat('/api/collections'), async (ctx) => {
  const u = requireAdmin(ctx);
  const b = await jsonBody(ctx);
  if (!String(b.name ?? '').trim()) throw new HttpError(400, { message: '作品集名称不能为空' });
  const c = { description: '', ...b, id: freshId(ctx.s, ctx.s.collections), owner_id: u.id, order: ctx.s.collections.length, createdAt: new Date().toISOString() };
  ctx.s.collections.push(c);
  return { success: true, collection: c };
});
const findCollection = (s, id) => {
  const c = s.collections.find((x) => x.id === String(id));
  if (!c) throw new HttpError(404, { message: '作品集不存在' });
  return c;
};
route('PUT', pat('/api/collections/{}'), async (ctx, id) => {
  requireAdmin(ctx);
  const c = findCollection(ctx.s, id);
  const b = await jsonBody(ctx);
  for (const k of Object.keys(b)) if (!['id', 'owner_id'].includes(k)) c[k] = b[k];
  return { success: true, collection: c };
});
route('DELETE', pat('/api/collections/{}'), async (ctx, id) => {
  requireAdmin(ctx);
  const c = findCollection(ctx.s, id);
  ctx.s.collections.splice(ctx.s.collections.indexOf(c), 1);
  for (const w of ctx.s.works) if (w.collection_id === c.id) w.collection_id = null;
  return { success: true };
});

// Sticker bases and presets.
route('GET', pat('/api/sticker-bases'), async (ctx) => {
  requireUser(ctx);
  return { items: ctx.s.bases };
});
route('POST', pat('/api/sticker-bases'), async (ctx) => {
  const u = requireAdmin(ctx);
  const b = await jsonBody(ctx);
  if (!Array.isArray(b.images) || !b.images.length) throw new HttpError(400, { error: '没有图片' });
  const items = b.images.map((img) => {
    const { type, bytes } = dataUrlBytes(img?.dataUrl);
    const fileKey = newFileKey(ctx.s, extOf(type));
    ctx.s.files.set(fileKey, { bytes, type, owner: u.id });
    const item = { id: freshId(ctx.s, ctx.s.bases), fileKey, name: String(img.name ?? '底图'), style: 'default', color: '', isDefault: false };
    ctx.s.bases.push(item);
    return item;
  });
  return { items };
});
route('PUT', pat('/api/sticker-bases/{}'), async (ctx, id) => {
  requireAdmin(ctx);
  const item = ctx.s.bases.find((x) => x.id === id);
  if (!item) throw new HttpError(404, { error: '底图不存在' });
  const b = await jsonBody(ctx);
  for (const k of ['name', 'style', 'color']) if (typeof b[k] === 'string') item[k] = b[k];
  return { success: true };
});
route('POST', pat('/api/sticker-bases/{}/default'), async (ctx, id) => {
  requireAdmin(ctx);
  if (!ctx.s.bases.some((x) => x.id === id)) throw new HttpError(404, { error: '底图不存在' });
  for (const x of ctx.s.bases) x.isDefault = x.id === id;
  return { success: true };
});
route('DELETE', pat('/api/sticker-bases'), async (ctx) => {
  requireAdmin(ctx);
  const b = await jsonBody(ctx);
  const ids = Array.isArray(b.ids) ? b.ids.map(String) : [];
  const deleted = [];
  const failed = [];
  for (const id of ids) {
    const i = ctx.s.bases.findIndex((x) => x.id === id);
    if (i < 0) failed.push({ id, error: '底图不存在' });
    else deleted.push(ctx.s.bases.splice(i, 1)[0].id);
  }
  return { deleted, failed };
});
route('GET', pat('/api/sticker-bases/file/{}'), async (ctx, key) => serveFile(ctx, key));

route('GET', pat('/api/sticker-presets'), async (ctx) => ({ items: ctx.s.presets }));
route('POST', pat('/api/sticker-presets'), async (ctx) => {
  const u = requireAdmin(ctx);
  const b = await jsonBody(ctx);
  const { type, bytes } = dataUrlBytes(b.dataUrl);
  const fileKey = newFileKey(ctx.s, extOf(type));
  ctx.s.files.set(fileKey, { bytes, type, owner: u.id });
  const item = { id: freshId(ctx.s, ctx.s.presets), name: String(b.name ?? '贴纸'), author: u.username, source: '', fileKey };
  ctx.s.presets.push(item);
  return { success: true, item };
});
route('PUT', pat('/api/sticker-presets/{}'), async (ctx, id) => {
  requireAdmin(ctx);
  const item = ctx.s.presets.find((x) => x.id === id);
  if (!item) throw new HttpError(404, { error: '贴纸不存在' });
  const b = await jsonBody(ctx);
  for (const k of ['author', 'source']) if (typeof b[k] === 'string') item[k] = b[k];
  return { success: true };
});
route('DELETE', pat('/api/sticker-presets'), async (ctx) => {
  requireAdmin(ctx);
  const b = await jsonBody(ctx);
  const deleted = [];
  const failed = [];
  for (const id of Array.isArray(b.ids) ? b.ids.map(String) : []) {
    const i = ctx.s.presets.findIndex((x) => x.id === id);
    if (i < 0) failed.push({ id, error: '贴纸不存在' });
    else deleted.push(ctx.s.presets.splice(i, 1)[0].id);
  }
  return { deleted, failed };
});
route('GET', pat('/api/sticker-presets/file/{}'), async (ctx, key) => serveFile(ctx, key));

// Administration.
route('GET', pat('/api/admin/stats'), async (ctx) => {
  requireAdmin(ctx);
  const now = Date.now();
  const day = 24 * 3600 * 1000;
  const users = [...ctx.s.users.values()].filter((u) => !u.isInternal);
  const joined = (u) => Date.parse(u.joined_at);
  const devices = [...ctx.s.devices.values()];
  const today = new Date(now).toISOString().slice(0, 10);
  return {
    users: { total: users.length, today: users.filter((u) => u.joined_at.startsWith(today)).length, week: users.filter((u) => now - joined(u) < 7 * day).length },
    devices: { active24h: devices.filter((d) => now - d.lastSeenAt < day).length, active7d: devices.filter((d) => now - d.lastSeenAt < 7 * day).length, total: devices.length },
    crashWeek: ctx.s.logs.filter((l) => now - l.at < 7 * day).length,
    activity: { users24h: 0, users7d: 0, users30d: 0, silent7d: 0, neverActivated: 0, dormant: 0, silentList: [] },
    userTrend: [{ d: today, c: users.filter((u) => u.joined_at.startsWith(today)).length }],
  };
});
route('GET', pat('/api/admin/users'), async (ctx) => {
  requireAdmin(ctx);
  const page = Math.max(1, Number.parseInt(ctx.query.get('page') ?? '1', 10) || 1);
  const limit = Math.min(100, Math.max(1, Number.parseInt(ctx.query.get('limit') ?? '20', 10) || 20));
  const q = (ctx.query.get('search') ?? '').trim().toLowerCase();
  const all = [...ctx.s.users.values()].filter((u) => !q || [u.username, u.email, u.phone].some((v) => v.toLowerCase().includes(q)));
  return { users: all.slice((page - 1) * limit, page * limit).map(adminRow), total: all.length };
});
const findUser = (s, id) => {
  const u = s.users.get(String(id));
  if (!u) throw new HttpError(404, { message: '用户不存在' });
  return u;
};
route('PUT', pat('/api/admin/users/{}/ban'), async (ctx, id) => {
  requireAdmin(ctx);
  const u = findUser(ctx.s, id);
  if (u.role === 'admin') throw new HttpError(400, { message: '不能封禁管理员' });
  u.banned = true;
  revokeAll(ctx.s, u.id);
  return { success: true };
});
route('PUT', pat('/api/admin/users/{}/unban'), async (ctx, id) => {
  requireAdmin(ctx);
  findUser(ctx.s, id).banned = false;
  return { success: true };
});
route('POST', pat('/api/admin/users/{}/internal'), async (ctx, id) => {
  requireAdmin(ctx);
  const b = await jsonBody(ctx);
  findUser(ctx.s, id).isInternal = !!b.internal;
  return { success: true };
});
route('GET', pat('/api/admin/notices'), async (ctx) => {
  requireAdmin(ctx);
  return { notices: ctx.s.notices };
});
route('POST', pat('/api/admin/notices'), async (ctx) => {
  requireAdmin(ctx);
  const b = await jsonBody(ctx);
  if (!String(b.title ?? '').trim() || !String(b.content ?? '').trim()) throw new HttpError(400, { message: '标题和内容不能为空' });
  const n = {
    id: ctx.s.nextId++, title: String(b.title), content: String(b.content), linkUrl: String(b.linkUrl ?? ''),
    linkLabel: String(b.linkLabel ?? ''), endsAt: b.endsAt ?? null, enabled: b.enabled !== false, createdAt: new Date().toISOString(),
  };
  ctx.s.notices.push(n);
  return { success: true, notice: n };
});
const findNotice = (s, id) => {
  const n = s.notices.find((x) => String(x.id) === String(id));
  if (!n) throw new HttpError(404, { message: '公告不存在' });
  return n;
};
route('PUT', pat('/api/admin/notices/{}'), async (ctx, id) => {
  requireAdmin(ctx);
  const n = findNotice(ctx.s, id);
  const b = await jsonBody(ctx);
  for (const k of ['title', 'content', 'linkUrl', 'linkLabel', 'endsAt', 'enabled']) if (k in b) n[k] = b[k];
  return { success: true };
});
route('DELETE', pat('/api/admin/notices/{}'), async (ctx, id) => {
  requireAdmin(ctx);
  const n = findNotice(ctx.s, id);
  ctx.s.notices.splice(ctx.s.notices.indexOf(n), 1);
  return { success: true };
});
route('GET', pat('/api/admin/mail/overview'), async (ctx) => {
  requireAdmin(ctx);
  return { audience: { all: [...ctx.s.users.values()].filter((u) => u.email).length }, history: ctx.s.mailHistory };
});
route('POST', pat('/api/admin/mail/send'), async (ctx) => {
  requireAdmin(ctx);
  const b = await jsonBody(ctx);
  const subject = String(b.subject ?? '').trim();
  const body = String(b.body ?? '').trim();
  if (!subject || !body) throw new HttpError(400, { message: '主题和正文不能为空' });
  const to = [...ctx.s.users.values()].filter((u) => u.email);
  for (const u of to) ctx.s.outbox.push({ to: u.email, subject, body, at: Date.now() });
  ctx.s.mailHistory.unshift({ id: ctx.s.nextId++, subject, createdAt: new Date().toISOString(), audience: b.audience ?? 'all', sent: to.length, failed: 0, total: to.length });
  return { success: true, message: `已发送给 ${to.length} 位用户` };
});

// Notices, feedback, error reports.
route('GET', pat('/api/notice'), async (ctx) => {
  const now = Date.now();
  const shown = ctx.s.notices.filter((n) => n.enabled && (!n.endsAt || Date.parse(n.endsAt) > now));
  return { notices: shown.map(({ id, title, content, linkUrl, linkLabel }) => ({ id, title, content, linkUrl, linkLabel })) };
});
route('POST', pat('/api/feedback'), async (ctx) => {
  const b = await jsonBody(ctx);
  if (!String(b.message ?? '').trim()) throw new HttpError(400, { error: '反馈内容不能为空' });
  const { user } = currentUser(ctx.s, ctx.req);
  const feedbackNo = `FB${Date.now().toString(36).toUpperCase()}${ctx.s.feedback.length + 1}`;
  ctx.s.feedback.push({ ...b, feedbackNo, userId: user?.id ?? null, at: Date.now() });
  return { success: true, feedbackNo };
});
route('POST', pat('/api/log'), async (ctx) => {
  const b = await jsonBody(ctx);
  ctx.s.logs.push({ ...b, at: Date.now() });
  return { ok: true };
});

/** The update installer the stand-in machine runs: a Windows program by its first bytes, then a
 * line naming it, then {product, version, build}. Run there, it installs the program of the build
 * in `build` (a bin folder) marked with `version` (platform/process.cpp). */
export function standInSetup(build, version) {
  return Buffer.from(`MZ\r\nBrindlecove stand-in setup\r\n${JSON.stringify({ product: 'Brindlecove', version, build })}\r\n`);
}

function publishRelease(s, { version, file, package: b64, notes = '', pub_date = new Date().toISOString() }) {
  // Without a package, the installer of the build the service was started for, marked with the
  // version it offers.
  if (b64 === undefined && s.installerBuild && typeof version === 'string') {
    file ??= `Brindlecove_${version}_x64-setup.exe`;
    b64 = standInSetup(s.installerBuild, version).toString('base64');
  }
  if (typeof version !== 'string' || !version || !KEY_RE.test(String(file)) || typeof b64 !== 'string') return false;
  const bytes = Buffer.from(b64, 'base64');
  s.packages.set(file, bytes);
  const url = `https://127.0.0.1:${s.port}/updates/packages/${file}`;
  const signature = s.updateKey.sign(bytes, { version, file });
  s.manifest = { version, notes, pub_date, platforms: { 'windows-x86_64': { url, signature } } };
  return true;
}

// Updates: the manifest and the runtime model files.
route('GET', pat('/updates/latest.json'), async (ctx) => ctx.s.manifest);
route('GET', pat('/updates/packages/{}'), async (ctx, name) => {
  const bytes = ctx.s.packages.get(name);
  if (!bytes) throw new HttpError(404, { error: 'not found' });
  ctx.res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
  ctx.res.end(bytes);
});
route('GET', pat('/updates/models/{}'), async (ctx, name) => {
  const dir = ctx.s.modelsDir;
  if (!dir || !/^[A-Za-z0-9._-]+$/.test(name) || name.startsWith('.')) throw new HttpError(404, { error: 'not found' });
  const file = join(dir, name);
  if (!existsSync(file) || !statSync(file).isFile()) throw new HttpError(404, { error: 'not found' });
  ctx.res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': statSync(file).size });
  createReadStream(file).pipe(ctx.res);
});
