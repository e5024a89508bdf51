// Web-view benchmarks of the program under Xvfb, each beside its peer or limit in the same run:
//   ipc      round trip of synchronous commands measured in the page, beside a peer page whose
//            calls are answered through WebKit's direct reply, bare or after the same command
//            body, and behind the program's own isolated bridge (bench_ipc_peer), the sides
//            taking turns in blocks; each peer block is set beside the program blocks around it
//   startup  process start to the page's first paint as the page reports it (no WebDriver),
//            beside an empty WebKitGTK window (bench_empty_webview --paint); then the memory
//            (PSS/RSS) of all the processes of each, started through WebKitWebDriver
// usage: node webview_bench.mjs <build folder> ipc|startup
// BENCH_QUICK=1: a few calls and starts, to show that the benchmark runs.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';

import { Harness, sleep } from '../tests/e2e/webdriver.mjs';

const [build, what] = process.argv.slice(2);
const program = join(build, 'bin', 'Brindlecove');
const peer = join(build, 'bin', 'bench_empty_webview');
const ipcPeer = join(build, 'bin', 'bench_ipc_peer');
const fmt = (x, d = 2) => Number(x).toFixed(d);
const QUICK = process.env.BENCH_QUICK === '1';

// Runs the peer in the harness's display; resolves with the first line that matches `want`.
function runPeer(env, args, want = /^\{/, extraEnv = {}, binary = peer) {
  return new Promise((resolve, reject) => {
    const p = spawn(binary, args, { env: { ...env, ...extraEnv }, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    let found;
    const timer = setTimeout(() => p.kill('SIGKILL'), 120000);
    p.stdout.on('data', (d) => {
      out += d;
      if (found !== undefined) return;
      found = out.split('\n').find((l) => want.test(l));
      if (found !== undefined) p.kill('SIGTERM');
    });
    // Settled once the process is gone, so the next start never meets it (one instance only).
    p.on('exit', () => {
      clearTimeout(timer);
      if (found !== undefined) resolve(found);
      else reject(new Error(`${binary} ${args.join(' ')} ended without an answer`));
    });
  });
}

// Milliseconds from spawning `binary` to the first paint its page reports, and to the steps on
// the way: the page's report is "first-paint <Unix ms> <navigation start, Unix ms> <ms to
// DOMContentLoaded> [<mark>=<ms> ...]", the last two from navigation start.
async function firstPaint(env, binary, args, extraEnv) {
  const t0 = Date.now();
  const line = await runPeer(env, args, /^first-paint \d+/, extraEnv, binary);
  const [paint, nav, dcl, ...marks] = line.split(' ').slice(1);
  const at = (ms) => Number(nav) - t0 + Number(ms);
  const steps = { 'page asked for': Number(nav) - t0, DOMContentLoaded: at(dcl) };
  for (const m of marks) steps[m.slice(0, m.indexOf('='))] = at(m.slice(m.indexOf('=') + 1));
  return { paint: Number(paint) - t0, steps };
}

// The calls the IPC benchmark times. `peer` names the side that does the same work with none of
// the program's bridge around it: `bare` for a command that only answers a fixed text, `work` for
// one whose body reads or writes files (the peer runs the core's own body of it).
const IPC_CASES = [
  { cmd: 'plugin:app|version', args: {}, peer: 'bare', work: 'answers a fixed text (the version)' },
  {
    cmd: 'get_install_invite_code',
    args: {},
    peer: 'work',
    work: 'looks for invite.dat beside the program and reads it (absent here: answers null)',
  },
  {
    cmd: 'log_frontend_error',
    args: { message: 'bench', source: 'bench.js', lineno: '1', colno: '2', stack: 'at bench' },
    peer: 'work',
    work: 'appends one entry to the per-second and the whole crash log',
  },
  { cmd: 'log_frontend_error', args: {}, peer: 'work', work: 'argument check only: rejects (missing key)' },
];

// One block of `n` sequential calls of `side` in the page, timed by the page; the same script for
// every side. `side`: 'program' (the program's bridge), 'bare' or 'work' (the peer's page).
const IPC_LOOP = `const [side, cmd, args, n, done] = arguments;
  const invoke = side === 'program' ? window.__BC_IPC__.invoke : window.__peer[side];
  (async () => {
    const t = [];
    let ok = 0;
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await invoke(cmd, args).then(() => ok++, () => {});
      t.push(performance.now() - t0);
    }
    done({ t, ok });
  })();`;

const sum = (xs) => xs.reduce((a, b) => a + b, 0);
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const quantile = (xs, q) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
// The 90% interval of the median of `xs`, by resampling (a fixed seed: the same data prints the
// same interval).
function medianInterval(xs) {
  let seed = 12345;
  const rand = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32);
  const meds = [];
  for (let k = 0; k < 2000; k++) meds.push(median(xs.map(() => xs[Math.floor(rand() * xs.length)])));
  return `${fmt(quantile(meds, 0.05))}-${fmt(quantile(meds, 0.95))}`;
}
const load = () => loadavg().map((x) => fmt(x, 1)).join(' ');

// A round trip the machine kept waiting (measured 2 ms or more; most calls take under 1 ms)
// counts as 2 ms in the "typical" figures. The page clock has 1 ms steps, and a call starts at
// any point between them, so a call's steps average to its true time below that cap.
const STALL_MS = 2;

async function ipc() {
  // Blocks of 100 calls, so a clock step is ~1% of a block; short enough to stay within one
  // stretch of a shared machine's load, and the sides take turns block by block.
  const rounds = QUICK ? 1 : 60;
  const block = QUICK ? 10 : 100;
  const warm = QUICK ? 10 : 200;
  const goal = 1.15;
  const ours = new Harness(program);
  const theirs = new Harness(ipcPeer);
  await ours.setUp();
  await theirs.setUp();
  try {
    const sp = await ours.start();
    const sq = await theirs.start();
    await sp.waitFor("return document.documentElement.dataset.pageReady === '1'");
    await sq.waitFor("return document.documentElement.dataset.pageReady === '1'");
    const sessionOf = (side) => (side === 'program' ? sp : sq);
    const run = (side, c, n) => sessionOf(side).executeAsync(IPC_LOOP, side, c.cmd, c.args, n);
    console.log(`IPC round trip measured in the page: per command ${rounds} blocks of ${block} sequential calls per peer side,`);
    console.log(`  each between two blocks of the program, after ${warm} unmeasured calls per side (the script engine's compilers settle)`);
    console.log('  every side is timed by the same loop script with the same arguments, each program under WebKitWebDriver in its own Xvfb:');
    console.log('    program  Brindlecove, window.__BC_IPC__.invoke: bridge, dispatch, the command, the answer');
    console.log(`    bare     ${ipcPeer} page: the handler answers a fixed text through the direct reply (no work)`);
    console.log('    same     the same peer page: the handler parses the call, runs the core\'s own body of the');
    console.log('             command and answers [id, ok, value] through the direct reply');
    console.log("    bridge   the same peer page behind the program's own bridge: the page's object hands the call");
    console.log("             to the relay in the bridge's isolated world (which keeps the handler out of other");
    console.log("             frames) and back; its handler does what same does (bare's answer for the version)");
    console.log('  figure: each peer block against the mean of the program blocks just before and after it (a drift');
    console.log('  of the load cancels); the median of those ratios and its 90% interval; means are time / calls.');
    console.log(`  typical: the same with every call capped at ${STALL_MS} ms ("waited": the share of calls the machine kept`);
    console.log(`  waiting ${STALL_MS} ms or more, which the full figure counts whole)`);
    console.log(`  goal for each: program within ${goal}x of the side doing the same work (bare for a fixed answer, else same)`);
    console.log(`  load average at the start: ${load()}`);
    for (const c of IPC_CASES) {
      const peerSide = c.peer === 'bare' ? 'bare' : 'work';
      const peerName = c.peer === 'bare' ? 'bare' : 'same';
      const peers = [peerSide, 'bridge'];
      const sides = ['program', ...peers];
      for (const side of sides) await run(side, c, warm);
      // Program and peer blocks alternate, so every block follows a block of the other program
      // (one right after the other program's burst runs slower while its web process is busy).
      const blocks = [];
      const take = async (side) => {
        const { t, ok } = await run(side, c, block);
        const typ = sum(t.map((x) => Math.min(x, STALL_MS))) / block;
        blocks.push({ side, t, ok, ms: sum(t) / block, typ });
      };
      await take('program');
      for (let r = 0; r < rounds; r++) {
        for (let j = 0; j < peers.length; j++) {
          await take(peers[(r + j) % peers.length]);
          await take('program');
        }
      }
      const ratios = (side, key) => {
        const out = [];
        for (let i = 1; i < blocks.length; i += 2)
          if (blocks[i].side === side) out.push((blocks[i - 1][key] + blocks[i + 1][key]) / 2 / blocks[i][key]);
        return out;
      };
      const st = Object.fromEntries(
        sides.map((s) => {
          const bs = blocks.filter((b) => b.side === s);
          const t = bs.flatMap((b) => b.t);
          const waited = t.filter((x) => x >= STALL_MS).length / t.length;
          return [s, { mean: sum(t) / t.length, waited, ok: sum(bs.map((b) => b.ok)), n: t.length }];
        }),
      );
      const answered = (x) => (x.ok === x.n ? 'answers' : x.ok === 0 ? 'rejects' : `${x.ok}/${x.n} answered`);
      console.log(`  ${c.cmd} ${JSON.stringify(c.args)}: ${c.work}`);
      for (const s of sides) {
        const x = st[s];
        const name = (s === 'work' ? 'same' : s).padEnd(8);
        console.log(`    ${name} mean ${fmt(x.mean, 3)} ms  waited ${fmt(x.waited * 100, 1)}%  (${answered(x)})`);
      }
      const full = ratios(peerSide, 'ms');
      const typ = ratios(peerSide, 'typ');
      const f = median(full);
      console.log(
        `    program/${peerName} ${fmt(f)}x (90% ${medianInterval(full)}x)  typical ${fmt(median(typ))}x (90% ${medianInterval(typ)}x)` +
          `  means ${fmt(st.program.mean / st[peerSide].mean)}x  goal <= ${goal}x: ${f <= goal ? 'met' : 'MISSED'}`,
      );
      console.log(`goal: IPC ${c.cmd}, program/${peerName}: ${fmt(f)}x (<= ${goal}x) ${f <= goal ? 'met' : 'MISSED'}`);
      const viaBridge = median(ratios('bridge', 'ms'));
      console.log(
        `    (program/bridge ${fmt(viaBridge)}x is the rest of the program's path; bridge/${peerName}` +
          ` ${fmt(f / viaBridge)}x is what the isolated bridge costs)   load ${load()}`,
      );
    }
  } finally {
    await ours.tearDown();
    await theirs.tearDown();
  }
}

function descendants(root) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parent.set(Number(d), ppid);
    } catch {}
  }
  const out = [];
  for (const pid of parent.keys()) {
    for (let p = parent.get(pid); p; p = parent.get(p)) {
      if (p === root) {
        out.push(pid);
        break;
      }
    }
  }
  return out;
}

