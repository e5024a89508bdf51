// The cursor workshop's tint preview in the real program: a picture is dropped on a role card,
// then swatches are clicked in turn; each time counts from the click to the tinted preview
// decoded on screen. A 4000x3000 photo beside a 512x512 picture (goal: within 2x, because
// previews work at preview size, not at the photo's own).
// usage: node tint_preview_bench.mjs <build folder>
// BENCH_QUICK=1: one swatch each on small pictures, to show that the benchmark runs.
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';

import { startStandIn } from '../tools/service/index.mjs';
import { Harness } from '../tests/e2e/webdriver.mjs';

const [build] = process.argv.slice(2);
const program = join(build, 'bin', 'Brindlecove');
const QUICK = process.env.BENCH_QUICK === '1';
const RUNS = QUICK ? 1 : 7;
const [SMALL, LARGE] = QUICK ? [[64, 64], [400, 300]] : [[512, 512], [4000, 3000]];
const SWATCHES = ['#ef4444', '#3b82f6', '#22c55e', '#a855f7'];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A photo-like picture: smooth colour fields with fine texture, so that it compresses as a
// real photo roughly would and every pixel differs from its neighbours.
function photoPng(w, h) {
  const raw = Buffer.alloc(h * (w * 4 + 1));
  for (let y = 0; y < h; y++) {
    const row = y * (w * 4 + 1);
    for (let x = 0; x < w; x++) {
      const o = row + 1 + x * 4;
      raw[o] = (x * 255) / w + ((x * 7 + y * 13) & 15);
      raw[o + 1] = (y * 255) / h + ((x * 11 + y * 3) & 15);
      raw[o + 2] = 128 + 100 * Math.sin((x + y) / 90);
      raw[o + 3] = 255;
    }
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 6 })), chunk('IEND', Buffer.alloc(0))]);
}

const svc = await startStandIn();
const h = new Harness(program, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath });
await h.setUp();
try {
  const s = await h.start();
  await s.timeouts({ script: 120000 });
  await s.switchToLabel('main');
  await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
  await s.waitFor(`return !!document.querySelector('input[name="username"]')`);
  await s.execute(`document.querySelector('[data-mode="login"]')?.click()`);
  for (const [name, value] of [['username', 'admin'], ['password', 'admin123']]) {
    const el = await s.cmd('POST', '/element', { using: 'css selector', value: `input[name="${name}"]` });
    const id = Object.values(el)[0];
    await s.cmd('POST', `/element/${id}/clear`, {});
    await s.cmd('POST', `/element/${id}/value`, { text: value });
  }
  await s.execute(`document.querySelector('.signin-submit').click()`);
  await s.waitFor(`return document.querySelector('[data-root="main"]')?.dataset.admin === 'true'`, 30000);
  await s.execute(`document.querySelector('[data-tool="cursor"]').click()`);
  await s.waitFor(`return !!document.querySelector('[data-role="hand"]')`);

  const measure = async (role, png) => {
    await s.execute(
      `const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
       const dt = new DataTransfer();
       dt.items.add(new File([bytes], 'picture.png', { type: 'image/png' }));
       document.querySelector('[data-role="' + arguments[0] + '"]').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));`,
      role,
      png.toString('base64'),
    );
    await s.waitFor(`const i = document.querySelector('[data-role="${role}"] .hs-img'); return !!i && i.complete && i.naturalWidth > 0`, 60000);
    const times = [];
    for (let i = 0; i < RUNS + 1; i++) {
      const t = await s.executeAsync(
        `const [role, colour, done] = arguments;
         const card = document.querySelector('[data-role="' + role + '"]');
         const before = card.querySelector('.hs-img').getAttribute('src');
         const t0 = performance.now();
         card.querySelector('[data-tint="' + colour + '"]').click();
         const tick = () => {
           const img = card.querySelector('.hs-img');
           if (img.dataset.tinted === 'true' && img.getAttribute('src') !== before)
             return img.decode().then(() => done(performance.now() - t0), () => done(-1));
           setTimeout(tick, 1);
         };
         tick();`,
        role,
        SWATCHES[i % SWATCHES.length],
      );
      if (i > 0) times.push(t); // the first one also decodes the picture for the editor
    }
    return median(times);
  };

  const small = await measure('hand', photoPng(...SMALL));
  const large = await measure('text', photoPng(...LARGE));
  const ratio = large / small;
  console.log(`tint preview ${SMALL.join('x')}     median ${small.toFixed(1)} ms over ${RUNS} swatches`);
  console.log(`tint preview ${LARGE.join('x')}   median ${large.toFixed(1)} ms over ${RUNS} swatches`);
  console.log(`ratio large/small ${ratio.toFixed(2)} (goal <= 2.00)`);
  console.log(`goal: tint preview ${LARGE.join('x')} / ${SMALL.join('x')}: ${ratio.toFixed(2)}x (<= 2x) ${ratio <= 2 ? 'met' : 'MISSED'}`);
} finally {
  await h.tearDown();
  await svc.close();
}
