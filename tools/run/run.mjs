#!/usr/bin/env node
// `make run`: the whole system on this machine. Lays the built program out on the stand-in
// machine as its installer would, starts the stand-in web service (unless
// BRINDLECOVE_SERVICE_ORIGIN names another), the stand-in Explorer window at the user's Documents
// and the program against the service; stops the service and the window when the program ends.
// A program that restarts itself (after an update) goes on as the process it started: the run
// follows that one.
//   node tools/run/run.mjs --build DIR [--fresh]
// The machine is BRINDLECOVE_MACHINE's folder, else the default one; the service keeps its
// accounts and works in the machine folder's "stand-in-service" (its owner's alone), and this
// run's control secret in its "control-secret". --fresh starts both afresh. A piece that does not
// start (the service, the Explorer window, the program) is named and the run ends with status 1.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { closeSync, existsSync, openSync, readFileSync, readSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { spawnStandIn } from '../service/index.mjs';
import { addSamples } from './samples.mjs';

/** The machine folder the program uses with this environment (see platform/machine.cpp). */
export function machineFolder(env = process.env) {
  if (env.BRINDLECOVE_MACHINE) return resolve(env.BRINDLECOVE_MACHINE);
  const data = env.XDG_DATA_HOME || join(homedir(), '.local', 'share');
  return join(data, 'brindlecove-machine');
}

/** Installs the build's program into the machine of `env`; resolves to install_program's report
 * ({machine, folder, program, program_host, documents, documents_host, pictures, pictures_host,
 * written}). */
export function installProgram(bin, env) {
  const r = spawnSync(join(bin, 'install_program'), [bin], { env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`install_program: ${r.stderr || r.error}`);
  return JSON.parse(r.stdout);
}

/** Starts the stand-in Explorer window at `folder`; `onEvent` hears each line it reports. */
export function startExplorerWindow(bin, env, folder, onEvent = () => {}) {
  const proc = spawn(join(bin, 'explorer_window'), folder ? [folder] : [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let buf = '';
  proc.stdout.on('data', (d) => {
    buf += d;
    for (let nl; (nl = buf.indexOf('\n')) >= 0; ) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      let event;
      try {
        event = JSON.parse(line);
      } catch {
        continue; // not one of its reports
      }
      onEvent(event);
    }
  });
  return proc;
}

/** The environment the run's pieces share on a machine that may have no desktop session: GIO's
 * settings are kept in memory, as nothing of the run needs them kept. Through dconf each write
 * (a file dialog makes dozens) asks for a session bus and, with none, for dbus-launch, and warns
 * when that fails. */
export function quietDesktopEnv(env) {
  return { GSETTINGS_BACKEND: 'memory', ...env };
}

/** How a child ended, for a person: "exit status 3" or "signal SIGSEGV". */
const howEnded = (code, signal) => (signal ? `signal ${signal}` : `exit status ${code}`);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The size of the machine's Shell journal now: where the records of what starts later begin. */
export function journalEnd(machine) {
  try {
    return statSync(join(machine, 'shell', 'journal.jsonl')).size;
  } catch {
    return 0;
  }
}

/** The process that process `pid` started to go on as the program when it restarted itself (its
 * "relaunch" record in the machine's Shell journal, written after byte `from`), or 0. */
export function relaunchedAs(machine, pid, from = 0) {
  let text = '';
  try {
    const fd = openSync(join(machine, 'shell', 'journal.jsonl'), 'r');
    try {
      const size = statSync(join(machine, 'shell', 'journal.jsonl')).size;
      const buf = Buffer.alloc(Math.max(0, size - from));
      readSync(fd, buf, 0, buf.length, from);
      text = buf.toString('utf8');
    } finally {
      closeSync(fd);
    }
  } catch {
    return 0;
  }
  let found = 0;
  for (const line of text.split('\n')) {
    if (!line.includes('"relaunch"')) continue;
    try {
      const r = JSON.parse(line);
      if (r.call === 'relaunch' && r.pid === pid && Number.isInteger(r.new_pid)) found = r.new_pid;
    } catch {}
  }
  return found;
}

/** Whether process `pid` runs (a zombie has ended). */
export function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^[ZX]/.test(stat.slice(stat.lastIndexOf(')') + 2));
  } catch {
    return false;
  }
}

