// Keeps a stand-in's state in a folder from one run to the next (make run): accounts and their
// sessions, files, works, collections, sticker bases and presets, notices, mail, feedback and
// logs. "state.json" holds everything but the files' bytes, which lie in "files/" one per key.
// Request records, fault modes, settings and update packages belong to one run only. The folder
// holds password hashes and live sessions: it and what it holds are its owner's alone.
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const LISTS = ['outbox', 'feedback', 'logs', 'mailHistory', 'notices', 'works', 'collections', 'bases', 'presets'];
const MAPS = ['tokens', 'resetCodes', 'devices'];

// A file key as a file name: keys are plain already, the escaping only guards the folder.
const fileName = (key) => encodeURIComponent(key);

/** Makes `dir` (and any missing parent) a folder only its owner can enter; one made by an
 * earlier run with looser rights is closed too. */
export function privateFolder(dir) {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  chmodSync(dir, 0o700);
}

/** Fills `s` from the folder's state; false when the folder holds none yet. */
export function loadState(dir, s) {
  const file = join(dir, 'state.json');
  if (!existsSync(file)) return false;
  const saved = JSON.parse(readFileSync(file, 'utf8'));
  s.users = new Map();
  s.byName = new Map();
  for (const u of saved.users) {
    const user = { ...u, salt: Buffer.from(u.salt, 'base64'), hash: Buffer.from(u.hash, 'base64') };
    s.users.set(user.id, user);
    s.byName.set(user.username.toLowerCase(), user);
  }
  for (const name of MAPS) s[name] = new Map(saved[name]);
  for (const name of LISTS) s[name] = saved[name];
  s.nextId = saved.nextId;
  s.files = new Map();
  for (const f of saved.files) {
    const { key, ...meta } = f;
    s.files.set(key, { ...meta, bytes: readFileSync(join(dir, 'files', fileName(key))) });
  }
  s.savedPort = saved.port;
  return true;
}

/** Writes `s` into the folder: the state file replaced at once, new files added, gone ones removed. */
export function saveState(dir, s) {
  const files = join(dir, 'files');
  privateFolder(dir);
  privateFolder(files);
  const kept = new Set();
  const meta = [];
  for (const [key, f] of s.files) {
    const { bytes, ...rest } = f;
    const name = fileName(key);
    kept.add(name);
    if (!existsSync(join(files, name))) writeFileSync(join(files, name), bytes, { mode: 0o600 });
    meta.push({ key, ...rest });
  }
  for (const name of readdirSync(files)) if (!kept.has(name)) rmSync(join(files, name), { force: true });
  const saved = {
    port: s.port,
    nextId: s.nextId,
    users: [...s.users.values()].map((u) => ({ ...u, salt: u.salt.toString('base64'), hash: u.hash.toString('base64') })),
    files: meta,
  };
  for (const name of MAPS) saved[name] = [...s[name].entries()];
  for (const name of LISTS) saved[name] = s[name];
  const tmp = join(dir, 'state.json.tmp');
  rmSync(tmp, { force: true }); // a left-over would keep its rights
  writeFileSync(tmp, JSON.stringify(saved), { mode: 0o600 });
  renameSync(tmp, join(dir, 'state.json'));
}
