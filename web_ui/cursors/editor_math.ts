// The role editor's arithmetic: hotspots under rotation, the rotation handle, colours in HSV,
// and the tint the program applies when it renders a cursor (same formula, same rounding).

export type Hotspot = [number, number];

const round3 = (v: number) => Math.round(v * 1000) / 1000;
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The one setter every hotspot change goes through: three decimals, 0..1. */
export function normaliseHotspot([x, y]: readonly [number, number]): Hotspot {
  return [clamp01(round3(x)), clamp01(round3(y))];
}

/** A click at (u, v) from the box's centre (fractions, −0.5..0.5) on a picture turned by `deg`
 * clockwise, as a point of the unrotated picture. */
export function hotspotFromClick(u: number, v: number, deg: number): Hotspot {
  const a = (deg * Math.PI) / 180;
  return normaliseHotspot([0.5 + u * Math.cos(a) + v * Math.sin(a), 0.5 - u * Math.sin(a) + v * Math.cos(a)]);
}

/** Where the hotspot of the unrotated picture shows on the turned one (fractions of the box). */
export function markerPosition([x, y]: readonly [number, number], deg: number): [number, number] {
  const a = (deg * Math.PI) / 180;
  return [0.5 + (x - 0.5) * Math.cos(a) - (y - 0.5) * Math.sin(a), 0.5 + (x - 0.5) * Math.sin(a) + (y - 0.5) * Math.cos(a)];
}

/** Nudges in the unrotated picture's coordinates. */
export function nudgeHotspot(h: readonly [number, number], dir: 'up' | 'right' | 'down' | 'left'): Hotspot {
  const [x, y] = h;
  const d = { up: [0, -0.01], right: [0.01, 0], down: [0, 0.01], left: [-0.01, 0] }[dir];
  return normaliseHotspot([x + d[0]!, y + d[1]!]);
}

/** The rotation handle: one degree per pixel dragged, in steps of 5, within −180..180. */
export function rotationFromDrag(start: number, dx: number): number {
  const r = Math.round((start + dx) / 5) * 5;
  return Math.min(180, Math.max(-180, r)) + 0; // + 0 turns −0 into 0
}

export interface Hsv {
  h: number;
  s: number;
  v: number;
}

const HEX6 = /^#[0-9a-fA-F]{6}$/;
const hex2 = (n: number) => n.toString(16).padStart(2, '0');

export function rgbToHex(r: number, g: number, b: number): string {
  return '#' + hex2(r) + hex2(g) + hex2(b);
}

export function hexToRgb(hex: string): [number, number, number] {
  const t = HEX6.test(hex) ? hex : '#000000';
  return [parseInt(t.slice(1, 3), 16), parseInt(t.slice(3, 5), 16), parseInt(t.slice(5, 7), 16)];
}

export function hsvToHex({ h, s, v }: Hsv): string {
  const c = v * s;
  const hp = (((h % 360) + 360) % 360) / 60;
  const x = c * (1 - Math.abs((hp % 2) - 1));
  const [r, g, b] =
    hp < 1 ? [c, x, 0] : hp < 2 ? [x, c, 0] : hp < 3 ? [0, c, x] : hp < 4 ? [0, x, c] : hp < 5 ? [x, 0, c] : [c, 0, x];
  const m = v - c;
  return rgbToHex(Math.round((r + m) * 255), Math.round((g + m) * 255), Math.round((b + m) * 255));
}

export function hexToHsv(hex: string): Hsv {
  const [r, g, b] = hexToRgb(hex).map((c) => c / 255) as [number, number, number];
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  let h = 0;
  if (d !== 0) {
    if (max === r) h = 60 * ((((g - b) / d) % 6 + 6) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  if (h < 0) h += 360;
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

/** The picker's state for a colour given from outside: kept when it already shows that colour
 * (so a hue survives greys, where the colour alone does not say it). */
export function syncHsv(current: Hsv, value: string): Hsv {
  const hex = HEX6.test(value) ? value.toLowerCase() : '#000000';
  return hsvToHex(current) === hex ? current : hexToHsv(hex);
}

/** The hue bar: a new hue, and a vivid colour when the current one is black, white or grey. */
export function withHue(current: Hsv, fraction: number): Hsv {
  return { h: clamp01(fraction) * 360, s: current.s === 0 ? 1 : current.s, v: current.v === 0 ? 1 : current.v };
}

/** One channel typed in the R, G or B field. */
export function withChannel(hex: string, channel: 0 | 1 | 2, value: number): string {
  const rgb = hexToRgb(hex);
  rgb[channel] = Math.min(255, Math.max(0, Math.round(Number.isFinite(value) ? value : 0)));
  return rgbToHex(...rgb);
}

/** A tint the page and the program accept: optional "#", six hex digits, blanks trimmed. */
export function parseTint(tint: string | null | undefined): [number, number, number] | null {
  if (typeof tint !== 'string') return null;
  const t = tint.trim().replace(/^#/, '');
  if (!/^[0-9a-fA-F]{6}$/.test(t)) return null;
  return [parseInt(t.slice(0, 2), 16), parseInt(t.slice(2, 4), 16), parseInt(t.slice(4, 6), 16)];
}

const f32 = Math.fround;
const K_R = f32(0.299);
const K_G = f32(0.587);
const K_B = f32(0.114);

// Half away from zero, clamped, as the program rounds (all values here are ≥ 0).
const channel = (v: number) => Math.min(255, Math.max(0, Math.floor(v + 0.5)));

/** Tints RGBA pixels in place: black takes the tint, white stays white, alpha is kept and fully
 * transparent pixels are untouched. In 32-bit floats step by step, so that every pixel comes
 * out as the program's renderer makes it. */
export function tintPixels(px: Uint8ClampedArray | Uint8Array, [tr, tg, tb]: readonly [number, number, number]): void {
  const t = [f32(tr), f32(tg), f32(tb)] as const;
  const span = [f32(255 - tr), f32(255 - tg), f32(255 - tb)] as const;
  for (let i = 0; i < px.length; i += 4) {
    if (px[i + 3] === 0) continue;
    const lum = f32(f32(f32(f32(K_R * px[i]!) + f32(K_G * px[i + 1]!)) + f32(K_B * px[i + 2]!)) / 255);
    px[i] = channel(f32(t[0] + f32(span[0] * lum)));
    px[i + 1] = channel(f32(t[1] + f32(span[1] * lum)));
    px[i + 2] = channel(f32(t[2] + f32(span[2] * lum)));
  }
}