/** Puts the program's main window (of process `pid`) at the screen's left and the Explorer window
 * (X window `explorerXid`) beside it, as a person would: the program opens in the middle of the
 * screen, over the Explorer window. Leaves them where they are when they cannot both be seen whole,
 * when the program's window is no main window (a start that failed shows only a small one), when
 * the program has ended, or without xdotool; resolves to whether it moved them. */
export async function arrangeWindows(env, pid, explorerXid, { minWidth = 480, minHeight = 400, timeoutMs = 60000, alive = () => true } = {}) {
  const xdo = (...args) => {
    try {
      return execFileSync('xdotool', args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 10000 }).trim();
    } catch {
      return ''; // not found, or no xdotool
    }
  };
  const geometry = (w) => Object.fromEntries(xdo('getwindowgeometry', '--shell', w).split('\n').map((l) => l.split('=').map((v, i) => (i ? Number(v) : v))));
  let program = '';
  for (const end = Date.now() + timeoutMs; !program && Date.now() < end; await sleep(250))
    program = xdo('search', '--onlyvisible', '--pid', String(pid), '--name', '^Brindlecove$').split('\n')[0];
  const [screenW, screenH] = xdo('getdisplaygeometry').split(' ').map(Number);
  if (!program || !screenW) return false;
  const { WIDTH: width, HEIGHT: height } = geometry(program);
  const beside = Math.min(820, screenW - width);
  if (!width || beside < minWidth || !(height >= minHeight) || !alive()) return false;
  xdo('windowmove', program, '0', '0');
  xdo('windowsize', String(explorerXid), String(beside), String(Math.min(height, screenH)));
  xdo('windowmove', String(explorerXid), String(width), '0');
  return true;
}