function memoryOf(pids) {
  let pss = 0;
  let rss = 0;
  const names = [];
  for (const pid of pids) {
    try {
      const roll = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss += Number(roll.match(/^Pss:\s+(\d+)/m)[1]);
      rss += Number(roll.match(/^Rss:\s+(\d+)/m)[1]);
      names.push(readFileSync(`/proc/${pid}/comm`, 'utf8').trim());
    } catch {}
  }
  return { pss: pss / 1024, rss: rss / 1024, names };
}

async function startOnce(binary, readyScript) {
  const h = new Harness(binary);
  await h.setUp();
  try {
    const t0 = performance.now();
    const s = await h.start();
    await s.waitFor(readyScript, 60000);
    const ms = performance.now() - t0;
    await sleep(1500); // let the processes settle before measuring memory
    const mem = memoryOf(descendants(h.driver.pid));
    return { ms, ...mem };
  } finally {
    await h.tearDown();
  }
}

async function paintTimes() {
  const runs = QUICK ? 1 : 7;
  const h = new Harness(program);
  await h.setUp();
  try {
    const ours = [];
    const empty = [];
    // One stand-in machine for every start of the program: the second and later starts, as a user has them.
    const env = { ...h.env, BC_REPORT_FIRST_PAINT: '1' };
    await firstPaint(env, program, [], {}); // warm-up: disk caches, shader and font caches
    await firstPaint(env, peer, ['--paint'], {});
    for (let i = 0; i < runs; i++) {
      ours.push(await firstPaint(env, program, [], {}));
      empty.push(await firstPaint(env, peer, ['--paint'], {}));
    }
    const o = median(ours.map((r) => r.paint));
    const e = median(empty.map((r) => r.paint));
    // Each step's median over the runs, from process start, in the order the steps came.
    const steps = (rs) =>
      Object.keys(rs[0].steps)
        .filter((k) => rs.every((r) => Number.isFinite(r.steps[k]) && r.steps[k] >= 0))
        .map((k) => [k, median(rs.map((r) => r.steps[k]))])
        .sort((a, b) => a[1] - b[1])
        .map(([k, ms]) => `${k} ${ms}`)
        .join(', ');
    console.log(`Process start to the page's first paint (reported by the page), median of ${runs}, no WebDriver`);
    console.log(`  Brindlecove   ${o} ms   runs: ${ours.map((r) => r.paint).join(' ')}`);
    console.log(`  empty window  ${e} ms   runs: ${empty.map((r) => r.paint).join(' ')}   (${peer} --paint)`);
    console.log(`  ratio         ${fmt(o / e)}x (goal <= 1.2x)`);
    console.log(`goal: start to first paint / empty WebKitGTK window: ${fmt(o / e)}x (<= 1.2x) ${o / e <= 1.2 ? 'met' : 'MISSED'}`);
    console.log('  where the time goes (ms from process start, medians):');
    console.log(`    Brindlecove   ${steps(ours)}, first paint ${o}`);
    console.log(`    empty window  ${steps(empty)}, first paint ${e}`);
  } finally {
    await h.tearDown();
  }
}

