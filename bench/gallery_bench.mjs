// The gallery in the real program against the stand-in web service:
//   first screen page load to the first frame that fills the gallery's visible area with cards
//                (or shows every card, when fewer fill it), with 1,000 works, beside the same page
//                whose list is empty (goal: within 1.5x)
//   every card   page load to the frame after every card of 1,000 works has its place in the
//                gallery and the last one is reached and painted: once the gallery holds all
//                1,000 works, its scroll area jumps to the end and the clock stops at the frame
//                after the last work's card is in the visible area (its position read) (goal:
//                within 3x of the empty list). The gallery draws only the rows near its visible
//                part, so once after the timed loads the whole gallery is scrolled through and
//                every work's card must have been seen, with no hole in the visible area.
//   menu rebuild the context-menu configuration written after a category change, cold (the icon
//                cache emptied first, so every icon is converted) and again (cached ICOs reused:
//                no new files)
// usage: node gallery_bench.mjs <build folder>
// BENCH_QUICK=1: one page load of a few works, to show that the benchmark runs.
import { existsSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { startStandIn } from '../tools/service/index.mjs';
import { scrollThroughGallery, scrollToCard } from '../tests/e2e/gallery_helpers.mjs';
import { Harness, sleep } from '../tests/e2e/webdriver.mjs';

const [build] = process.argv.slice(2);
const program = join(build, 'bin', 'Brindlecove');
const QUICK = process.env.BENCH_QUICK === '1';
const RUNS = QUICK ? 1 : 5;
const WORKS = QUICK ? 30 : 1000;
const MENU_WORK = String(Math.min(500, WORKS));
const WORKS_SHOWN = WORKS.toLocaleString('en-US');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const STYLES = ['免费图标', '简约线条', '马卡龙'];
const styleOf = (i) => STYLES[i % STYLES.length];
// The gallery's last card: the last work of the last style group (groups come in the order of
// their first work).
const lastWorkId = (works) => {
  const groups = new Map();
  for (let i = 0; i < works; i++) groups.set(styleOf(i), String(i + 1));
  return [...groups.values()].pop() ?? '';
};

async function withProgram(works, fn) {
  const svc = await startStandIn();
  const template = svc.state.works.find((w) => w.iconShape === 'folder' && w.filePaths.length);
  svc.state.works = Array.from({ length: works }, (_, i) => ({
    ...template,
    id: String(i + 1),
    title: `作品 ${i + 1}`,
    customStyleName: styleOf(i),
  }));
  const h = new Harness(program, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath });
  await h.setUp();
  try {
    const s = await h.start();
    await s.switchToLabel('main');
    await s.waitFor("return document.documentElement.dataset.pageReady === '1'");
    await s.waitFor(`return !!document.querySelector('input[name="username"]')`);
    await s.execute(`document.querySelector('[data-mode="login"]')?.click()`);
    for (const [name, value] of [['username', 'demo'], ['password', 'demo1234']]) {
      const el = await s.cmd('POST', '/element', { using: 'css selector', value: `input[name="${name}"]` });
      const id = Object.values(el)[0];
      await s.cmd('POST', `/element/${id}/clear`, {});
      await s.cmd('POST', `/element/${id}/value`, { text: value });
    }
    await s.execute(`document.querySelector('.signin-submit').click()`);
    await s.waitFor("return document.querySelector('[data-sidebar]') !== null");
    return await fn(s, h);
  } finally {
    await h.tearDown();
    await svc.close();
  }
}

// Milliseconds from the page's start to the first frame whose gallery holds `cards` cards (and,
// for an empty list, the empty-list notice after the works request answered).
async function firstPaint(s, cards) {
  return await paints(s, cards);
}