async function main() {
  const { values } = parseArgs({ options: { build: { type: 'string', default: 'build' }, fresh: { type: 'boolean', default: false } } });
  const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
  const build = resolve(root, values.build);
  const bin = join(build, 'bin');
  const machine = machineFolder();
  if (values.fresh && existsSync(machine)) {
    // Only a machine folder goes: never a folder the variable names by mistake.
    if (!existsSync(join(machine, 'machine.json'))) {
      console.error(`${machine} holds no stand-in machine (no machine.json); not removing it`);
      process.exit(2);
    }
    rmSync(machine, { recursive: true, force: true });
  }
  const env = quietDesktopEnv({ ...process.env, BRINDLECOVE_MACHINE: machine });
  const fresh = !existsSync(join(machine, 'machine.json'));

  const children = [];
  let service = null;
  let ending = false;
  // The program's process once it restarted itself: not our child, followed by its id.
  let followed = 0;
  const stop = async () => {
    for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
    if (followed && running(followed)) process.kill(followed, 'SIGTERM');
    if (service && service.proc.exitCode === null && service.proc.signalCode === null) await service.stop();
  };
  // A piece that did not start: named in one line, the others stopped, the run ends.
  const fail = async (what) => {
    if (ending) return;
    ending = true;
    console.error(`make run: ${what}; stopping.`);
    await stop();
    process.exit(1);
  };
  for (const sig of ['SIGINT', 'SIGTERM'])
    process.on(sig, () => {
      ending = true;
      stop().then(() => process.exit(130));
    });

  // The service starts while the program is installed.
  const stateDir = join(machine, 'stand-in-service');
  let serviceStarting = null;
  if (!env.BRINDLECOVE_SERVICE_ORIGIN) {
    const models = join(build, 'model_service', 'files');
    // A release published to it without a package offers this build's installer.
    const args = ['--state-dir', stateDir, '--cert-dir', join(stateDir, 'cert'), '--installer-build', bin];
    if (existsSync(models)) args.push('--models', models);
    serviceStarting = spawnStandIn(args).then(
      (s) => (service = s),
      (e) => fail(`the stand-in web service did not start (${String(e?.message ?? e).trim()})`),
    );
  }
  let installed;
  try {
    installed = installProgram(bin, env);
    if (fresh && installed.documents_host && installed.pictures_host) addSamples(installed.documents_host, installed.pictures_host);
  } catch (e) {
    await serviceStarting;
    return fail(`the program could not be installed on the stand-in machine (${String(e?.message ?? e).trim()})`);
  }
  await serviceStarting;
  if (service) {
    env.BRINDLECOVE_SERVICE_ORIGIN = service.origin;
    env.BRINDLECOVE_SERVICE_TEST_CERT = service.cert;
    // The releases the stand-in publishes are signed with its own update key.
    env.BRINDLECOVE_UPDATER_TEST_PUBKEY = service.updaterPubkey;
    // For the person who publishes a release to this run's service (README): its control calls
    // name this secret. The folder is its owner's alone.
    const secretFile = join(stateDir, 'control-secret');
    rmSync(secretFile, { force: true });
    writeFileSync(secretFile, `${service.controlSecret}\n`, { mode: 0o600 });
  }
  const lines = [
    `Brindlecove, installed at ${installed.folder} on the stand-in machine ${machine}`,
    service
      ? `stand-in web service at ${service.origin}; accounts: demo / ${env.BC_STANDIN_USER_PASSWORD || 'demo1234'}, admin / ${env.BC_STANDIN_ADMIN_PASSWORD || 'admin123'}`
      : `web service: ${env.BRINDLECOVE_SERVICE_ORIGIN}`,
    `the stand-in Explorer shows ${installed.documents}: right-click a folder for the program's menu`,
    `everything lasts to the next "make run"; "make run-clean" starts afresh`,
  ];
  console.log(lines.join('\n'));
  // Gone later, it is said; the program goes on (its calls to the service fail as offline).
  service?.proc.once('exit', (code, signal) => {
    if (!ending) console.error(`make run: the stand-in web service ended (${howEnded(code, signal)})`);
  });

  let explorerReady;
  const explorerXid = new Promise((resolve) => (explorerReady = resolve));
  let explorerShown = false;
  const explorer = startExplorerWindow(bin, env, installed.documents, (e) => {
    if (e.event !== 'ready') return;
    explorerShown = true;
    explorerReady(e.xid);
  });
  children.push(explorer);
  explorer.once('error', (e) => fail(`the stand-in Explorer window did not start (${e.message})`));
  // Closed by the person later, it is simply gone; before it showed, it failed.
  explorer.once('exit', (code, signal) => {
    if (!explorerShown) fail(`the stand-in Explorer window did not start (${howEnded(code, signal)})`);
  });
  const journalFrom = journalEnd(machine);
  const program = spawn(installed.program_host, [], { env, stdio: 'inherit' });
  children.push(program);
  program.once('error', (e) => fail(`Brindlecove did not start (${e.message})`));
  if (program.pid) console.log(`Brindlecove runs as process ${program.pid}`);
  // Each start of the program (the first, and each restart it makes of itself) is placed alike.
  const arrange = (pid) => explorerXid.then((xid) => arrangeWindows(env, pid, xid, { alive: () => running(pid) })).catch(() => {});
  arrange(program.pid);

  const [code, signal] = await new Promise((done) => program.once('exit', (c, sig) => done([c, sig])));
  // Quit by the person: the run ends with it. Anything else is a failure of the program.
  if (code !== 0) return fail(`Brindlecove ended with ${howEnded(code, signal)}`);
  // Restarted by itself (after an update): the run goes on with the process it started, until
  // that one ends (a process not ours: how it ended is not ours to see).
  for (let pid = program.pid, next; (next = relaunchedAs(machine, pid, journalFrom)) && running(next); pid = next) {
    followed = next;
    console.log(`Brindlecove restarted itself; it runs as process ${next}`);
    arrange(next);
    while (running(next)) await sleep(250);
  }
  ending = true;
  await stop();
  process.exit(0);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(e?.message ?? e);
    process.exit(1);
  });
}
