// "回收站": works deleted in the works manager, restored one by one or in a batch, or deleted for
// good; selection by click, Ctrl+click, Ctrl+A and rubber band.
import { useEffect, useRef, useState } from 'preact/hooks';
import { failureText } from '../bridge';
import { ArtworkImage } from '../frame/ArtworkImage';
import { RetryNotice } from '../frame/RetryNotice';
import { GeneratedIconView } from '../frame/IconCard';
import { showToast } from '../frame/toast';
import type { Artwork } from '../gallery/works';
import { adminApi } from '../service/endpoints';
import { bandRect, bandSelection, type Point, type Rect } from './works_logic';

const messageOf = (e: unknown) => (e instanceof Error ? e.message : '');

/** The selection after a band move: added to the start selection with Ctrl held, else replaced. */
export function bandUpdate(startSelection: ReadonlySet<string>, hits: readonly string[], additive: boolean): Set<string> {
  return additive ? new Set([...startSelection, ...hits]) : new Set(hits);
}

export function batchDeleteToast(ok: number, failed: number): { text: string; type: 'success' | 'error' } {
  return failed ? { text: `删除完成：成功 ${ok} 个，失败 ${failed} 个`, type: 'error' } : { text: `成功删除 ${ok} 个作品`, type: 'success' };
}

