// Web-view benchmarks of the program under Xvfb, each beside its peer or limit in the same run:
//   ipc      round trip of synchronous commands measured in the page (1,000 calls each), beside
//            a bare page whose calls are answered through WebKit's direct reply
//            (bench_empty_webview --ipc)
//   startup  process start to the page's first paint as the page reports it (no WebDriver),
//            beside an empty WebKitGTK window (bench_empty_webview --paint); then the memory
//            (PSS/RSS) of all the processes of each, started through WebKitWebDriver
// usage: node webview_bench.mjs <build folder> ipc|startup
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

import { Harness, invokeInPage, sleep } from '../tests/e2e/webdriver.mjs';

const [build, what] = process.argv.slice(2);
const program = join(build, 'bin', 'Brindlecove');
const peer = join(build, 'bin', 'bench_empty_webview');
const fmt = (x, d = 2) => Number(x).toFixed(d);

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

// Milliseconds from spawning `binary` to the first paint its page reports (Unix ms on stdout).
async function firstPaint(env, binary, args, extraEnv) {
  const t0 = Date.now();
  const line = await runPeer(env, args, /^first-paint \d+/, extraEnv, binary);
  return Number(line.split(' ')[1]) - t0;
}

async function ipc() {
  const h = new Harness(program);
  await h.setUp();
  try {
    const s = await h.start();
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    const goalMs = 2;
    console.log(`IPC round trip in the page, 1,000 sequential calls each after 50 unmeasured (goal: median < ${goalMs} ms)`);
    console.log('  (the page clock has 1 ms steps: percentiles are whole ms, the mean is total/1000)');
    for (const cmd of ['plugin:app|version', 'get_install_invite_code', 'log_frontend_error']) {
      const args = cmd === 'log_frontend_error' ? {} : {};
      const probe = await invokeInPage(s, cmd, args);
      const r = await s.executeAsync(
        `const [cmd, args, done] = arguments;
         (async () => {
           for (let i = 0; i < 50; i++) await window.__BC_IPC__.invoke(cmd, args).catch(() => {});
           const t = [];
           const start = performance.now();
           for (let i = 0; i < 1000; i++) {
             const t0 = performance.now();
             await window.__BC_IPC__.invoke(cmd, args).catch(() => {});
             t.push(performance.now() - t0);
           }
           t.sort((a, b) => a - b);
           done({ mean: (performance.now() - start) / 1000, median: t[500], p99: t[990], max: t[999] });
         })();`,
        cmd,
        args,
      );
      const kind = probe.ok ? 'answers' : 'rejects';
      const bare = JSON.parse(await runPeer(h.env, ['--ipc', cmd, '1000']));
      console.log(
        `  ${cmd.padEnd(24)} (${kind}) mean ${fmt(r.mean, 3)} ms  median ${fmt(r.median, 0)} ms  p99 ${fmt(r.p99, 0)} ms  max ${fmt(r.max, 0)} ms  mean/goal ${fmt(r.mean / goalMs)}`,
      );
      console.log(
        `  ${'  bare direct-reply page'.padEnd(33)} mean ${fmt(bare.mean, 3)} ms  median ${fmt(bare.median, 0)} ms  p99 ${fmt(bare.p99, 0)} ms  max ${fmt(bare.max, 0)} ms  program/bare ${fmt(r.mean / bare.mean)}x (goal <= 1.1x)`,
      );
    }
    console.log(`  peer: ${peer} --ipc <command> 1000 (bare page, webkit.messageHandlers.call.postMessage with reply)`);
  } finally {
    await h.tearDown();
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
  const runs = 7;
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
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const o = median(ours);
    const e = median(empty);
    console.log(`Process start to the page's first paint (reported by the page), median of ${runs}, no WebDriver`);
    console.log(`  Brindlecove   ${o} ms   runs: ${ours.join(' ')}`);
    console.log(`  empty window  ${e} ms   runs: ${empty.join(' ')}   (${peer} --paint)`);
    console.log(`  ratio         ${fmt(o / e)}x (goal <= 1.2x)`);
  } finally {
    await h.tearDown();
  }
}

async function startup() {
  await paintTimes();
  const runs = 3;
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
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
