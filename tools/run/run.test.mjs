// `make run`'s launcher with stand-in pieces: a piece that does not start is named, the others are
// stopped and the run ends with status 1; a program the person quits ends the run quietly.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';

const launcher = join(dirname(fileURLToPath(import.meta.url)), 'run.mjs');

const script = (path, body) => {
  writeFileSync(path, `#!/bin/bash\n${body}\n`);
  chmodSync(path, 0o755);
};

// A build folder whose pieces behave as told. The program and the Explorer window write their
// process ids, so that the test can see whether they were stopped. The program ends by itself
// after a while, as a person quitting it would (a launcher that waits for it ends too).
function fakeBuild({ explorer = 'ready', program = 'runs' }) {
  const dir = mkdtempSync(join(tmpdir(), 'bc-run-launcher-'));
  const bin = join(dir, 'build', 'bin');
  mkdirSync(bin, { recursive: true });
  const programHost = program === 'missing' ? join(dir, 'no-such-program') : join(dir, 'program');
  script(join(bin, 'install_program'),
    `echo '${JSON.stringify({ folder: 'C:\\Program Files\\Brindlecove', program_host: programHost, documents: 'C:\\Users\\u\\Documents' })}'`);
  script(join(bin, 'explorer_window'), {
    ready: `echo $$ >'${dir}/explorer.pid'; echo 'not a report'; echo '{"event":"ready","xid":0}'; exec sleep 60`,
    fails: `echo $$ >'${dir}/explorer.pid'; echo 'explorer_window: cannot open display' >&2; sleep 1; exit 1`,
  }[explorer]);
  script(join(dir, 'program'), {
    runs: `echo $$ >'${dir}/program.pid'; exec sleep 8`,
    quits: `echo $$ >'${dir}/program.pid'; sleep 2; exit 0`,
    // Restarts itself as an update does: starts its successor, journals it, ends. The successor
    // notes whether the Explorer window still runs just before it ends.
    restarts: `echo $$ >'${dir}/program.pid'; sleep 1
      ( sleep 3; kill -0 "$(cat '${dir}/explorer.pid')" && touch '${dir}/explorer-ran-on' ) & next=$!
      echo $next >'${dir}/next.pid'; mkdir -p "$BRINDLECOVE_MACHINE/shell"
      printf '{"seq":1,"call":"relaunch","pid":%d,"new_pid":%d}\\n' $$ $next >>"$BRINDLECOVE_MACHINE/shell/journal.jsonl"
      exit 0`,
    fails: `echo $$ >'${dir}/program.pid'; echo 'Brindlecove: cannot open the display' >&2; sleep 1; exit 3`,
  }[program] ?? 'exit 0');
  return dir;
}

const running = (pidFile) => {
  if (!existsSync(pidFile)) return false;
  try {
    const stat = readFileSync(`/proc/${Number(readFileSync(pidFile, 'utf8'))}/stat`, 'utf8');
    return !/^[ZX]/.test(stat.slice(stat.lastIndexOf(')') + 2)); // a zombie has ended
  } catch {
    return false;
  }
};
// Stopped: ended within a few seconds of the launcher (a stopped piece may take a moment).
const stopped = async (pidFile) => {
  for (const end = Date.now() + 5000; running(pidFile) && Date.now() < end; ) await new Promise((r) => setTimeout(r, 50));
  return !running(pidFile);
};

