#!/usr/bin/env node
// `make run`: the whole system on this machine. Lays the built program out on the stand-in
// machine as its installer would, starts the stand-in web service (unless
// BRINDLECOVE_SERVICE_ORIGIN names another), the stand-in Explorer window at the user's Documents
// and the program against the service; stops the service and the window when the program ends.
//   node tools/run/run.mjs --build DIR [--fresh]
// The machine is BRINDLECOVE_MACHINE's folder, else the default one; the service keeps its
// accounts and works in the machine folder's "stand-in-service". --fresh starts both afresh.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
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
      if (line.trim()) onEvent(JSON.parse(line));
    }
  });
  return proc;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Puts the program's main window (of process `pid`) at the screen's left and the Explorer window
 * (X window `explorerXid`) beside it, as a person would: the program opens in the middle of the
 * screen, over the Explorer window. Leaves them where they are when they cannot both be seen whole,
 * or without xdotool; resolves to whether it moved them. */
export async function arrangeWindows(env, pid, explorerXid, { minWidth = 480, timeoutMs = 60000 } = {}) {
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
  if (!width || beside < minWidth) return false;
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
  const env = { ...process.env, BRINDLECOVE_MACHINE: machine };
  const fresh = !existsSync(join(machine, 'machine.json'));
  const installed = installProgram(bin, env);
  if (fresh && installed.documents_host && installed.pictures_host) addSamples(installed.documents_host, installed.pictures_host);

  const children = [];
  let service = null;
  if (!env.BRINDLECOVE_SERVICE_ORIGIN) {
    const models = join(build, 'model_service', 'files');
    const args = ['--state-dir', join(machine, 'stand-in-service'), '--cert-dir', join(machine, 'stand-in-service', 'cert')];
    if (existsSync(models)) args.push('--models', models);
    service = await spawnStandIn(args);
    env.BRINDLECOVE_SERVICE_ORIGIN = service.origin;
    env.BRINDLECOVE_SERVICE_TEST_CERT = service.cert;
    // The releases the stand-in publishes are signed with its own update key.
    env.BRINDLECOVE_UPDATER_TEST_PUBKEY = service.updaterPubkey;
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

  let explorerReady;
  const explorerXid = new Promise((resolve) => (explorerReady = resolve));
  const explorer = startExplorerWindow(bin, env, installed.documents, (e) => e.event === 'ready' && explorerReady(e.xid));
  children.push(explorer);
  const program = spawn(installed.program_host, [], { env, stdio: 'inherit' });
  children.push(program);
  console.log(`Brindlecove runs as process ${program.pid}`);
  explorerXid.then((xid) => arrangeWindows(env, program.pid, xid)).catch(() => {});

  const stop = async () => {
    for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
    await service?.stop();
  };
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => stop().then(() => process.exit(130)));
  const code = await new Promise((done) => program.once('exit', (c, signal) => done(c ?? (signal ? 1 : 0))));
  await stop();
  process.exit(code);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(e?.message ?? e);
    process.exit(1);
  });
}