export function RecycleBinTab() {
  const [list, setList] = useState<Artwork[]>([]);
  // 'loading' until the service gave the list; its failure text when it could not.
  const [read, setRead] = useState<{ state: 'loading' | 'ok' | 'failed'; text?: string }>({ state: 'loading' });
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [band, setBand] = useState<Rect | null>(null);
  const [restoring, setRestoring] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [batchOpen, setBatchOpen] = useState(false);
  const [batchBusy, setBatchBusy] = useState(false);
  const [single, setSingle] = useState<{ id: string; busy: boolean } | null>(null);
  const grid = useRef<HTMLDivElement | null>(null);
  const alive = useRef(true);
  const press = useRef<{ start: Point; base: Set<string> } | null>(null);

  const load = async () => {
    try {
      const r = await adminApi.getDeletedArtworks();
      if (!alive.current) return;
      setList((r as { artworks?: Artwork[] })?.artworks ?? []);
      setRead({ state: 'ok' });
    } catch (e) {
      console.error('[RecycleBinTab] 读取回收站失败:', e);
      if (alive.current) setRead({ state: 'failed', text: failureText(e, '读取回收站失败') });
    }
  };
  useEffect(() => {
    void load();
    const key = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'a') {
        const t = e.target as HTMLElement | null;
        if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA')) return;
        e.preventDefault();
        setSelection(new Set(listRef.current.map((w) => w.id)));
      }
    };
    window.addEventListener('keydown', key);
    return () => {
      alive.current = false;
      window.removeEventListener('keydown', key);
    };
  }, []);
  const listRef = useRef(list);
  listRef.current = list;

  const rects = () =>
    [...(grid.current?.querySelectorAll<HTMLElement>('[data-bin-id]') ?? [])].map((el) => {
      const r = el.getBoundingClientRect();
      return { id: el.dataset.binId!, rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom } };
    });

  const restore = async (id: string) => {
    setRestoring(id);
    try {
      await adminApi.restoreArtwork(id);
    } catch (e) {
      console.error('[RecycleBinTab] 恢复失败:', e);
    } finally {
      if (alive.current) setRestoring(null);
    }
    await load();
  };

  const restoreBatch = async () => {
    try {
      for (const id of selection) await adminApi.restoreArtwork(id);
    } catch (e) {
      console.error('[RecycleBinTab] 批量恢复失败:', e);
    }
    setSelection(new Set());
    await load();
  };

  const deleteOne = async () => {
    if (!single) return;
    setSingle({ ...single, busy: true });
    setDeleting(single.id);
    try {
      await adminApi.permanentDeleteArtwork(single.id);
      showToast('已永久删除', 'success');
      await load();
    } catch (e) {
      showToast(messageOf(e) || '删除失败', 'error');
    } finally {
      setDeleting(null);
      setSingle(null);
    }
  };

  const deleteBatch = async () => {
    setBatchBusy(true);
    const ids = [...selection];
    const results = await Promise.allSettled(ids.map((id) => adminApi.permanentDeleteArtwork(id)));
    const ok = results.filter((r) => r.status === 'fulfilled').length;
    setBatchBusy(false);
    setBatchOpen(false);
    setSelection(new Set());
    await load();
    const t = batchDeleteToast(ok, ids.length - ok);
    showToast(t.text, t.type);
  };

  const clickCard = (e: MouseEvent, id: string) => {
    if (e.ctrlKey || e.metaKey)
      setSelection((s) => {
        const n = new Set(s);
        if (n.has(id)) n.delete(id);
        else n.add(id);
        return n;
      });
    else setSelection(new Set([id]));
  };

  return (
    <div class="recycle-tab" data-view="recycle-bin">
      <div class="section-head">
        <h3 data-bin-count={read.state === 'ok' ? list.length : undefined}>
          {read.state === 'ok' ? `已删除 ${list.length} 个作品` : '回收站'}
          {selection.size ? `，已选中 ${selection.size} 个` : ''}
        </h3>
        <div class="section-actions">
          {selection.size > 0 && (
            <>
              <button type="button" class="creator-btn success" data-action="bin-restore-selected" onClick={() => void restoreBatch()}>
                批量恢复
              </button>
              <button type="button" class="creator-btn danger" data-action="bin-delete-selected" onClick={() => setBatchOpen(true)}>
                批量永久删除
              </button>
            </>
          )}
          <button type="button" class="creator-btn" data-action="bin-refresh" onClick={() => void load()}>
            刷新
          </button>
        </div>
      </div>
      {read.state === 'failed' ? (
        <RetryNotice text={read.text ?? ''} onRetry={load} action="bin-retry" />
      ) : read.state === 'loading' ? (
        <div class="creator-empty" data-loading="true" role="status">
          正在加载…
        </div>
      ) : list.length === 0 ? (
        <div class="creator-empty">回收站为空</div>
      ) : (
        <div
          class="bin-grid"
          ref={grid}
          onPointerDown={(e) => {
            if (e.button !== 0 || (e.target as HTMLElement).closest('[data-bin-id],button')) return;
            const additive = e.ctrlKey || e.metaKey;
            const base = additive ? new Set(selection) : new Set<string>();
            if (!additive) setSelection(base);
            press.current = { start: { x: e.clientX, y: e.clientY }, base };
          }}
          onPointerMove={(e) => {
            const pr = press.current;
            if (!pr) return;
            const r = bandRect(pr.start, { x: e.clientX, y: e.clientY });
            setBand(r);
            setSelection(bandUpdate(pr.base, bandSelection(r, rects()), e.ctrlKey || e.metaKey));
          }}
          onPointerUp={() => {
            press.current = null;
            setBand(null);
          }}
          onPointerLeave={() => {
            press.current = null;
            setBand(null);
          }}
        >
          {list.map((w) => {
            const sel = selection.has(w.id);
            const colours = (w as { previewColors?: string[] }).previewColors ?? [];
            return (
              <div
                key={w.id}
                class={`bin-card ${sel ? 'is-selected' : ''}`}
                data-bin-id={w.id}
                data-title={w.title}
                onClick={(e) => clickCard(e, w.id)}
                onDblClick={() => void restore(w.id)}
              >
                {sel && <span class="bin-check">✓</span>}
                <div class="bin-picture">
                  {w.filePaths?.[0] ? (
                    <ArtworkImage filePath={w.filePaths[0]} thumbPath={w.thumbPath} alt={w.title} />
                  ) : colours.length ? (
                    <GeneratedIconView
                      icon={{ id: `bin-${w.id}`, name: w.title, shape: 'folder', colors: { primary: colours[0], secondary: colours[1] ?? colours[0], accent: colours[2] ?? colours[0] } }}
                      size={64}
                    />
                  ) : (
                    <span class="bin-glyph">📦</span>
                  )}
                </div>
                <div class="bin-title" title={w.title}>
                  {w.title}
                </div>
                <div class="bin-date">{w.createdAt ? new Date(w.createdAt).toLocaleDateString('zh-CN') : ''}</div>
                <div class="bin-actions">
                  <button
                    type="button"
                    class="creator-btn success"
                    data-action="bin-restore"
                    disabled={restoring === w.id}
                    onClick={(e) => {
                      e.stopPropagation();
                      void restore(w.id);
                    }}
                  >
                    {restoring === w.id ? '...' : '恢复'}
                  </button>
                  <button
                    type="button"
                    class="creator-btn danger"
                    data-action="bin-delete"
                    onClick={(e) => {
                      e.stopPropagation();
                      setSingle({ id: w.id, busy: false });
                    }}
                  >
                    {deleting === w.id ? '...' : '删除'}
                  </button>
                </div>
              </div>
            );
          })}
          {band && (
            <div
              class="rubber-band"
              style={{ left: `${band.left}px`, top: `${band.top}px`, width: `${band.right - band.left}px`, height: `${band.bottom - band.top}px` }}
            />
          )}
        </div>
      )}
      <p class="bin-hint">提示：单击选中/取消，Ctrl+点击多选，Ctrl+A 全选，双击直接恢复</p>
      {single && (
        <div class="creator-backdrop" data-esc-overlay="true" onClick={(e) => e.target === e.currentTarget && !single.busy && setSingle(null)}>
          <div class="creator-dialog" data-dialog="bin-delete-one">
            <h3>确认永久删除</h3>
            <p>确定要永久删除这个作品吗？</p>
            <p class="dialog-note">此操作不可撤销，删除后将无法恢复。</p>
            <div class="dialog-actions">
              <button type="button" class="creator-btn" disabled={single.busy} onClick={() => setSingle(null)}>
                取消
              </button>
              <button type="button" class="creator-btn danger" data-action="bin-confirm-one" disabled={single.busy} onClick={() => void deleteOne()}>
                {single.busy ? '删除中...' : '确定删除'}
              </button>
            </div>
          </div>
        </div>
      )}
      {batchOpen && (
        <div class="creator-backdrop" data-esc-overlay="true" onClick={(e) => e.target === e.currentTarget && !batchBusy && setBatchOpen(false)}>
          <div class="creator-dialog" data-dialog="bin-delete-batch">
            <h3>确认永久删除</h3>
            <p>
              确定要永久删除选中的 <b class="danger-text">{selection.size}</b> 个作品吗？
            </p>
            <p class="dialog-note">此操作不可撤销，删除后将无法恢复。</p>
            <div class="dialog-actions">
              <button type="button" class="creator-btn" disabled={batchBusy} onClick={() => setBatchOpen(false)}>
                取消
              </button>
              <button type="button" class="creator-btn danger" data-action="bin-confirm-batch" disabled={batchBusy} onClick={() => void deleteBatch()}>
                {batchBusy ? '删除中...' : '确定删除'}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