async function paints(s, cards) {
  const first = [];
  const all = [];
  let late = 0;
  const answered = [];
  const asked = [];
  for (let i = 0; i < RUNS; i++) {
    // Start every load from a quiet program: the previous load's pictures and menu writes done
    // (the menu write goes through the program, not the page's network: a fixed pause covers it).
    await sleep(2500);
    let seen = -1;
    for (let quiet = 0; quiet < 3; ) {
      await sleep(400);
      const n = await s.execute("return performance.getEntriesByType('resource').length");
      quiet = n === seen ? quiet + 1 : 0;
      seen = n;
    }
    // Wait for the new document (a fixed pause is too short on a loaded machine: the old page
    // would unload under the measuring script).
    // The old document is emptied first: tearing down a page of 1,000 cards happens inside the
    // next load's clock and is no part of drawing the gallery.
    await s.execute("document.body.textContent = ''; return true;");
    await sleep(200);
    await s.execute('window.__bcBenchOld = true; location.reload(); return true;');
    await s.waitFor('return window.__bcBenchOld === undefined', 30000);
    // first: the first frame whose gallery area is filled with cards (a card starts below its
    // visible bottom) or holds every card; all: the frame after the gallery holds every work
    // (each with its place), was scrolled to its end and shows the last work's card there.
    const t = await s.executeAsync(
      `const [cards, last, done] = arguments;
       const out = {};
       const area = () => document.querySelector('[data-view="gallery"]');
       const list = () => document.querySelectorAll('[data-view="gallery"] .icon-card');
       const answered = () => performance.getEntriesByType('resource').some((e) => e.name.includes('/api/artworks?') && e.responseEnd > 0);
       const screenFilled = (shown) => {
         if (shown.length === 0) return false;
         if (shown.length === cards) return true;
         let box = shown[0].parentElement;
         while (box && box !== document.body && box.scrollHeight <= box.clientHeight) box = box.parentElement;
         const bottom = Math.min(window.innerHeight, box && box !== document.body ? box.getBoundingClientRect().bottom : window.innerHeight);
         return shown[shown.length - 1].getBoundingClientRect().top >= bottom;
       };
       const firstReady = () => cards > 0 ? screenFilled(list()) : !!document.querySelector('[data-view="gallery"] [data-empty]') && answered();
       // Shown before this script ran: the time is then an overestimate; counted and reported.
       out.late = firstReady();
       // The last card inside the gallery's visible area (reading its position lays it out).
       const lastShown = (a) => {
         const card = a.querySelector('[data-icon-id="' + last + '"]');
         if (!card) return false;
         const r = card.getBoundingClientRect();
         const box = a.getBoundingClientRect();
         return r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
       };
       const allReady = () => {
         if (cards === 0) return true;
         const a = area();
         if (!a || Number(a.dataset.cards) !== cards) return false;
         if (!out.jumped) {
           out.jumped = true;
           a.scrollTop = a.scrollHeight;
         }
         return lastShown(a);
       };
       const tick = () => {
         if (out.first === undefined && firstReady()) out.first = performance.now();
         if (out.first !== undefined && allReady()) {
           return requestAnimationFrame(() => {
             const works = performance.getEntriesByType('resource').find((e) => e.name.includes('/api/artworks?'));
             done({ first: out.first, all: performance.now(), late: out.late, answered: works ? works.responseEnd : 0, asked: works ? works.startTime : 0 });
           });
         }
         requestAnimationFrame(tick);
       };
       tick();`,
      cards,
      lastWorkId(cards),
    );
    first.push(t.first);
    all.push(t.all);
    if (t.late) late++;
    answered.push(t.answered);
    asked.push(t.asked);
  }
  return { first: median(first), all: median(all), late, answered: median(answered), asked: median(asked), seen: cards > 0 ? await scrollThroughGallery(s) : null };
}

