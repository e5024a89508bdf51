// Test-side entry: start the stand-in in this process or as a child process.
import { spawn } from 'node:child_process';
import { request } from 'node:https';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeTestCertificate } from './cert.mjs';
import { CONTROL_SECRET_HEADER, createStandIn } from './service.mjs';

export { CONTROL_SECRET_HEADER, createStandIn, makeTestCertificate };

/** The headers a /__control/ call to `svc` (a started stand-in) carries: its run's secret. */
export const controlHeaders = (svc) => ({ [CONTROL_SECRET_HEADER]: svc.controlSecret });

/** In-process: a fresh certificate, a listening service; resolves to the service with `origin`,
 * `certPath`, `ca` (PEM), `controlSecret` and `close()`. */
export async function startStandIn(options = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'bc-standin-'));
  const { key, cert, certPath } = makeTestCertificate(dir);
  const service = createStandIn({ key, cert, ...options });
  await service.listen();
  return Object.assign(service, { certPath, ca: cert, dir });
}

/** As a child process (so that the program under test and the service are apart); resolves to
 * { origin, cert, updaterPubkey, controlSecret, proc, stop() }. */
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
    proc.once('exit', (code) => reject(new Error(`stand-in ended (${code}): ${err.trim()}`)));
  });
}

/** One HTTPS request to a started stand-in (test set-up and checks), trusting only its
 * certificate; resolves to { status, json }. A body goes as JSON with its length (a DELETE with a
 * body loses it otherwise); `token` goes as the bearer; a control call names the run's secret. */
export function callStandIn(svc, method, path, body, token) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    const headers = {};
    if (data) {
      headers['content-type'] = 'application/json';
      headers['content-length'] = data.length;
    }
    if (token) headers.authorization = `Bearer ${token}`;
    if (path.startsWith('/__control/')) Object.assign(headers, controlHeaders(svc));
    const req = request(new URL(path, svc.origin), { method, ca: svc.ca, headers }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, json: text ? JSON.parse(text) : null }));
    });
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}
