#!/usr/bin/env node
// Starts the stand-in web service on loopback over HTTPS with a fresh test certificate.
//   node tools/service/main.mjs [--port N] [--models DIR] [--cert-dir DIR] [--state-dir DIR]
//                               [--reveal-reset-code] [--installer-build BIN]
// --installer-build names a build's bin folder: a release published without a package (POST
// /__control/settings {"release": {"version": "1.2.0"}}) offers that build's installer.
// --state-dir keeps accounts, files and works there from one run to the next (and the port, when
// it is still free).
// Prints one JSON line: {"origin": "...", "cert": ".../cert.pem", "updaterPubkey": "...",
// "controlSecret": "..."}. /__control/ calls name the secret in the X-Stand-In-Control header; it
// is made afresh at each start unless BC_STANDIN_CONTROL_SECRET gives one. Start the test build
// of the program with
//   BRINDLECOVE_SERVICE_ORIGIN=<origin> BRINDLECOVE_SERVICE_TEST_CERT=<cert>
// and, to take the releases it publishes (POST /__control/settings {"release": ...}),
//   BRINDLECOVE_UPDATER_TEST_PUBKEY=<updaterPubkey>
// The seeded accounts' passwords come from BC_STANDIN_ADMIN_PASSWORD / BC_STANDIN_USER_PASSWORD
// (defaults "admin123" and "demo1234").
import { randomBytes } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

import { makeTestCertificate } from './cert.mjs';
import { createStandIn } from './service.mjs';
import { privateFolder } from './state_store.mjs';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '0' },
    models: { type: 'string' },
    'cert-dir': { type: 'string' },
    'state-dir': { type: 'string' },
    'reveal-reset-code': { type: 'boolean', default: false },
    'installer-build': { type: 'string' },
  },
});

const controlSecret = process.env.BC_STANDIN_CONTROL_SECRET || randomBytes(32).toString('base64url');
delete process.env.BC_STANDIN_CONTROL_SECRET;
async function start() {
  // Before anything is put into it (the certificate's key may be made inside it).
  if (values['state-dir']) privateFolder(values['state-dir']);
  const certDir = values['cert-dir'] ?? mkdtempSync(join(tmpdir(), 'bc-standin-cert-'));
  const { key, cert, certPath } = makeTestCertificate(certDir);
  const service = createStandIn({
    key,
    cert,
    port: Number(values.port),
    modelsDir: values.models,
    stateDir: values['state-dir'],
    revealResetCode: values['reveal-reset-code'],
    installerBuild: values['installer-build'],
    controlSecret,
    adminPassword: process.env.BC_STANDIN_ADMIN_PASSWORD,
    userPassword: process.env.BC_STANDIN_USER_PASSWORD,
  });
  const origin = await service.listen();
  process.stdout.write(JSON.stringify({ origin, cert: certPath, updaterPubkey: service.updateKey.pub, controlSecret }) + '\n');
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => service.close().then(() => process.exit(0)));
}

// A start that fails says why in one line (whoever started it shows that line).
start().catch((e) => {
  console.error(`stand-in: ${e?.message ?? e}`);
  process.exit(1);
});
