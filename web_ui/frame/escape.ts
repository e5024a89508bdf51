// The page-wide Escape-key stack: one key press closes exactly one view, the newest of the
// highest priority; a page never closes while a modal overlay is open over it.
import { useEffect, useRef } from 'preact/hooks';

export const ESC_PAGE = 10;
export const ESC_DIALOG = 20;
export const ESC_CRITICAL = 30;

/** Set to "true" on the outermost element of every modal overlay. */
export const ESC_OVERLAY_ATTR = 'data-esc-overlay';

export interface EscapeEntry {
  id: number;
  priority: number;
  onEscape: () => void;
}

let nextId = 1;
let entries: EscapeEntry[] = [];
let listening = false;

/** The entry that answers: highest priority, then the most recent registration. */
export function pickEscapeEntry(list: readonly EscapeEntry[]): EscapeEntry | undefined {
  let best: EscapeEntry | undefined;
  for (const e of list) {
    if (!best || e.priority > best.priority || (e.priority === best.priority && e.id > best.id)) best = e;
  }
  return best;
}

function isEditing(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
}

function overlayOpen(): boolean {
  return document.querySelector(`[${ESC_OVERLAY_ATTR}="true"]`) !== null;
}

/** The window's keydown listener (exported for tests). */
export function handleEscapeKey(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || e.defaultPrevented || isEditing(e.target)) return;
  const top = pickEscapeEntry(entries);
  if (!top) return;
  if (top.priority <= ESC_PAGE && overlayOpen()) return;
  e.preventDefault();
  top.onEscape();
}

/** Adds an entry; the returned action removes it (a second call does nothing). */
export function registerEscapeHandler(onEscape: () => void, priority: number = ESC_DIALOG): () => void {
  if (!listening && typeof window !== 'undefined') {
    listening = true;
    window.addEventListener('keydown', handleEscapeKey);
  }
  const entry: EscapeEntry = { id: nextId++, priority, onEscape };
  entries.push(entry);
  return () => {
    entries = entries.filter((e) => e !== entry);
  };
}

export interface BindEscapeOptions {
  priority?: number;
  active?: boolean;
}

/** One registration while the view is shown and `active`; always calls the latest callback.
 * Turning `active` back on (or changing the priority) registers anew, as the newest of its level. */
export function bindEscapeKey(onEscape: () => void, options: BindEscapeOptions = {}): void {
  const { priority = ESC_DIALOG, active = true } = options;
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!active) return;
    return registerEscapeHandler(() => latest.current(), priority);
  }, [active, priority]);
}

/** Test hook: the live entries, in registration order. */
export function escapeEntries(): readonly EscapeEntry[] {
  return entries;
}

/** Test hook: an empty stack. */
export function resetEscapeStack(): void {
  entries = [];
}