async function startup() {
  await paintTimes();
  const runs = QUICK ? 1 : 3;
  const measure = async (binary, ready) => {
    await startOnce(binary, ready); // warm-up: disk caches, shader and font caches
    const r = [];
    for (let i = 0; i < runs; i++) r.push(await startOnce(binary, ready));
    return { ms: median(r.map((x) => x.ms)), pss: median(r.map((x) => x.pss)), rss: median(r.map((x) => x.rss)), names: r[0].names };
  };
  const ours = await measure(program, "return document.documentElement.dataset.pageReady === '1'");
  const empty = await measure(peer, "return document.readyState === 'complete' && !!document.getElementById('root')");
  console.log(`Memory, and start to page ready through WebKitWebDriver, median of ${runs} (peer: an empty WebKitGTK window)`);
  console.log(`  Brindlecove   ${fmt(ours.ms, 0)} ms   PSS ${fmt(ours.pss, 1)} MiB   RSS ${fmt(ours.rss, 1)} MiB   [${ours.names.join(', ')}]`);
  console.log(`  empty window  ${fmt(empty.ms, 0)} ms   PSS ${fmt(empty.pss, 1)} MiB   RSS ${fmt(empty.rss, 1)} MiB   [${empty.names.join(', ')}]`);
  console.log(`  ratio         start ${fmt(ours.ms / empty.ms)}x   PSS ${fmt(ours.pss / empty.pss)}x   RSS ${fmt(ours.rss / empty.rss)}x`);
}

if (what === 'ipc') await ipc();
else if (what === 'startup') await startup();
else {
  console.error('usage: webview_bench.mjs <build> ipc|startup');
  process.exit(2);
}
