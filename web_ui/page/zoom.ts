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

export async function applyZoom(): Promise<void> {
  if (!hasShellBridge) return;
  const z = nextZoom(window.innerWidth, currentZoom);
  if (z === null) return;
  currentZoom = z;
  await setZoom(z).catch(() => {});
}

/** The zoom the web view already draws at: it keeps its zoom when the page reloads, so a
 * reloaded page does not start from 1. The window's outer width is in screen pixels. */
export function liveZoom(outerWidth: number, innerWidth: number): number {
  if (!(outerWidth > 0) || !(innerWidth > 0)) return 1;
  return Math.round((outerWidth / innerWidth) * 1000) / 1000;
}

/** Applies the zoom once, then again 120 ms after the last of a run of window resizes. The
 * resize listener is asked for beside the first zoom: the page's first drawing waits for both,
 * and neither needs the other's answer. */
export async function setUpZoom(): Promise<void> {
  if (hasShellBridge) currentZoom = liveZoom(window.outerWidth, window.innerWidth);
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
