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
