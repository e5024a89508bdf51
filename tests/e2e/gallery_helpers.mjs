// What a reader of the gallery sees: the works whose card shows in its visible area, and holes
// there. The gallery draws only the rows near its visible part, so these look at the screen,
// not at how many cards the document holds.

// In the page: `look(area)` answers the ids of the cards in the gallery's visible area and the
// holes, a group's grid whose visible part its drawn cards do not cover from top to bottom (the
// gap between two rows is none).
const LOOK = `const look = (a) => {
  const box = a.getBoundingClientRect();
  const ids = [];
  let holes = 0;
  for (const grid of a.querySelectorAll('.grid-cards')) {
    const g = grid.getBoundingClientRect();
    const top = Math.max(g.top, box.top);
    const bottom = Math.min(g.bottom, box.bottom);
    if (bottom <= top) continue;
    const cards = [...grid.querySelectorAll('.icon-card')].map((c) => [c, c.getBoundingClientRect()]);
    for (const [c, r] of cards) if (r.bottom > box.top && r.top < box.bottom) ids.push(c.dataset.iconId);
    if (!cards.length || cards[0][1].top > top + 6 || cards[cards.length - 1][1].bottom < bottom - 6) holes++;
  }
  return { ids, holes, top: a.scrollTop, end: a.scrollTop + a.clientHeight >= a.scrollHeight - 1 };
};`;

/** The gallery's visible area now: { ids, holes, top, end }. */
export async function galleryView(session) {
  return await session.execute(`${LOOK} return look(document.querySelector('[data-view="gallery"]'));`);
}

/** Scrolls the gallery from its top to its end, 40 % of a screen at a time, and back to its top:
 * { ids: how many works' cards showed, holes }. */
export async function scrollThroughGallery(session) {
  return await session.executeAsync(`const done = arguments[0];
    ${LOOK}
    const a = document.querySelector('[data-view="gallery"]');
    const later = (fn) => requestAnimationFrame(() => requestAnimationFrame(fn));
    const ids = new Set();
    let holes = 0;
    const step = () => {
      const seen = look(a);
      for (const id of seen.ids) ids.add(id);
      holes += seen.holes;
      if (!seen.end) {
        a.scrollTop += Math.round(a.clientHeight * 0.4);
        return later(step);
      }
      a.scrollTop = 0;
      later(() => done({ ids: ids.size, holes }));
    };
    a.scrollTop = 0;
    later(step);`);
}

/** Scrolls the gallery from its top, half a screen at a time, until the work's card is in its
 * visible area, as a reader looking for it would; false when the gallery has no such card. */
export async function scrollToCard(session, id) {
  return await session.executeAsync(`const [id, done] = arguments;
    ${LOOK}
    const a = document.querySelector('[data-view="gallery"]');
    const later = (fn) => requestAnimationFrame(() => requestAnimationFrame(fn));
    const step = () => {
      const seen = look(a);
      if (seen.ids.includes(id)) return done(true);
      if (seen.end) return done(false);
      a.scrollTop += Math.round(a.clientHeight / 2);
      later(step);
    };
    a.scrollTop = 0;
    later(step);`, id);
}
