// The column where the selected icon goes onto a folder, or folders get their default icon back.
import { useEffect, useRef, useState } from 'preact/hooks';
import { failureText } from '../bridge';
import { GeneratedIconView } from '../frame/IconCard';
import { getFileUrl } from '../service/client';
import { appendApplyHistory } from './history';
import {
  batchRestoreIcons,
  folderNameOf,
  forceRefreshIconcache,
  getFolderInfo,
  pickFolder,
  pickFolders,
  replaceFolderIcon,
  resolveIconPath,
  restoreFolderIcon,
  trimSeparators,
  type IconRecord,
} from './icon_ops';
import { SharePosterDialog } from './SharePoster';
import './gallery.css';

type Status = 'idle' | 'loading' | 'success' | 'error';

export const REPLACE_OK_TEXT =
  '图标替换成功！首次替换通常 1 秒内刷新；同一文件夹再次更换图标时，Windows 可能需要几秒到更久才显示新图标，属系统缓存限制';

function isSticker(icon: IconRecord): boolean {
  return icon.category === 'sticker' && icon.packId === 'local-imported';
}

export function isPictureIcon(icon: IconRecord): boolean {
  return (
    (icon.packId === 'uploaded' || icon.packId === 'local-imported') &&
    !!icon.iconPath &&
    !icon.iconPath.startsWith('/assets/')
  );
}

export function previewKey(icon: IconRecord): string {
  return isSticker(icon) ? 'sticker-live-preview' : `${icon.id}:${icon.iconPath ?? ''}`;
}

/** The status text of a resolution that found nothing. */
export function resolutionFailureText(diag: string[]): string {
  if (diag.some((l) => l.includes('层5b失败'))) return '图标文件需要登录后下载，请先登录账号再尝试替换';
  if (diag.some((l) => l.includes('层6失败'))) return '图标数据异常，无法生成 .ico。请重新选择此图标';
  return '图标路径解析失败: ' + diag.join(' → ');
}

export function DefaultFolderIcon({ size = 56, dimmed = false }: { size?: number; dimmed?: boolean }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" fill="none" opacity={dimmed ? 0.2 : 1}>
      <defs>
        <linearGradient id="default-folder-grad" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stop-color="#fbbf24" />
          <stop offset="100%" stop-color="#f59e0b" />
        </linearGradient>
      </defs>
      <path
        d="M6 14 L6 20 Q6 22 8 22 L26 22 L30 26 L56 26 Q58 26 58 28 L58 24 Q58 22 56 22 L32 22 L28 18 L8 18 Q6 18 6 16 Z"
        fill="#fbbf24"
      />
      <path
        d="M6 20 Q6 18 8 18 L28 18 L32 22 L56 22 Q58 22 58 24 L58 50 Q58 52 56 52 L8 52 Q6 52 6 50 Z"
        fill="url(#default-folder-grad)"
      />
      <path d="M8 24 L56 24 L56 26 L8 26 Z" fill="#ffffff" fill-opacity="0.15" />
    </svg>
  );
}

const Spinner = () => <span class="apply-spinner" aria-hidden="true" />;

export interface ApplyPanelProps {
  selectedIcon: IconRecord | null;
  externalFolderPath?: string | null;
  onExternalFolderTaken?: () => void;
  stickerPreviewHost?: (el: HTMLElement | null) => void;
  stickerActionsHost?: (el: HTMLElement | null) => void;
  /** Ids of gallery icons dropped on the panel, in drag order. */
  onIconsDropped?: (ids: string[]) => void;
}

/** The icon ids of a gallery drag (a JSON list under "application/json"); [] for anything else. */
export function droppedIconIds(json: string): string[] {
  try {
    const v: unknown = JSON.parse(json);
    if (!Array.isArray(v)) return [];
    return v.flatMap((x) => (x && typeof x === 'object' && typeof (x as { id?: unknown }).id === 'string' && (x as { id: string }).id ? [(x as { id: string }).id] : []));
  } catch {
    return [];
  }
}

