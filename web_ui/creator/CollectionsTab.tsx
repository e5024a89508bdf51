// "作品集管理": the user's collections with their descriptions and counts, and the place of each
// collection's group on the gallery's home page.
import { useEffect, useRef, useState } from 'preact/hooks';
import { getMyCollections, updateCollection, type Artwork, type Collection } from '../gallery/works';
import { api } from '../service/client';
import { adminApi } from '../service/endpoints';
import { canMove, FIXED_GROUP, groupsFromWorks, moveGroup, readAllWorks, sortRows, type HomeGroup } from './home_order';

export interface CollectionsTabProps {
  collections: Collection[];
  setCollections: (c: Collection[]) => void;
  onPublish: () => void;
  onDeleteCollection: (c: Collection) => void;
  isAdmin: boolean;
}

const cid = (c: Collection) => String(c.id ?? '');
const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function CollectionsTab(p: CollectionsTabProps) {
  const [order, setOrder] = useState<HomeGroup[]>([]);
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [readError, setReadError] = useState('');
  const [editing, setEditing] = useState<{ id: string; name: string; description: string; error: string } | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const readOrder = async () => {
    try {
      const works = await readAllWorks((offset, limit) =>
        api.get<{ artworks?: Artwork[]; total?: number }>('/api/artworks', { limit: String(limit), offset: String(offset) }),
      );
      if (!alive.current) return;
      setOrder(groupsFromWorks(works));
      setDirty(false);
      setReadError('');
    } catch (e) {
      console.error('[CollectionsTab] 读取首页排序失败:', e);
      // Without the whole list no order is shown, so none can be saved from part of it.
      if (alive.current) setReadError(e instanceof Error ? e.message : String(e));
    }
  };
  useEffect(() => void readOrder(), []);

  const move = (name: string, d: -1 | 1) => {
    const next = moveGroup(order, name, d);
    if (!next) return;
    setOrder(next);
    setDirty(true);
  };

  const save = async () => {
    setSaving(true);
    try {
      if (dirty) {
        await adminApi.reorderArtworks(order.map((g) => ({ name: g.name })));
        await readOrder();
      }
    } catch (e) {
      console.error('[CollectionsTab] 保存首页排序失败:', e);
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const saveEdit = async () => {
    if (!editing) return;
    const r = await updateCollection(editing.id, { name: editing.name, description: editing.description });
    if (r && r.success === false) {
      // The dialog stays with what was typed, and says why.
      setEditing({ ...editing, error: r.message || '保存失败' });
      return;
    }
    setEditing(null);
    // the list stays when it cannot be read again
    const fresh = await getMyCollections().catch(() => null);
    if (fresh && alive.current) p.setCollections(fresh);
  };

  const rows = sortRows(p.collections, order);

  return (
    <div class="collections-tab" data-view="collections-tab">
      {order.length > 0 && (
        <div class="order-bar">
          <span class="section-hint">行内 ↑↓ 调整作品集在首页的位置（免费图标固定首位）；组内图标顺序在「我的作品」里拖拽调整</span>
          <button type="button" class="creator-btn primary" data-action="save-home-order" disabled={!dirty || saving} onClick={() => void save()}>
            {saving ? '保存中...' : dirty ? '保存排序' : '排序已保存'}
          </button>
        </div>
      )}
      {readError && (
        <div class="status-line is-error" data-home-order-error="true">
          首页排序读取失败：{readError}
        </div>
      )}
      <table class="collections-table">
        <thead>
          <tr>
            <th>作品集名称</th>
            <th>描述</th>
            <th>作品数</th>
            <th>首页排序</th>
            <th>操作</th>
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={5} class="creator-empty">
                暂无作品集
              </td>
            </tr>
          ) : (
            rows.map((c) => {
              const name = text(c.name);
              const pos = order.findIndex((g) => g.name === name);
              return (
                <tr key={cid(c)} data-collection-row={name}>
                  <td>{name}</td>
                  <td>{text(c.description) || '-'}</td>
                  <td>{Number(c.artworkCount ?? 0)}</td>
                  <td data-home-position={pos < 0 ? '-' : String(pos + 1)}>
                    {pos < 0 ? (
                      '-'
                    ) : (
                      <span class="order-cell">
                        {pos + 1}
                        <button type="button" class="order-btn" data-action="up" disabled={!canMove(order, name, -1)} onClick={() => move(name, -1)}>
                          ↑
                        </button>
                        <button type="button" class="order-btn" data-action="down" disabled={name === FIXED_GROUP || !canMove(order, name, 1)} onClick={() => move(name, 1)}>
                          ↓
                        </button>
                      </span>
                    )}
                  </td>
                  <td>
                    <button type="button" class="creator-link" data-action="edit-collection" onClick={() => setEditing({ id: cid(c), name, description: text(c.description), error: '' })}>
                      编辑
                    </button>
                    <button type="button" class="creator-link danger" onClick={() => p.onDeleteCollection(c)}>
                      删除
                    </button>
                  </td>
                </tr>
              );
            })
          )}
        </tbody>
      </table>
      {editing && (
        <div class="creator-backdrop" data-esc-overlay="true" onClick={(e) => e.target === e.currentTarget && setEditing(null)}>
          <div class="creator-dialog" data-dialog="edit-collection">
            <h3>编辑作品集</h3>
            <input class="creator-input" placeholder="作品集名称" value={editing.name} data-field="edit-name" onInput={(e) => setEditing({ ...editing, name: (e.target as HTMLInputElement).value })} />
            <textarea
              class="creator-input"
              rows={3}
              placeholder="作品集描述（可选）"
              value={editing.description}
              data-field="edit-description"
              onInput={(e) => setEditing({ ...editing, description: (e.target as HTMLTextAreaElement).value })}
            />
            {editing.error && <p class="danger-text">{editing.error}</p>}
            <div class="dialog-actions">
              <button type="button" class="creator-btn" onClick={() => setEditing(null)}>
                取消
              </button>
              <button type="button" class="creator-btn primary" data-action="save-collection" onClick={() => void saveEdit()}>
                保存
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
