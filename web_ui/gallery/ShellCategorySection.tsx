// The profile window's editor of the context-menu categories: names, the icon each category
// shows first, clearing, deleting and adding categories. Every change goes through the category
// store, which also rewrites the menu configuration.
import { useState } from 'preact/hooks';
import {
  CATEGORY_COUNT,
  CATEGORY_LIMIT,
  clearShellCategory,
  deleteShellCategory,
  loadShellCategories,
  moveToShellCategoryFront,
  renameShellCategory,
  shellCategoryNames,
  showNextShellCategory,
  visibleShellCategoryCount,
} from './shell_menu';
import './gallery.css';

const read = () => ({ names: shellCategoryNames(), entries: loadShellCategories(), shown: visibleShellCategoryCount() });

function ListGlyph() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true">
      <line x1="8" y1="6" x2="21" y2="6" />
      <line x1="8" y1="12" x2="21" y2="12" />
      <line x1="8" y1="18" x2="21" y2="18" />
      <line x1="3" y1="6" x2="3.01" y2="6" />
      <line x1="3" y1="12" x2="3.01" y2="12" />
      <line x1="3" y1="18" x2="3.01" y2="18" />
    </svg>
  );
}

function BinGlyph() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <polyline points="3 6 5 6 21 6" />
      <path d="M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6" />
      <path d="M10 11v6M14 11v6M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2" />
    </svg>
  );
}

export function ShellCategorySection({ confirm = (t: string) => window.confirm(t) }: { confirm?: (text: string) => boolean }) {
  const [cats, setCats] = useState(read);
  // The fields keep what was typed; a name erased to nothing is stored as the default name but
  // the field stays empty until the section is read again.
  const [drafts, setDrafts] = useState<string[]>(() => cats.names.slice());
  const reread = () => {
    const next = read();
    setCats(next);
    setDrafts(next.names.slice());
  };

  return (
    <section class="shell-cats" data-section="shell-categories">
      <div class="shell-cats-head">
        <ListGlyph />
        <span class="shell-cats-title">右键菜单分类</span>
        <span class="shell-cats-note">暂时只支持windows11系统</span>
        <span class="shell-cats-count" data-shown={cats.shown}>
          {cats.shown}/{CATEGORY_COUNT}
        </span>
      </div>
      <p class="shell-cats-line">
        在图标卡片上点右键即可加入分类；每个分类最多 {CATEGORY_LIMIT} 个。这里显示几行、叫什么名字，右键菜单里就是几项、同样的名字（还没放图标的分类会显示为灰色提示）。
      </p>
      {cats.names.slice(0, cats.shown).map((name, i) => {
        const entries = cats.entries[i];
        return (
          <div class="shell-cats-row" key={i} data-category-row={i}>
            <span class="shell-cats-index">{i + 1}</span>
            <input
              class="shell-cats-name"
              maxLength={12}
              value={drafts[i]}
              aria-label={`分类 ${i + 1} 名称`}
              onInput={(e) => {
                const text = (e.target as HTMLInputElement).value;
                setDrafts((d) => d.map((x, k) => (k === i ? text : x)));
                renameShellCategory(i, text);
              }}
            />
            <span class="shell-cats-fill">
              {entries.length}/{CATEGORY_LIMIT}
            </span>
            <select
              class="shell-cats-front"
              title="选择分类前面的图标"
              disabled={entries.length === 0}
              value={entries[0]?.id ?? ''}
              onChange={(e) => {
                moveToShellCategoryFront(i, (e.target as HTMLSelectElement).value);
                reread();
              }}
            >
              {entries.length === 0 ? (
                <option value="">分类图标</option>
              ) : (
                entries.map((en) => (
                  <option key={en.id} value={en.id}>
                    {en.name || en.id}
                  </option>
                ))
              )}
            </select>
            <button
              type="button"
              class="shell-cats-btn"
              data-action="category-clear"
              onClick={() => {
                clearShellCategory(i);
                reread();
              }}
            >
              清空
            </button>
            {cats.shown > 1 && (
              <button
                type="button"
                class="shell-cats-btn shell-cats-delete"
                data-action="category-delete"
                title="删除这个分类"
                aria-label="删除分类"
                onClick={() => {
                  if (entries.length > 0 && !confirm(`删除「${name}」？该分类里的 ${entries.length} 个图标会一起移除。`)) return;
                  deleteShellCategory(i);
                  reread();
                }}
              >
                <BinGlyph />
              </button>
            )}
          </div>
        );
      })}
      {cats.shown < CATEGORY_COUNT && (
        <button
          type="button"
          class="shell-cats-add"
          data-action="category-add"
          onClick={() => {
            showNextShellCategory();
            reread();
          }}
        >
          + 添加分类（{cats.shown}/{CATEGORY_COUNT}）
        </button>
      )}
    </section>
  );
}