export function ApplyPanel({ selectedIcon, externalFolderPath, onExternalFolderTaken, stickerPreviewHost, stickerActionsHost, onIconsDropped }: ApplyPanelProps) {
  const [folder, setFolder] = useState('');
  const [hasCustomIcon, setHasCustomIcon] = useState(false);
  const [restoreSelection, setRestoreSelection] = useState<string[]>([]);
  const [status, setStatus] = useState<Status>('idle');
  const [message, setMessage] = useState('');
  const [shellHint, setShellHint] = useState(false);
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  const [refreshOpen, setRefreshOpen] = useState(false);
  const [posterOpen, setPosterOpen] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const lastPreviewKey = useRef<string | null>(null);
  const previewSeq = useRef(0);
  const loading = status === 'loading';

  const readFolderState = (path: string) => {
    getFolderInfo(path).then(
      (info) => setHasCustomIcon(!!info?.hasCustomIcon),
      () => setHasCustomIcon(false),
    );
  };

  const takeFolder = (path: string) => {
    const p = trimSeparators(path);
    setFolder(p);
    setRestoreSelection([]);
    setStatus('idle');
    setMessage('');
    readFolderState(p);
  };

  useEffect(() => {
    if (!externalFolderPath) return;
    takeFolder(externalFolderPath);
    setShellHint(true);
    onExternalFolderTaken?.();
  }, [externalFolderPath]);

  // Preview picture and cache warming when the selection changes.
  useEffect(() => {
    const seq = ++previewSeq.current;
    if (!selectedIcon) {
      setPreviewUrl(null);
      lastPreviewKey.current = null;
      return;
    }
    const key = previewKey(selectedIcon);
    const sameKey = key === lastPreviewKey.current;
    lastPreviewKey.current = key;
    if (!isSticker(selectedIcon)) void resolveIconPath(selectedIcon).catch(() => {});
    if (!isPictureIcon(selectedIcon)) {
      setPreviewUrl(null);
      return;
    }
    if (!sameKey) setPreviewUrl(null);
    const ask = () => getFileUrl(selectedIcon.iconPath).catch(() => '');
    void (async () => {
      let url = await ask();
      if (!url && seq === previewSeq.current) {
        await new Promise((r) => setTimeout(r, 1200));
        url = await ask();
      }
      if (seq !== previewSeq.current) return;
      if (url) setPreviewUrl(url);
      else if (!sameKey) setPreviewUrl(null);
    })();
  }, [selectedIcon]);

  const chooseFolder = async () => {
    if (loading) return;
    const picked = await pickFolder(folder || undefined).catch(() => null);
    if (!picked) return;
    setShellHint(false);
    takeFolder(picked);
  };

  const handleReplace = async () => {
    if (loading) return;
    if (!selectedIcon) {
      setStatus('error');
      setMessage('请先从左侧选择一个图标');
      return;
    }
    if (!folder) {
      setStatus('error');
      setMessage('请先选择目标文件夹');
      return;
    }
    const icon = selectedIcon;
    const target = folder;
    setStatus('loading');
    setMessage('正在替换图标...');
    try {
      const { path, diag } = await resolveIconPath(icon);
      if (!path) {
        console.warn('[replace] resolveIconPath 诊断:', diag.join(' → '));
        setStatus('error');
        setMessage(resolutionFailureText(diag));
        return;
      }
      const r = await replaceFolderIcon(target, path, icon.id);
      const entry = { iconId: icon.id, iconName: icon.name, folderPath: target, folderName: folderNameOf(target), action: 'replace' as const };
      if (r?.success) {
        setStatus('success');
        setMessage(REPLACE_OK_TEXT);
        setHasCustomIcon(true);
        appendApplyHistory({ ...entry, success: true });
      } else {
        setStatus('error');
        setMessage(r?.message || '替换失败');
        appendApplyHistory({ ...entry, success: false });
      }
    } catch (e) {
      console.error('[handleReplace] 替换异常:', e);
      setStatus('error');
      setMessage('替换失败: ' + failureText(e, '未知错误'));
    }
  };

  const restoreMany = async (list: string[]) => {
    setStatus('loading');
    setMessage(`正在恢复 ${list.length} 个文件夹的默认图标...`);
    try {
      const r = await batchRestoreIcons(list);
      if (r.failCount === 0) {
        setStatus('success');
        setMessage(`全部 ${r.successCount} 个文件夹已恢复默认图标`);
      } else {
        setStatus('error');
        setMessage(`恢复完成：成功 ${r.successCount} 个，失败 ${r.failCount} 个`);
      }
      for (const item of r.results ?? []) {
        const p = item.folderPath ?? '';
        appendApplyHistory({ iconId: '', iconName: '默认图标', folderPath: p, folderName: folderNameOf(p), action: 'restore', success: !!item.success });
      }
    } catch (e) {
      setStatus('error');
      setMessage('恢复失败: ' + failureText(e, '未知错误'));
    }
    // What the folder shows now is the folder's own answer, whatever the batch said.
    if (folder && list.some((p) => p.toLowerCase() === folder.toLowerCase())) readFolderState(folder);
  };

  const handleRestore = async () => {
    if (loading) return;
    if (restoreSelection.length > 0) {
      const list = restoreSelection;
      setRestoreSelection([]);
      await restoreMany(list);
      return;
    }
    if (!folder) return;
    const target = folder;
    setStatus('loading');
    setMessage('正在恢复默认图标...');
    try {
      const r = await restoreFolderIcon(target);
      setStatus(r?.success ? 'success' : 'error');
      setMessage(r?.message ?? '');
      appendApplyHistory({ iconId: '', iconName: '默认图标', folderPath: target, folderName: folderNameOf(target), action: 'restore', success: !!r?.success });
    } catch (e) {
      setStatus('error');
      setMessage('恢复失败: ' + failureText(e, '未知错误'));
    }
    // A failed restore may leave the icon in place: show what the folder really has.
    readFolderState(target);
  };

  const chooseRestoreSelection = async () => {
    if (loading) return;
    const list = await pickFolders().catch(() => [] as string[]);
    if (list.length === 0) return;
    setRestoreSelection(list.map(trimSeparators));
    setStatus('idle');
    setMessage('');
  };

  const startForcedRefresh = () => {
    setRefreshOpen(false);
    setMessage('正在重启资源管理器刷新图标，桌面会黑一下…');
    forceRefreshIconcache().then(
      // The program starts the refresh and does not report how it ended.
      (answer) => setTimeout(() => setMessage(answer === true ? '已强制刷新完成' : '已开始强制刷新，资源管理器重启后图标会重建'), 3000),
      (e) => setMessage('强制刷新失败: ' + failureText(e, '未知错误')),
    );
  };

  const restoreEnabled = !loading && (restoreSelection.length > 0 || (!!folder && hasCustomIcon));
  const n = restoreSelection.length;

  return (
    <aside
      class={`apply-panel${dragOver ? ' is-drop-target' : ''}`}
      data-view="apply-panel"
      data-status={status}
      onDragOver={(e) => {
        if (!onIconsDropped || !e.dataTransfer?.types.includes('application/json')) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
        setDragOver(true);
      }}
      onDragLeave={() => setDragOver(false)}
      onDrop={(e) => {
        setDragOver(false);
        if (!onIconsDropped || !e.dataTransfer) return;
        e.preventDefault();
        // Only ids are taken: the icons come from the gallery's own records, never from the drag.
        const ids = droppedIconIds(e.dataTransfer.getData('application/json'));
        if (ids.length) onIconsDropped(ids);
      }}
    >
      <div class="apply-head">
        <h2 class="apply-title">替换预览</h2>
        <p class="apply-sub">选择图标和文件夹后一键替换</p>
      </div>
      {shellHint && (
        <div class="apply-shell-hint" data-shell-hint="true">
          <span class="apply-star" aria-hidden="true">★</span>
          <span>已通过右键菜单选择文件夹，请从左侧选一个图标后点击替换</span>
          <button type="button" class="apply-hint-close" aria-label="关闭" onClick={() => setShellHint(false)}>
            ✕
          </button>
        </div>
      )}
      <div class="apply-preview-card">
        <div class="apply-preview-top">
          <div class="apply-sticker-actions" ref={stickerActionsHost} />
          <span class={selectedIcon ? 'apply-ready' : 'apply-waiting'}>{selectedIcon ? '就绪' : '等待选择'}</span>
        </div>
        <div class="apply-preview-box" data-preview={selectedIcon ? selectedIcon.id : ''}>
          <div class="apply-sticker-preview" ref={stickerPreviewHost} />
          {selectedIcon ? (
            previewUrl ? (
              <img class="apply-preview-img" src={previewUrl} alt={selectedIcon.name} onError={() => setPreviewUrl(null)} draggable={false} />
            ) : (
              <GeneratedIconView icon={selectedIcon} size={260} />
            )
          ) : (
            <div class="apply-empty">
              <div class="apply-empty-icon">
                <DefaultFolderIcon size={80} />
              </div>
              <p class="apply-empty-text">从左侧选择一个图标</p>
              <p class="apply-empty-sub">点击图标即可预览效果</p>
            </div>
          )}
        </div>
        {selectedIcon && <div class="apply-icon-name">{selectedIcon.name}</div>}
      </div>
      <div class="apply-target">
        <div class="apply-label">目标文件夹</div>
        <button type="button" class="apply-folder-btn" data-action="choose-folder" onClick={chooseFolder} title={folder || undefined}>
          <span class="apply-folder-glyph" aria-hidden="true">
            <DefaultFolderIcon size={22} />
          </span>
          {folder ? (
            <span class="apply-folder-text">
              <span class="apply-folder-name" data-folder-name="true">{folderNameOf(folder)}</span>
              <span class="apply-folder-path" data-folder-path={folder}>{folder}</span>
            </span>
          ) : (
            <span class="apply-folder-text apply-folder-none">点击选择文件夹...</span>
          )}
        </button>
        {!folder && <p class="apply-hint">选中文件夹后请点击对话框下方选择文件夹按钮确认，请勿双击</p>}
      </div>
      {status !== 'idle' && (
        <div class={`apply-status is-${status}`} data-status-line={status}>
          {status === 'loading' ? <Spinner /> : <span aria-hidden="true">{status === 'success' ? '✓' : '⊘'}</span>}
          <span class="apply-message" data-message="true">{message}</span>
          {status === 'success' && (
            <button type="button" class="apply-refresh-link" title="仅在图标未刷新时使用：会重启资源管理器并重建图标缓存" onClick={() => setRefreshOpen(true)}>
              图标仍未刷新？
            </button>
          )}
        </div>
      )}
      <div class="apply-actions">
        <button type="button" class={`apply-btn apply-replace${loading ? ' is-loading' : ''}`} data-action="replace" onClick={handleReplace}>
          {loading ? <Spinner /> : <span aria-hidden="true">⟳</span>}
          {loading ? '替换中...' : '一键替换'}
        </button>
        <button type="button" class="apply-btn apply-restore" data-action="restore" disabled={!restoreEnabled} onClick={handleRestore}>
          {n > 0 ? `恢复默认图标（${n} 个）` : '恢复默认图标'}
        </button>
        <button type="button" class="apply-btn apply-multi" data-action="pick-restore" disabled={loading} onClick={chooseRestoreSelection}>
          {n > 0 ? `重新选择文件夹（已选 ${n} 个）` : '多选文件夹恢复…'}
        </button>
        <button
          type="button"
          class="apply-btn apply-share"
          data-action="share"
          disabled={loading || !selectedIcon}
          title="生成一张带品牌信息的图片，方便分享到任何社交平台"
          onClick={() => setPosterOpen(true)}
        >
          生成分享图 · 晒到你的社交媒体
        </button>
      </div>
      {refreshOpen && (
        <div class="apply-veil" data-esc-overlay="true" data-dialog="force-refresh" onClick={() => setRefreshOpen(false)}>
          <div class="apply-refresh-card" onClick={(e) => e.stopPropagation()}>
            <h3 class="apply-refresh-title">
              <span aria-hidden="true">⚠</span> 强制刷新图标缓存
            </h3>
            <div class="apply-refresh-text">
              <p>
                正常情况下，替换成功后 1 秒内 Windows 会自动刷新图标，<b>不需要点这里</b>。
              </p>
              <p>只有当图标仍显示旧的、或变成白/黄色方块时（Windows 图标缓存出错），才需要强制刷新。它的做法是：</p>
              <p>· 结束 explorer.exe 进程，并删除系统图标缓存文件</p>
              <p>· 重新启动 explorer.exe 并重建缓存</p>
              <p>执行后会出现的现象：</p>
              <p>· 桌面、任务栏会闪断 1~2 秒（看起来像黑了一下）</p>
              <p>· 所有已打开的资源管理器文件夹窗口会被关闭</p>
              <p>· 任务栏图标可能短暂重排</p>
              <p>
                <b>不会删除或修改你的任何文件，不会丢失数据。</b>
              </p>
            </div>
            <div class="apply-refresh-actions">
              <button type="button" class="apply-btn" onClick={() => setRefreshOpen(false)}>
                取消
              </button>
              <button type="button" class="apply-btn apply-restore" data-action="force-refresh" onClick={startForcedRefresh}>
                我已了解，强制刷新
              </button>
            </div>
          </div>
        </div>
      )}
      {posterOpen && selectedIcon && <SharePosterDialog icon={selectedIcon} onClose={() => setPosterOpen(false)} />}
    </aside>
  );
}
