// The main window's zoom follows its width: the page is laid out for a 2560-pixel-wide window.
import { getCurrentWindow, hasShellBridge, setZoom } from '../bridge';

export const REFERENCE_WIDTH = 2560;
export const MIN_ZOOM = 0.7;
export const MAX_ZOOM = 1.6;
export const ZOOM_THRESHOLD = 0.01;
export const RESIZE_DELAY_MS = 120;

/** The factor for a page `innerWidth` CSS pixels wide drawn at `currentZoom`, or null when it
 * differs too little from the current one to be worth a change. */
export function nextZoom(innerWidth: number, currentZoom: number): number | null {
  const raw = (innerWidth * currentZoom) / REFERENCE_WIDTH;
  const z = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, raw));
  return Math.abs(z - currentZoom) < ZOOM_THRESHOLD ? null : z;
}

let currentZoom = 1;
let resizeTimer: ReturnType<typeof setTimeout> | undefined;
let resizeHooked = false;

export function getCurrentZoom(): number {
  return currentZoom;
}

// The zoom this page last gave its web view rides in the page's history entry: a reload keeps both
// the entry and the web view's zoom, while a new web view starts at 1 with an entry of its own.
// Asking the window instead (its outer width) stops the page until the program answers.
const ZOOM_STATE_KEY = 'bcZoom';

/** The factor the web view draws at, from the page's history state. */
export function keptZoom(state: unknown): number {
  const z = state !== null && typeof state === 'object' ? (state as Record<string, unknown>)[ZOOM_STATE_KEY] : undefined;
  return typeof z === 'number' && Number.isFinite(z) && z > 0 ? z : 1;
}

function keepZoom(z: number): void {
  try {
    const state: unknown = history.state;
    const base = state !== null && typeof state === 'object' ? state : {};
    history.replaceState({ ...base, [ZOOM_STATE_KEY]: z }, '');
  } catch {
    // a reload then starts from 1 and sets the zoom anew
  }
}

export async function applyZoom(): Promise<void> {
  if (!hasShellBridge) return;
  const z = nextZoom(window.innerWidth, currentZoom);
  if (z === null) return;
  currentZoom = z;
  await setZoom(z).then(
    () => keepZoom(z),
    () => {},
  );
}

/** Applies the zoom once, then again 120 ms after the last of a run of window resizes. The
 * resize listener is asked for beside the first zoom: the page's first drawing waits for both,
 * and neither needs the other's answer. */
export async function setUpZoom(): Promise<void> {
  if (hasShellBridge) currentZoom = keptZoom(history.state);
  const first = applyZoom();
  if (!hasShellBridge || resizeHooked) return first;
  resizeHooked = true;
  const hooked = getCurrentWindow()
    .onResized(() => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => void applyZoom(), RESIZE_DELAY_MS);
    })
    .catch(() => {});
  await Promise.all([first, hooked]);
}