const full = await withProgram(WORKS, async (s, h) => {
  const paint = await paints(s, WORKS);
  // Menu rebuild: put a work into a category and wait for the file to change.
  const machine = JSON.parse(readFileSync(join(h.machine, 'machine.json'), 'utf8'));
  const hostC = machine.drives.find((d) => d.letter === 'C').host_root;
  const data = join(hostC, 'Users', machine.user_name, 'AppData', 'Local', 'com.brindlecove.app');
  const file = join(data, 'shell_menu_config.json');
  const cache = join(data, 'icon_cache');
  const count = () => (existsSync(cache) ? readdirSync(cache).length : 0);
  const stamp = () => (existsSync(file) ? statSync(file).mtimeMs : 0);
  // the start-up write of the free list runs first; wait for it to settle
  const settle = async () => {
    let last = -1;
    for (;;) {
      await sleep(1500);
      const now = stamp();
      if (now === last) return;
      last = now;
    }
  };
  await settle();
  const rebuild = async (id) => {
    // The gallery draws the rows near its visible part: bring the card there first.
    if (!(await scrollToCard(s, id))) throw new Error(`no work ${id} in the gallery`);
    const before = stamp();
    const t0 = Date.now();
    await s.execute(`const card = document.querySelector('[data-icon-id="${id}"]');
      card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));`);
    await s.waitFor(`return !!document.querySelector('[data-menu="categories"] [data-category="0"] .grid-menu-pick')`);
    await s.execute(`document.querySelector('[data-category="0"] .grid-menu-pick').click()`);
    while (stamp() === before) await sleep(10);
    return Date.now() - t0;
  };
  // Cold: every icon of the menu converted again.
  rmSync(cache, { recursive: true, force: true });
  const filesBefore = count();
  const cold = await rebuild(MENU_WORK);
  const filesAfterCold = count();
  const warm = await rebuild(MENU_WORK); // removes it again: same icons, all cached
  const filesAfterWarm = count();
  const warm2 = await rebuild(MENU_WORK);
  return { paint, cold, warm: Math.min(warm, warm2), newCold: filesAfterCold - filesBefore, newWarm: count() - filesAfterWarm + (filesAfterWarm - filesAfterCold) };
});
const empty = await withProgram(0, (s) => firstPaint(s, 0));

console.log(`Gallery first paint, median of ${RUNS} page loads`);
console.log(`  ${WORKS_SHOWN} works: first screen ${full.paint.first.toFixed(0)} ms   empty list ${empty.first.toFixed(0)} ms   ratio ${(full.paint.first / empty.first).toFixed(2)} (goal <= 1.5)`);
console.log(`  ${WORKS_SHOWN} works: every card placed, scrolled to the last and it painted ${full.paint.all.toFixed(0)} ms   ratio to the empty list ${(full.paint.all / empty.first).toFixed(2)} (goal <= 3)`);
const goalLine = (figure, value, limit) =>
  console.log(`goal: ${figure}: ${value.toFixed(2)}x (<= ${limit}x) ${value <= limit ? 'met' : 'MISSED'}`);
goalLine(`gallery first screen of ${WORKS_SHOWN} works / empty list`, full.paint.first / empty.first, 1.5);
goalLine(`gallery every card of ${WORKS_SHOWN} works / empty list`, full.paint.all / empty.first, 3);
console.log(`  first works page asked/answered at ${full.paint.asked.toFixed(0)}/${full.paint.answered.toFixed(0)} ms (${WORKS_SHOWN} works), ${empty.asked.toFixed(0)}/${empty.answered.toFixed(0)} ms (empty list)`);
console.log(`  scrolled through once: ${full.paint.seen.ids} of ${WORKS_SHOWN} works' cards seen, ${full.paint.seen.holes} holes in the visible area${full.paint.seen.ids === WORKS && full.paint.seen.holes === 0 ? '' : '   NOT EVERY CARD REACHABLE'}`);
if (full.paint.late + empty.late) console.log(`  (${full.paint.late + empty.late} page loads had drawn before the measuring script ran: their times are overestimates)`);
console.log('Context-menu configuration rebuild after a category change (12 free icons + the category)');
console.log(`  cold (icon cache emptied) ${full.cold} ms (${full.newCold} new ICO files)   again ${full.warm} ms (${full.newWarm} new ICO files)   ratio ${(full.warm / full.cold).toFixed(2)}`);
