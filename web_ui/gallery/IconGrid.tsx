// The gallery's main column: icons grouped by style, single and Ctrl selection, drag, and the
// right-click menu that puts an icon into a context-menu category.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { MagnifierGlyph, StarGlyph } from '../frame/glyphs';
import { GeneratedIconView, IconCard } from '../frame/IconCard';
import { useToast } from '../frame/toast';
import { clickSelection, dragPayload, groupIcons, menuPlacement } from './grid_logic';
import type { IconRecord } from './icon_ops';
import {
  addToShellCategory,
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
}

const FIRST_CARDS = 160;
const MORE_CARDS = 240;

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
  // A long list is drawn a screenful first and the rest over the next frames.
  const total = useMemo(() => groups.reduce((n, g) => n + g.icons.length, 0), [groups]);
  const [drawn, setDrawn] = useState(FIRST_CARDS);
  useEffect(() => {
    if (drawn >= total) return;
    const id = requestAnimationFrame(() => setDrawn((d) => d + MORE_CARDS));
    return () => cancelAnimationFrame(id);
  }, [drawn, total]);
  let budget = drawn;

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
    <section class="gallery-area" data-view="gallery">
      {multi.size > 0 && (
        <div class="grid-multi-bar" data-multi-count={multi.size}>
          <span>已选 {multi.size} 个图标</span>
          <button type="button" class="grid-multi-clear" onClick={() => setMulti(new Set())}>
            取消
          </button>
        </div>
      )}
      {groups.length === 0 && p.emptyReason === 'favorites' ? (
        <div class="grid-empty" data-empty="favorites">
          <span class="grid-empty-glyph">
            <StarGlyph size={56} />
          </span>
          <p class="grid-empty-text">收藏夹还是空的</p>
          <p class="grid-empty-sub">点图标右下角的星标即可收藏，收藏的图标会出现在这里</p>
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
          const shown = budget > 0 ? g.icons.slice(0, budget) : [];
          budget -= shown.length;
          return (
          <div class="grid-group" key={g.name} data-group={g.name}>
            <h3 class="grid-group-title">{g.name}</h3>
            <div class="grid-cards">
              {shown.map((icon) => (
                <IconCard
                  key={icon.id}
                  icon={icon}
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
