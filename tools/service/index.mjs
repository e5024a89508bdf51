// Test-side entry: start the stand-in in this process or as a child process.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeTestCertificate } from './cert.mjs';
import { createStandIn } from './service.mjs';

export { createStandIn, makeTestCertificate };

/** In-process: a fresh certificate, a listening service; resolves to the service with `origin`,
 * `certPath`, `ca` (PEM) and `control(path, body)` / `close()`. */
export async function startStandIn(options = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'bc-standin-'));
  const { key, cert, certPath } = makeTestCertificate(dir);
  const service = createStandIn({ key, cert, ...options });
  await service.listen();
  return Object.assign(service, { certPath, ca: cert, dir });
}

/** As a child process (so that the program under test and the service are apart); resolves to
 * { origin, cert, proc, stop() }. */
export function spawnStandIn(args = [], env = {}) {
  const main = join(dirname(fileURLToPath(import.meta.url)), 'main.mjs');
  return new Promise((resolve, reject) => {
    const proc = spawn(process.execPath, [main, ...args], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    proc.stderr.on('data', (d) => (err += d));
    proc.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) {
        const info = JSON.parse(out.slice(0, nl));
        resolve({ ...info, proc, stop: () => new Promise((r) => { proc.once('exit', r); proc.kill('SIGTERM'); }) });
      }
    });
    proc.once('exit', (code) => reject(new Error(`stand-in ended (${code}): ${err}`)));
  });
}
