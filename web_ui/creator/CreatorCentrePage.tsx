// The creator centre: the administrator's works, collections and home order, the sticker preset
// and base libraries, and the recycle bin, as tabs under one header.
import { useEffect, useState } from 'preact/hooks';
import { failureText } from '../bridge';
import type { UserRecord } from '../account/session';
import { deleteCollection, getArtworksByAuthor, getMyCollections, type Artwork, type Collection } from '../gallery/works';
import { FolderStickerEditor } from '../sticker/FolderStickerEditor';
import { RetryNotice } from '../frame/RetryNotice';
import { StickerBaseManager } from '../sticker/StickerBaseManager';
import { CollectionsTab } from './CollectionsTab';
import { RecycleBinTab } from './RecycleBinTab';
import { WorksTab, type StatusLine } from './WorksTab';
import './creator.css';

export type CreatorTab = 'works' | 'collections' | 'sticker' | 'baseImage' | 'recycleBin';

const TABS: Array<{ id: CreatorTab; label: string }> = [
  { id: 'works', label: '我的作品' },
  { id: 'collections', label: '作品集管理' },
  { id: 'sticker', label: '贴图管理器' },
  { id: 'baseImage', label: '底图管理器' },
  { id: 'recycleBin', label: '回收站' },
];

export interface CreatorLevel {
  level: string;
  name: string;
  color: string;
  gradient: string;
  icon: string;
  minPoints: number;
}

/** An administrator's level: the top one. */
export const DIAMOND_LEVEL: CreatorLevel = {
  level: 'diamond',
  name: '钻石创作者',
  color: '#8b5cf6',
  gradient: 'linear-gradient(135deg,#8b5cf6,#6366f1)',
  icon: 'gem',
  minPoints: 0,
};

export function CreatorLevelBadge({ level = DIAMOND_LEVEL }: { level?: CreatorLevel }) {
  return (
    <div class="level-badge-wrap" data-level={level.level}>
      <span class="level-badge" style={{ background: level.color }}>
        <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
          <path d="M12 2 L3 9 L12 22 L21 9 Z M3 9 H21 M7.5 2.5 L12 9 L16.5 2.5" />
        </svg>
        {level.name}
      </span>
      <div class="level-progress">已达最高等级</div>
    </div>
  );
}

export interface CreatorCentrePageProps {
  user: UserRecord | null;
  onBack: () => void;
  onPublish: () => void;
  initialTab?: CreatorTab;
}

export function CreatorCentrePage({ user, onBack, onPublish, initialTab }: CreatorCentrePageProps) {
  const [tab, setTab] = useState<CreatorTab>(initialTab ?? 'works');
  const [status, setStatus] = useState<StatusLine>({ type: 'idle', msg: '' });
  const [works, setWorks] = useState<Artwork[]>([]);
  const [collections, setCollections] = useState<Collection[]>([]);
  const [filter, setFilter] = useState<string | null>(null);
  const [createOpen, setCreateOpen] = useState(false);
  const [toDelete, setToDelete] = useState<Collection | null>(null);

  // The lists as the service gave them: until they are in, or when it could not give them, the
  // tabs built on them show that instead of counts of nothing.
  const [lists, setLists] = useState<'loading' | 'ok' | 'failed'>('loading');
  const [failure, setFailure] = useState('');
  const load = () =>
    Promise.all([getArtworksByAuthor(user), getMyCollections()]).then(
      ([w, c]) => {
        setWorks(w);
        setCollections(c);
        setLists('ok');
      },
      (e: unknown) => {
        setFailure(failureText(e, '读取作品失败'));
        setLists('failed');
      },
    );
  useEffect(() => {
    setLists('loading');
    void load();
  }, [user?.id]);

  const back = () => {
    if (createOpen) setCreateOpen(false);
    else if (filter !== null) setFilter(null);
    else onBack();
  };

  const confirmDelete = async () => {
    const c = toDelete;
    if (!c) return;
    try {
      const r = await deleteCollection(String(c.id ?? ''));
      if (r.success === false) throw new Error(r.message);
      setToDelete(null);
      await load();
      onPublish();
    } catch (e) {
      setToDelete(null);
      console.error('[index] 删除作品集失败:', e);
    }
  };

  return (
    <div class="creator-page" data-view="creator">
      <header class="creator-header">
        <button type="button" class="creator-back" data-action="creator-back" title="返回" onClick={back}>
          <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round">
            <path d="M15 18l-6-6 6-6" />
          </svg>
        </button>
        <h2 class="creator-title">创作者中心</h2>
        <CreatorLevelBadge />
      </header>
      <nav class="creator-tabs">
        {TABS.map((t) => (
          <button key={t.id} type="button" class={`creator-tab ${tab === t.id ? 'is-current' : ''}`} data-tab={t.id} onClick={() => setTab(t.id)}>
            {t.label}
          </button>
        ))}
      </nav>
      <div class="creator-body">
        {(tab === 'works' || tab === 'collections') && lists === 'failed' && (
          <RetryNotice text={failure} onRetry={load} action="creator-retry" />
        )}
        {(tab === 'works' || tab === 'collections') && lists === 'loading' && (
          <div class="creator-empty" data-loading="true" role="status">
            正在加载作品…
          </div>
        )}
        {tab === 'works' && lists === 'ok' && (
          <WorksTab
            user={user}
            onPublish={onPublish}
            works={works}
            setWorks={setWorks}
            collections={collections}
            setCollections={setCollections}
            status={status}
            setStatus={setStatus}
            filter={filter}
            setFilter={setFilter}
            createOpen={createOpen}
            setCreateOpen={setCreateOpen}
            onDeleteCollection={setToDelete}
            isAdmin
          />
        )}
        {tab === 'collections' && lists === 'ok' && (
          <CollectionsTab collections={collections} setCollections={setCollections} onPublish={onPublish} onDeleteCollection={setToDelete} isAdmin />
        )}
        {tab === 'sticker' && (
          <div class="creator-frame creator-frame-tall">
            <FolderStickerEditor onResult={() => {}} onBack={() => setTab('works')} isAdmin hideTextEditor canEditMeta />
          </div>
        )}
        {tab === 'baseImage' && (
          <div class="creator-frame">
            <StickerBaseManager />
          </div>
        )}
        {tab === 'recycleBin' && <RecycleBinTab />}
      </div>
      {toDelete && (
        <div class="creator-backdrop" data-esc-overlay="true" onClick={(e) => e.target === e.currentTarget && setToDelete(null)}>
          <div class="creator-dialog" data-dialog="delete-collection">
            <h3>确认删除</h3>
            <p>
              确定要删除作品集「<b class="danger-text">{String(toDelete.name ?? '')}</b>」吗？
            </p>
            <p class="dialog-note">作品集内的图标不会被删除，但会变为未分组状态。</p>
            <div class="dialog-actions">
              <button type="button" class="creator-btn" onClick={() => setToDelete(null)}>
                取消
              </button>
              <button type="button" class="creator-btn danger" data-action="confirm-delete-collection" onClick={() => void confirmDelete()}>
                确定删除
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
