// Shared steps of the settings, update and administration end-to-end tests.
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callStandIn } from '../../tools/service/index.mjs';

export const shotsDir = () => {
  const dir = process.env.BC_E2E_SHOTS ?? mkdtempSync(join(tmpdir(), 'bc-e2e-shots-'));
  mkdirSync(dir, { recursive: true });
  return dir;
};

// Calls the stand-in directly (set-up and checks), trusting its certificate.
export const service = callStandIn;

// The Shell journal of the stand-in machine: one JSON record per line.
export function journal(machineRoot) {
  const file = join(machineRoot, 'shell', 'journal.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

export async function startMain(h) {
  const s = await h.start();
  await s.switchToLabel('main');
  await s.waitFor("return document.documentElement.dataset.pageReady === '1'", 60000);
  await s.waitFor("return document.visibilityState === 'visible'", 60000);
  return s;
}

// Page helpers bound to one session. Clicks go by script: the page zoom shifts WebDriver's
// click coordinates.
export function pageOf(s, shots) {
  const p = {
    find: async (css) => Object.values(await s.cmd('POST', '/element', { using: 'css selector', value: css }))[0],
    click: async (css, ms = 30000) => {
      await s.waitFor(`return !!document.querySelector(${JSON.stringify(css)})`, ms);
      await s.execute('document.querySelector(arguments[0]).click()', css);
    },
    type: async (css, text) => {
      await s.waitFor(`return !!document.querySelector(${JSON.stringify(css)})`, 30000);
      const id = await p.find(css);
      await s.cmd('POST', `/element/${id}/clear`, {});
      // clearing fires no input event; the page's fields listen for input
      await s.execute("document.querySelector(arguments[0]).dispatchEvent(new Event('input', { bubbles: true }))", css);
      if (text) await s.cmd('POST', `/element/${id}/value`, { text });
    },
    text: (css) => s.execute(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`),
    has: (css) => s.execute(`return !!document.querySelector(${JSON.stringify(css)})`),
    waitFor: (css, ms = 30000) => s.waitFor(`return !!document.querySelector(${JSON.stringify(css)})`, ms),
    waitGone: (css, ms = 30000) => s.waitFor(`return !document.querySelector(${JSON.stringify(css)})`, ms),
    waitText: (css, expected, ms = 30000) =>
      s.waitFor(`return (document.querySelector(${JSON.stringify(css)})?.textContent ?? '').includes(${JSON.stringify(expected)})`, ms),
    screenshot: (name) => s.pageScreenshot(join(shots, name)),
    signIn: async (name, password) => {
      await p.waitFor('input[name="username"]', 60000);
      await s.execute(`document.querySelector('[data-mode="login"]')?.click()`);
      await p.type('input[name="username"]', name);
      await p.type('input[name="password"]', password);
      await s.execute(`document.querySelector('.signin-submit').click()`);
      await s.waitFor("return document.querySelector('[data-sidebar]') !== null", 60000);
    },
  };
  return p;
}
