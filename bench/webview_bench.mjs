// Web-view benchmarks of the program under Xvfb, each beside its peer or limit in the same run:
//   ipc      round trip of synchronous commands measured in the page (1,000 calls each)
//   startup  start to "page ready" and the memory (PSS/RSS) of all the program's processes,
//            beside an empty WebKitGTK window (bench_empty_webview)
// usage: node webview_bench.mjs <build folder> ipc|startup
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

import { Harness, invokeInPage, sleep } from '../tests/e2e/webdriver.mjs';

const [build, what] = process.argv.slice(2);
const program = join(build, 'bin', 'Brindlecove');
const peer = join(build, 'bin', 'bench_empty_webview');
const fmt = (x, d = 2) => Number(x).toFixed(d);

async function ipc() {
  const h = new Harness(program);
  await h.setUp();
  try {
    const s = await h.start();
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    const goalMs = 2;
    console.log(`IPC round trip in the page, 1,000 sequential calls each (goal: median < ${goalMs} ms)`);
    console.log('  (the page clock has 1 ms steps: percentiles are whole ms, the mean is total/1000)');
    for (const cmd of ['plugin:app|version', 'get_install_invite_code', 'log_frontend_error']) {
      const args = cmd === 'log_frontend_error' ? {} : {};
      const probe = await invokeInPage(s, cmd, args);
      const r = await s.executeAsync(
        `const [cmd, args, done] = arguments;
         (async () => {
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
      console.log(
        `  ${cmd.padEnd(24)} (${kind}) mean ${fmt(r.mean, 3)} ms  median ${fmt(r.median, 0)} ms  p99 ${fmt(r.p99, 0)} ms  max ${fmt(r.max, 0)} ms  mean/goal ${fmt(r.mean / goalMs)}`,
      );
    }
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

async function startup() {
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
  console.log(`Start to page ready under Xvfb through WebKitWebDriver, median of ${runs} (peer: an empty WebKitGTK window)`);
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
