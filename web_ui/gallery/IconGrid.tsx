// The gallery's main column: icons grouped by style, single and Ctrl selection, drag, and the
// right-click menu that puts an icon into a context-menu category.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { MagnifierGlyph, StarGlyph } from '../frame/glyphs';
import { GeneratedIconView, IconCard, NEAR_MARGIN_PX } from '../frame/IconCard';
import { RetryNotice } from '../frame/RetryNotice';
import { useToast } from '../frame/toast';
import type { GridMeasure, GridWindow, IconGroup } from './grid_logic';
import {
  clickSelection,
  dragPayload,
  gridColumns,
  gridWindow,
  groupIcons,
  keepsRows,
  menuPlacement,
  OVERSCAN_PX,
  sameRows,
  SPAN_CHUNK,
} from './grid_logic';
import type { IconRecord } from './icon_ops';
import {
  addToShellCategory,
  afterNextPaint,
  CATEGORY_COUNT,
  CATEGORY_LIMIT,
  removeFromShellCategories,
  renameShellCategory,
  shellCategoryIds,
  shellCategoryNames,
  showNextShellCategory,
  visibleShellCategoryCount,
} from './shell_menu';
import './gallery.css';

export interface IconGridProps {
  icons: IconRecord[];
  selectedId: string | null;
  onSelect: (icon: IconRecord) => void;
  onToggleFavorite: (icon: IconRecord) => void;
  isFavorite: (id: string) => boolean;
  isAdmin: boolean;
  afterFree?: ComponentChildren;
  /** What an empty list means: no favourites yet, or filters that match nothing (the default). */
  emptyReason?: 'favorites' | 'filters';
  /** The list is still on its way: its loading state instead of the groups or an empty list. */
  loading?: boolean;
  /** The service's works could not be fetched: said, with a way to try again, instead of an
   * empty gallery that reads as having none. */
  unreachable?: { text: string; onRetry: () => void; retrying?: boolean };
}

// Before the gallery has been measured (the first drawing) at most a screenful of cards.
const FIRST_CARDS = 160;
// As gallery.css and the card give them; the row height is read from the page once a card is drawn.
const CARD_MIN_WIDTH = 90;
const CARD_HEIGHT = 90;

/** Where each group's grid is against the visible part of the gallery; null while it has no size. */
function measureGrid(area: HTMLElement, groups: IconGroup[], rowHeight: { current: number }): GridMeasure | null {
  if (area.clientHeight === 0) return null;
  const grids = [...area.querySelectorAll<HTMLElement>('.grid-group > .grid-cards')];
  if (grids.length === 0) return null;
  const style = getComputedStyle(grids[0]);
  const gap = parseFloat(style.rowGap) || 0;
  // The browser's own tracks when it tells them (a zoomed page's rows are not whole pixels), else
  // the same rule worked out.
  const tracks = (list: string) => list.split(' ').filter((t) => t.endsWith('px'));
  const cols = tracks(style.gridTemplateColumns).length || gridColumns(grids[0].clientWidth, CARD_MIN_WIDTH, parseFloat(style.columnGap) || 0);
  const drawn = grids.find((g) => g.firstElementChild);
  const row = drawn ? parseFloat(tracks(getComputedStyle(drawn).gridTemplateRows)[0] ?? '') : NaN;
  if (row > 0) rowHeight.current = row;
  const origin = area.getBoundingClientRect().top + area.clientTop - area.scrollTop;
  return {
    cols,
    pitch: rowHeight.current + gap,
    gap,
    viewTop: area.scrollTop,
    viewHeight: area.clientHeight,
    grids: grids.map((grid) => {
      const name = (grid.parentElement as HTMLElement).dataset.group ?? '';
      const count = groups.find((g) => g.name === name)?.icons.length ?? 0;
      return { name, rows: Math.ceil(count / cols), top: grid.getBoundingClientRect().top - origin };
    }),
  };
}

interface MenuState {
  x: number;
  y: number;
  icon: IconRecord;
}

