// Finding the front panel ("face") of a folder picture: the area a sticker photo goes on.
// Plain pixel maths on RGBA arrays, so it runs the same on a canvas and in unit tests.

export interface FaceRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Pixels {
  width: number;
  height: number;
  /** RGBA, row by row, as ImageData gives it. */
  data: Uint8ClampedArray | Uint8Array;
}

export const CANVAS_EDGE = 512;

/** Used whenever no face can be found: the window 48,144 416x272 shrunk by 6 on each side. */
export const DEFAULT_FACE: FaceRect = { x: 54, y: 150, w: 404, h: 260 };

const ALPHA_SEEN = 16;
const ALPHA_SOLID = 128;
const CONTRAST_SEEN = 40;
const EDGE_MIN_DISTANCE = 25;

function boundsOf(p: Pixels, counts: (i: number) => boolean): FaceRect | null {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -1;
  let maxY = -1;
  // Every second row and column is enough to bound a picture of 512 pixels.
  for (let y = 0; y < p.height; y += 2) {
    for (let x = 0; x < p.width; x += 2) {
      if (!counts((y * p.width + x) * 4)) continue;
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
  }
  if (maxX < 0) return null;
  return { x: minX, y: minY, w: maxX - minX + 2, h: maxY - minY + 2 };
}

export function findAlphaBounds(p: Pixels): FaceRect | null {
  return boundsOf(p, (i) => p.data[i + 3]! > ALPHA_SEEN);
}

/** Bounds of what differs from the mean of the four corners (an opaque photo of a folder). */
export function findContrastBounds(p: Pixels): FaceRect | null {
  if (p.width === 0 || p.height === 0) return null;
  const corners = [0, p.width - 1, (p.height - 1) * p.width, p.height * p.width - 1].map((k) => k * 4);
  const ref = [0, 1, 2, 3].map((c) => corners.reduce((sum, i) => sum + p.data[i + c]!, 0) / 4);
  const d = p.data;
  return boundsOf(
    p,
    (i) =>
      Math.abs(d[i]! - ref[0]!) + Math.abs(d[i + 1]! - ref[1]!) + Math.abs(d[i + 2]! - ref[2]!) + Math.abs(d[i + 3]! - ref[3]!) >
      CONTRAST_SEEN,
  );
}

export function findFolderFace(p: Pixels, b: FaceRect): FaceRect {
  const W = b.w;
  const H = b.h;
  const alpha = (r: number, c: number): number => {
    const x = b.x + c;
    const y = b.y + r;
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) return 0;
    return p.data[(y * p.width + x) * 4 + 3]!;
  };
  const span = (r: number): [number, number] | null => {
    let first = -1;
    let last = -1;
    for (let c = 0; c < W; c++) {
      if (alpha(r, c) > ALPHA_SEEN) {
        if (first < 0) first = c;
        last = c;
      }
    }
    return first < 0 ? null : [first, last];
  };

  const k0 = Math.round(H * 0.36);
  const m0 = Math.max(2, Math.round(Math.min(W, H) * 0.002));
  const fallback: FaceRect = { x: b.x + m0, y: b.y + k0 + m0, w: W - 2 * m0, h: H - k0 - 2 * m0 };

  // The bottom quarter gives the width of the folder's front.
  let left = Infinity;
  let right = -Infinity;
  const band = Math.max(1, Math.round(H * 0.25));
  for (let r = H - band; r < H; r++) {
    const s = span(r);
    if (!s) continue;
    left = Math.min(left, s[0]);
    right = Math.max(right, s[1]);
  }
  if (!Number.isFinite(left) || right - left < W * 0.3) return fallback;

  const colourStart = Math.round(W * 0.25);
  const colourEnd = Math.round(W * 0.75);
  const rowColour = (r: number): [number, number, number] | null => {
    let n = 0;
    let R = 0;
    let G = 0;
    let B = 0;
    const y = b.y + r;
    if (y < 0 || y >= p.height) return null;
    for (let c = colourStart; c < colourEnd; c += 2) {
      const x = b.x + c;
      if (x < 0 || x >= p.width) continue;
      const i = (y * p.width + x) * 4;
      if (p.data[i + 3]! <= ALPHA_SOLID) continue;
      R += p.data[i]!;
      G += p.data[i + 1]!;
      B += p.data[i + 2]!;
      n++;
    }
    return n === 0 ? null : [R / n, G / n, B / n];
  };

  // The colour edge between the folder's back and its front flap; the lower row wins a tie.
  let edge = -1;
  let best = -1;
  for (let r = Math.round(H * 0.88); r >= Math.round(H * 0.2) + 3; r--) {
    const a = rowColour(r);
    const c = rowColour(r - 2);
    if (!a || !c) continue;
    const dist = Math.hypot(a[0] - c[0], a[1] - c[1], a[2] - c[2]);
    if (dist > best) {
      best = dist;
      edge = r;
    }
  }

  if (best < EDGE_MIN_DISTANCE) {
    // No colour edge: the panel is where the rows keep the width of the bottom.
    const bandWidth = right - left + 1;
    const tol = Math.round(W * 0.08);
    edge = H - 1;
    for (let r = H - 2; r >= 0; r--) {
      const s = span(r);
      if (!s || s[1] - s[0] + 1 > bandWidth * 1.06 || s[0] > left + tol || s[1] < right - tol) break;
      edge = r;
    }
  }

  if (edge <= Math.round(H * 0.15)) return fallback;
  const m = Math.max(2, Math.round((right - left + 1) * 0.002));
  return { x: b.x + left + m, y: b.y + edge + m, w: right - left + 1 - 2 * m, h: H - edge - 2 * m };
}

/** Bounds of the drawn content (alpha, else contrast for an opaque picture), then its face. */
export function locateFace(p: Pixels): FaceRect {
  let bounds = findAlphaBounds(p);
  const limit = CANVAS_EDGE * 0.96;
  if (!bounds || bounds.w > limit || bounds.h > limit) bounds = findContrastBounds(p);
  if (bounds && bounds.w >= 16 && bounds.h >= 16) return findFolderFace(p, bounds);
  return { ...DEFAULT_FACE };
}
