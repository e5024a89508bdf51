// The gallery grid's pure rules: groups, selection, drag data, menu placement.
import type { IconRecord } from './icon_ops';

export const UNGROUPED = '未分类';

export interface IconGroup {
  name: string;
  icons: IconRecord[];
}

/** Groups by style name in the order their first icon comes; "未分类" only for administrators. */
export function groupIcons(icons: IconRecord[], isAdmin: boolean): IconGroup[] {
  const groups = new Map<string, IconRecord[]>();
  for (const icon of icons) {
    const name = icon.customStyleName || UNGROUPED;
    let list = groups.get(name);
    if (!list) groups.set(name, (list = []));
    list.push(icon);
  }
  return [...groups].filter(([name]) => isAdmin || name !== UNGROUPED).map(([name, list]) => ({ name, icons: list }));
}

export interface SelectionStep {
  multi: Set<string>;
  select: IconRecord | null;
}

/** A click: with Ctrl/Meta it toggles the icon in the multi-selection, else selects it alone. */
export function clickSelection(multi: Set<string>, icon: IconRecord, withModifier: boolean): SelectionStep {
  if (withModifier) {
    const next = new Set(multi);
    if (next.has(icon.id)) next.delete(icon.id);
    else next.add(icon.id);
    return { multi: next, select: null };
  }
  return { multi: new Set(), select: icon };
}

export interface DragIcon {
  name: string;
  path: string;
  id: string;
  packId?: string;
  colors?: IconRecord['colors'];
  shape?: string;
  style?: string;
  customStyleName?: string;
  colorGroup?: string;
  tags?: string[];
  category?: string;
}

/** The icons a drag carries: the multi-selection in grid order, else the dragged icon. */
export function dragPayload(icons: IconRecord[], multi: Set<string>, dragged: IconRecord): DragIcon[] {
  const chosen = multi.size > 0 ? icons.filter((i) => multi.has(i.id)) : [dragged];
  return chosen.map((i) => ({
    name: i.name,
    path: i.iconPath ?? '',
    id: i.id,
    packId: i.packId,
    colors: i.colors,
    shape: i.shape,
    style: i.style,
    customStyleName: i.customStyleName,
    colorGroup: i.colorGroup,
    tags: i.tags,
    category: i.category,
  }));
}

export function menuPlacement(x: number, y: number, winW: number, winH: number) {
  return {
    left: Math.min(x, Math.max(8, winW - 236)),
    top: Math.min(y, Math.max(8, winH - 480)),
    maxHeight: Math.max(160, winH - 16),
  };
}

/** Rows `first` up to (not including) `end` of one group's card grid. */
export interface RowSpan {
  first: number;
  end: number;
}

/** How far beyond the visible part of the gallery cards are drawn, and the rows a span moves by:
 * a wheel step stays inside what is drawn, and small scrolls keep the same rows. */
export const OVERSCAN_PX = 480;
export const SPAN_CHUNK = 4;

/**
 * The rows of a group's grid to draw: those within `overscan` pixels of the visible part of the
 * scroll area, widened to whole chunks. `gridTop` is where the grid starts in the scrolled
 * content, `viewTop`/`viewHeight` the visible part of it, `pitch` a row's height plus the gap.
 */
export function rowSpan(
  rows: number,
  pitch: number,
  gridTop: number,
  viewTop: number,
  viewHeight: number,
  overscan = OVERSCAN_PX,
  chunk = SPAN_CHUNK,
): RowSpan {
  if (rows <= 0 || pitch <= 0) return { first: 0, end: 0 };
  const from = Math.floor((viewTop - overscan - gridTop) / pitch);
  const to = Math.ceil((viewTop + viewHeight + overscan - gridTop) / pitch);
  const first = Math.max(0, Math.floor(from / chunk) * chunk);
  const end = Math.min(rows, Math.ceil(to / chunk) * chunk);
  return end > first ? { first, end } : { first: 0, end: 0 };
}

/** The columns of a `repeat(auto-fill, minmax(minCard, 1fr))` grid `width` pixels wide. */
export function gridColumns(width: number, minCard: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (minCard + gap)));
}

/** What the gallery measured: its grid's columns and row pitch (row height plus gap), the
 * visible part of its scroll area and where each group's grid starts in the scrolled content. */
export interface GridMeasure {
  cols: number;
  pitch: number;
  gap: number;
  viewTop: number;
  viewHeight: number;
  grids: { name: string; rows: number; top: number }[];
}

/** The rows of each group drawn, and the measures their places follow from. */
export interface GridWindow {
  cols: number;
  pitch: number;
  gap: number;
  spans: Record<string, RowSpan>;
  /** The rows whose cards ask for their pictures as they are drawn. */
  near: Record<string, RowSpan>;
}

/** The rows drawn with `overscan` pixels around the visible part, and those within `nearMargin`. */
export function gridWindow(m: GridMeasure, overscan: number, chunk: number, nearMargin: number): GridWindow {
  const spans: Record<string, RowSpan> = {};
  const near: Record<string, RowSpan> = {};
  for (const g of m.grids) {
    spans[g.name] = rowSpan(g.rows, m.pitch, g.top, m.viewTop, m.viewHeight, overscan, chunk);
    near[g.name] = rowSpan(g.rows, m.pitch, g.top, m.viewTop, m.viewHeight, nearMargin, 1);
  }
  return { cols: m.cols, pitch: m.pitch, gap: m.gap, spans, near };
}

/** The same rows drawn the same way (which rows count as near only matters as cards come). */
export function sameRows(a: GridWindow | null, b: GridWindow | null): boolean {
  if (!a || !b) return a === b;
  if (a.cols !== b.cols || a.pitch !== b.pitch || a.gap !== b.gap) return false;
  const names = Object.keys(a.spans);
  return (
    names.length === Object.keys(b.spans).length &&
    names.every((n) => b.spans[n] && a.spans[n].first === b.spans[n].first && a.spans[n].end === b.spans[n].end)
  );
}

/** Whether `b` keeps any card row that `a` draws: if not, the view jumped. */
export function keepsRows(a: GridWindow, b: GridWindow): boolean {
  if (a.cols !== b.cols) return false;
  return Object.entries(a.spans).some(([n, s]) => {
    const t = b.spans[n];
    return !!t && s.end > s.first && t.end > t.first && s.first < t.end && t.first < s.end;
  });
}