function launch(dir, env) {
  return new Promise((resolve) => {
    const p = spawn(process.execPath, [launcher, '--build', join(dir, 'build')], {
      env: { ...process.env, BRINDLECOVE_MACHINE: join(dir, 'machine'), BRINDLECOVE_SERVICE_ORIGIN: 'https://127.0.0.1:9', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => p.kill('SIGKILL'), 60000);
    p.once('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, out, err });
    });
  });
}

describe('make run\'s launcher', () => {
  const cases = [
    {
      name: 'the Explorer window fails to start',
      pieces: { explorer: 'fails' },
      message: /^make run: the stand-in Explorer window did not start \(exit status 1\); stopping\.$/m,
      stopped: ['program.pid'],
    },
    {
      name: 'the program fails',
      pieces: { program: 'fails' },
      message: /^make run: Brindlecove ended with exit status 3; stopping\.$/m,
      stopped: ['explorer.pid'],
    },
    {
      name: 'the program is missing',
      pieces: { program: 'missing' },
      message: /^make run: Brindlecove did not start \(spawn .*no-such-program ENOENT\); stopping\.$/m,
      stopped: ['explorer.pid'],
    },
    {
      name: 'the web service fails to start',
      pieces: {},
      // Its state folder cannot be made: a file is in the way.
      prepare: (dir) => {
        mkdirSync(join(dir, 'machine'), { recursive: true });
        writeFileSync(join(dir, 'machine', 'stand-in-service'), 'in the way');
      },
      env: { BRINDLECOVE_SERVICE_ORIGIN: '' },
      message: /^make run: the stand-in web service did not start \(stand-in ended \(1\): .*\); stopping\.$/m,
      stopped: [],
      notStarted: ['program.pid', 'explorer.pid'],
    },
  ];
  for (const c of cases)
    it(`names the piece and stops the others when ${c.name}`, async () => {
      const dir = fakeBuild(c.pieces);
      c.prepare?.(dir);
      const r = await launch(dir, c.env);
      assert.equal(r.code, 1, r.out + r.err);
      assert.match(r.err, c.message);
      for (const f of c.stopped) {
        assert.ok(existsSync(join(dir, f)), `${f}: started`);
        assert.ok(await stopped(join(dir, f)), `${f}: stopped`);
      }
      for (const f of c.notStarted ?? []) assert.equal(existsSync(join(dir, f)), false, `${f}: not started`);
    });

  it('ends quietly with the program the person quits, and stops the Explorer window', async () => {
    const dir = fakeBuild({ program: 'quits' });
    const r = await launch(dir);
    assert.equal(r.code, 0, r.out + r.err);
    assert.equal(r.err, '');
    assert.match(r.out, /^Brindlecove runs as process \d+$/m);
    assert.ok(await stopped(join(dir, 'explorer.pid')));
  });

  // An xdotool that answers for the windows and writes down what it was asked: each program
  // process has one window, `height` high, on a 1920 x 1080 screen.
  const fakeXdotool = (dir, height) => {
    mkdirSync(join(dir, 'fakebin'));
    script(join(dir, 'fakebin', 'xdotool'), `echo "$*" >>'${dir}/xdotool.log'
      case "$1" in
        search) while [ "$1" != --pid ]; do shift; done; echo "$2" ;;
        getdisplaygeometry) echo '1920 1080' ;;
        getwindowgeometry) printf 'WINDOW=%s\nX=500\nY=200\nWIDTH=1000\nHEIGHT=${height}\n' "$3" ;;
      esac`);
    return { PATH: `${join(dir, 'fakebin')}:${process.env.PATH}` };
  };
  const asked = (dir) => (existsSync(join(dir, 'xdotool.log')) ? readFileSync(join(dir, 'xdotool.log'), 'utf8') : '');

  it('places the program\'s main window and the Explorer window side by side, and leaves the Explorer window alone beside a small one', async () => {
    for (const [height, placed] of [[800, true], [147, false]]) {
      const dir = fakeBuild({ program: 'quits' });
      const r = await launch(dir, fakeXdotool(dir, height));
      assert.equal(r.code, 0, r.out + r.err);
      const pid = Number(readFileSync(join(dir, 'program.pid'), 'utf8'));
      const moves = asked(dir).split('\n').filter((l) => /^window(move|size)/.test(l));
      assert.deepEqual(moves, placed ? [`windowmove ${pid} 0 0`, 'windowsize 0 820 800', 'windowmove 0 1000 0'] : [], `height ${height}`);
    }
  });

  it('follows the program across its own restart, and ends with the process it started', async () => {
    const dir = fakeBuild({ program: 'restarts' });
    const r = await launch(dir, fakeXdotool(dir, 800));
    assert.equal(r.code, 0, r.out + r.err);
    const next = Number(readFileSync(join(dir, 'next.pid'), 'utf8'));
    assert.match(r.out, new RegExp(`^Brindlecove restarted itself; it runs as process ${next}$`, 'm'));
    assert.ok(existsSync(join(dir, 'explorer-ran-on')), 'the Explorer window ran on with the new process');
    // the restarted window is placed as the first one was
    assert.ok(asked(dir).includes(`windowmove ${next} 0 0\n`), asked(dir));
    assert.ok(await stopped(join(dir, 'explorer.pid')));
  });
});