export function IconGrid(p: IconGridProps) {
  const { showToast } = useToast();
  const [multi, setMultiState] = useState<Set<string>>(new Set());
  const multiRef = useRef(multi);
  const setMulti = (s: Set<string>) => {
    multiRef.current = s;
    setMultiState(s);
  };
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [cats, setCats] = useState(() => ({ names: shellCategoryNames(), ids: shellCategoryIds(), shown: visibleShellCategoryCount() }));
  const [editing, setEditing] = useState<{ index: number; text: string } | null>(null);
  const cancelEdit = useRef(false);
  const groups = useMemo(() => groupIcons(p.icons, p.isAdmin), [p.icons, p.isAdmin]);
  const total = useMemo(() => groups.reduce((n, g) => n + g.icons.length, 0), [groups]);
  // Only the rows near the visible part are drawn; each group's grid keeps the height of all its
  // rows, so the scroll bar and every card's place stay those of the whole list.
  const areaRef = useRef<HTMLElement>(null);
  const rowHeight = useRef(CARD_HEIGHT);
  const [win, setWin] = useState<GridWindow | null>(null);
  const winRef = useRef(win);
  const groupsRef = useRef(groups);
  groupsRef.current = groups;
  const widening = useRef(false);
  const follow = (widen = false) => {
    const area = areaRef.current;
    if (!area) return;
    const m = measureGrid(area, groupsRef.current, rowHeight);
    let next = m && gridWindow(m, OVERSCAN_PX, SPAN_CHUNK, NEAR_MARGIN_PX);
    // A jump (the first drawing, the scroll bar dragged, the End key) draws the visible rows and
    // one more first; the rows around them come once that frame is painted.
    if (m && next && !widen && (widening.current || !winRef.current || !keepsRows(winRef.current, next))) {
      next = gridWindow(m, m.pitch, 1, NEAR_MARGIN_PX);
      if (!widening.current) {
        widening.current = true;
        void afterNextPaint().then(() => {
          widening.current = false;
          follow(true);
        });
      }
    }
    if (sameRows(winRef.current, next)) return;
    winRef.current = next;
    setWin(next);
  };
  useLayoutEffect(() => follow());
  // Sizes change without a drawing of the grid too: the window, the panel under the free icons.
  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!area || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => follow());
    watch.observe(area);
    for (const g of area.querySelectorAll('.grid-group')) watch.observe(g);
    return () => watch.disconnect();
  }, [groups, p.loading]);
  let budget = FIRST_CARDS;

  const reread = () => setCats({ names: shellCategoryNames(), ids: shellCategoryIds(), shown: visibleShellCategoryCount() });

  const onCard = (icon: IconRecord, e?: MouseEvent | KeyboardEvent) => {
    const step = clickSelection(multiRef.current, icon, !!(e && (e.ctrlKey || e.metaKey)));
    setMulti(step.multi);
    if (step.select) p.onSelect(step.select);
  };

  const onDragStart = (icon: IconRecord, e: DragEvent) => {
    if (!e.dataTransfer) return;
    e.dataTransfer.effectAllowed = 'copy';
    e.dataTransfer.setData('application/json', JSON.stringify(dragPayload(p.icons, multiRef.current, icon)));
  };

  const openMenu = (e: MouseEvent, icon: IconRecord) => {
    e.preventDefault();
    reread();
    setEditing(null);
    setMenu({ x: e.clientX, y: e.clientY, icon });
  };

  const pickCategory = (index: number) => {
    if (!menu) return;
    const icon = menu.icon;
    const name = cats.names[index];
    setMenu(null);
    if (cats.ids[index].includes(icon.id)) {
      removeFromShellCategories(icon.id);
      showToast(`已从「${name}」移除`, 'success');
    } else if (addToShellCategory(icon.id, icon.name, index)) {
      showToast(`已加入「${name}」`, 'success');
    } else {
      showToast(`「${name}」已满 ${CATEGORY_LIMIT} 个图标，请先清理`, 'error');
    }
    reread();
  };

  const commitEdit = () => {
    if (!editing) return;
    if (!cancelEdit.current) {
      const t = editing.text.trim();
      if (t) renameShellCategory(editing.index, t);
    }
    cancelEdit.current = false;
    setEditing(null);
    reread();
  };

  const place = menu ? menuPlacement(menu.x, menu.y, window.innerWidth, window.innerHeight) : null;

  return (
    <section class="gallery-area" data-view="gallery" data-cards={p.loading ? 0 : total} ref={areaRef} onScroll={() => follow()}>
      {multi.size > 0 && (
        <div class="grid-multi-bar" data-multi-count={multi.size}>
          <span>已选 {multi.size} 个图标</span>
          <button type="button" class="grid-multi-clear" onClick={() => setMulti(new Set())}>
            取消
          </button>
        </div>
      )}
      {p.unreachable && !p.loading && groups.length > 0 && (
        <RetryNotice variant="bar" action="gallery-retry" text={p.unreachable.text} busy={p.unreachable.retrying} onRetry={p.unreachable.onRetry} />
      )}
      {p.loading ? (
        <div class="grid-empty grid-loading" data-empty="loading" role="status" aria-live="polite">
          <span class="grid-loading-ring" aria-hidden="true" />
          <p class="grid-empty-text">正在加载图标…</p>
        </div>
      ) : groups.length === 0 && p.emptyReason === 'favorites' ? (
        <div class="grid-empty" data-empty="favorites">
          <span class="grid-empty-glyph">
            <StarGlyph size={56} />
          </span>
          <p class="grid-empty-text">收藏夹还是空的</p>
          <p class="grid-empty-sub">点图标右下角的星标即可收藏，收藏的图标会出现在这里</p>
        </div>
      ) : groups.length === 0 && p.unreachable ? (
        <div class="grid-empty" data-empty="offline">
          <RetryNotice action="gallery-retry" text={p.unreachable.text} busy={p.unreachable.retrying} onRetry={p.unreachable.onRetry} />
        </div>
      ) : groups.length === 0 ? (
        <div class="grid-empty" data-empty="true">
          <span class="grid-empty-glyph">
            <MagnifierGlyph size={56} />
          </span>
          <p class="grid-empty-text">没有找到匹配的图标</p>
          <p class="grid-empty-sub">试试更换筛选条件或搜索关键词</p>
        </div>
      ) : (
        groups.map((g) => {
          const span = win?.spans[g.name];
          let shown: IconRecord[];
          let place: { paddingTop: string; height: string } | undefined;
          // Before the gallery is measured its first cards are the first screen.
          let near = (_i: number) => true;
          if (win && span) {
            shown = g.icons.slice(span.first * win.cols, span.end * win.cols);
            const n = win.near[g.name];
            near = (i) => !!n && i >= (n.first - span.first) * win.cols && i < (n.end - span.first) * win.cols;
            const rows = Math.ceil(g.icons.length / win.cols);
            place = { paddingTop: `${span.first * win.pitch}px`, height: `${Math.max(0, rows * win.pitch - win.gap)}px` };
          } else {
            shown = budget > 0 ? g.icons.slice(0, budget) : [];
            budget -= shown.length;
          }
          return (
          <div class="grid-group" key={g.name} data-group={g.name}>
            <h3 class="grid-group-title">{g.name}</h3>
            <div class="grid-cards" style={place}>
              {shown.map((icon, i) => (
                <IconCard
                  key={icon.id}
                  icon={icon}
                  near={near(i)}
                  selected={icon.id === p.selectedId}
                  multiSelected={multi.has(icon.id)}
                  favorited={p.isFavorite(icon.id)}
                  onClick={(e) => onCard(icon, e)}
                  onToggleFavorite={() => p.onToggleFavorite(icon)}
                  onDragStart={(e) => onDragStart(icon, e)}
                  onContextMenu={openMenu}
                />
              ))}
            </div>
            {g.name === '免费图标' && p.afterFree}
          </div>
          );
        })
      )}
      {menu && place && (
        <>
          <div
            class="grid-menu-layer"
            onClick={() => setMenu(null)}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu(null);
            }}
          />
          <div class="grid-menu" data-menu="categories" ref={(el) => {
            if (el) {
              el.style.left = `${place.left}px`;
              el.style.top = `${place.top}px`;
              el.style.maxHeight = `${place.maxHeight}px`;
            }
          }}>
            <div class="grid-menu-head">
              <GeneratedIconView icon={menu.icon} size={22} />
              <span class="grid-menu-name">{menu.icon.name}</span>
            </div>
            <div class="grid-menu-line">加入分类（每类最多 {CATEGORY_LIMIT} 个）</div>
            {cats.names.slice(0, cats.shown).map((name, i) => {
              const inIt = cats.ids[i].includes(menu.icon.id);
              return (
                <div key={i} class={`grid-menu-row${inIt ? ' is-in' : ''}`} data-category={i}>
                  {editing?.index === i ? (
                    <input
                      class="grid-menu-input"
                      maxLength={12}
                      value={editing.text}
                      ref={(el) => el?.focus()}
                      onInput={(e) => setEditing({ index: i, text: (e.target as HTMLInputElement).value })}
                      onKeyDown={(e) => {
                        e.stopPropagation();
                        if (e.key === 'Enter') commitEdit();
                        if (e.key === 'Escape') {
                          cancelEdit.current = true;
                          setEditing(null);
                        }
                      }}
                      onBlur={commitEdit}
                    />
                  ) : (
                    <>
                      <button type="button" class="grid-menu-pick" onClick={() => pickCategory(i)}>
                        <span class="grid-menu-cat">{name}</span>
                        <span class="grid-menu-fill">
                          {cats.ids[i].length}/{CATEGORY_LIMIT}
                        </span>
                        {inIt && <span class="grid-menu-check">✓</span>}
                      </button>
                      <button
                        type="button"
                        class="grid-menu-rename"
                        title="重命名分类"
                        onClick={() => {
                          cancelEdit.current = false;
                          setEditing({ index: i, text: name });
                        }}
                      >
                        ✎
                      </button>
                    </>
                  )}
                </div>
              );
            })}
            {cats.shown < CATEGORY_COUNT && (
              <button
                type="button"
                class="grid-menu-add"
                onClick={() => {
                  showNextShellCategory();
                  reread();
                }}
              >
                + 添加分类（{cats.shown}/{CATEGORY_COUNT}）
              </button>
            )}
          </div>
        </>
      )}
    </section>
  );
}
