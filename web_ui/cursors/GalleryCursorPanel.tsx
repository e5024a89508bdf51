// The gallery's "鼠标指针" panel: online cursor works and the user's own schemes, each applied
// with one click, the start-with-Windows switch and re-applying after Windows reset the cursors.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { showToast } from '../frame/toast';
import { searchArtworks, type Artwork } from '../gallery/works';
import { errorText } from '../tool_queue/queue';
import { getServerOrigin, getToken, servicePath, thumbUrl } from '../service/client';
import {
  SCHEMES_CHANGED_EVENT,
  SCHEMES_KEY,
  applyStoredScheme,
  cursorRoles,
  loadCursorSchemes,
  readActiveSchemeId,
  reapplyActiveScheme,
  upsertCursorScheme,
  writeActiveSchemeId,
  type StoredCursorScheme,
} from './store';
import './cursors.css';

export const AUTOSTART_INITED_KEY = 'brindlecove.cursor-autostart-inited';
const DOWNLOAD_TIMEOUT_MS = 60000;

export function listOnlineCursors(): Promise<Artwork[]> {
  return searchArtworks({ iconShape: 'cursor' });
}

/** The extension a downloaded cursor file is stored under: after the key's last ".", lower case. */
export function cursorFileExt(key: string): string {
  const dot = key.lastIndexOf('.');
  return (dot >= 0 ? key.slice(dot + 1) : key).toLowerCase() || 'cur';
}

function blobToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => {
      const url = String(r.result ?? '');
      const comma = url.indexOf(',');
      resolve(comma >= 0 ? url.slice(comma + 1) : '');
    };
    r.onerror = () => reject(r.error ?? new Error('读取下载内容失败'));
    r.readAsDataURL(blob);
  });
}

export async function downloadCursorFile(key: string): Promise<{ data: string; ext: string }> {
  const headers: Record<string, string> = {};
  const token = getToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), DOWNLOAD_TIMEOUT_MS);
  try {
    const res = await fetch(getServerOrigin() + servicePath`/api/files/${key}`, { headers, signal: ctrl.signal });
    if (res.status < 200 || res.status > 299) throw new Error(`下载失败 (HTTP ${res.status})`);
    const data = await blobToBase64(await res.blob());
    if (!data) throw new Error('下载的文件为空');
    return { data, ext: cursorFileExt(key) };
  } finally {
    clearTimeout(timer);
  }
}

export async function applyOnlineCursor(work: Artwork): Promise<string> {
  const files = work.filePaths ?? [];
  if (!files.length) throw new Error('该指针方案没有可用文件');
  const paths: Record<string, string> = {};
  for (let i = 0; i < files.length && i < cursorRoles.length; i++) {
    const role = cursorRoles[i]!.role;
    const { data, ext } = await downloadCursorFile(files[i]!);
    paths[role] = await invoke<string>('save_cursor_file', { data, filename: `${role}.${ext}`, subdir: work.id });
  }
  if (!Object.keys(paths).length) throw new Error('下载失败，未获取到任何指针文件');
  const record: StoredCursorScheme = {
    id: work.id,
    name: work.title,
    cover: work.thumbPath ? thumbUrl(work.thumbPath) : '',
    createdAt: Date.now(),
    roles: {},
    paths,
    publishedArtworkId: work.id,
  };
  const answer = await applyStoredScheme(record);
  upsertCursorScheme(record);
  writeActiveSchemeId(work.id);
  return answer;
}

const failure = (e: unknown) => errorText(e, '未知错误');

function ArrowGlyph() {
  return (
    <svg width="24" height="24" viewBox="0 0 24 24" aria-hidden="true">
      <path d="M5 3l13 8-6 1.5L9 19z" fill="#fff" stroke="#111827" stroke-width="1.5" stroke-linejoin="round" />
    </svg>
  );
}

export function GalleryCursorPanel() {
  const [schemes, setSchemes] = useState<StoredCursorScheme[]>(() => loadCursorSchemes());
  const [activeId, setActiveId] = useState(() => readActiveSchemeId());
  const [applying, setApplying] = useState<string | null>(null);
  const [reapplying, setReapplying] = useState(false);
  const [autostart, setAutostart] = useState(false);
  const [works, setWorks] = useState<Artwork[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');

  const reread = () => {
    setSchemes(loadCursorSchemes());
    setActiveId(readActiveSchemeId());
  };

  const loadWorks = async () => {
    setLoading(true);
    setError('');
    try {
      setWorks(await listOnlineCursors());
    } catch (e) {
      setError(failure(e));
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    void loadWorks();
    let inited = false;
    try {
      inited = localStorage.getItem(AUTOSTART_INITED_KEY) !== null;
    } catch {
      // read as not yet set
    }
    if (!inited)
      invoke('set_cursor_autostart', { enabled: true }).then(
        () => {
          try {
            localStorage.setItem(AUTOSTART_INITED_KEY, '1');
          } catch {
            // asked again next time
          }
          setAutostart(true);
        },
        () => {},
      );
    else invoke<boolean>('get_cursor_autostart').then((on) => setAutostart(on === true), () => {});
    const onStorage = (e: StorageEvent) => e.key === SCHEMES_KEY && reread();
    window.addEventListener(SCHEMES_CHANGED_EVENT, reread);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(SCHEMES_CHANGED_EVENT, reread);
      window.removeEventListener('storage', onStorage);
    };
  }, []);

  const applyWork = async (w: Artwork) => {
    if (applying) return;
    setApplying('a:' + w.id);
    try {
      const answer = await applyOnlineCursor(w);
      reread();
      showToast(`已应用「${w.title}」：${answer}`, 'success');
    } catch (e) {
      showToast(`应用失败: ${failure(e)}`, 'error');
    } finally {
      setApplying(null);
    }
  };

  const applyScheme = async (r: StoredCursorScheme) => {
    if (applying) return;
    setApplying('u:' + r.id);
    try {
      const answer = await applyStoredScheme(r);
      writeActiveSchemeId(r.id);
      setActiveId(r.id);
      showToast(`已应用：${answer}`, 'success');
    } catch (e) {
      showToast(`应用失败: ${failure(e)}`, 'error');
    } finally {
      setApplying(null);
    }
  };

  const reapply = async () => {
    if (reapplying) return;
    setReapplying(true);
    try {
      const msg = await reapplyActiveScheme();
      reread();
      showToast(msg, 'success');
    } catch (e) {
      showToast(`重新应用失败: ${failure(e)}`, 'error');
    } finally {
      setReapplying(false);
    }
  };

  const toggleAutostart = async () => {
    const next = !autostart;
    try {
      await invoke('set_cursor_autostart', { enabled: next });
      setAutostart(next);
      try {
        localStorage.setItem(AUTOSTART_INITED_KEY, '1');
      } catch {
        // only the first-run switch depends on it
      }
      showToast(next ? '已开启开机自动应用指针' : '已关闭开机自动应用指针', 'success');
    } catch (e) {
      showToast(`设置失败: ${failure(e)}`, 'error');
    }
  };

  const onlineIds = new Set(works.map((w) => w.id));
  const own = schemes.filter((r) => !(r.publishedArtworkId && onlineIds.has(r.publishedArtworkId)));

  return (
    <section class="gcp" data-view="cursor-panel">
      <div class="gcp-head">
        <span class="gcp-title">鼠标指针</span>
        <span class="gcp-hint">指针大小请在 Windows 设置 → 推荐设置 → 鼠标指针与触控 里调节；若调完变回默认，点右侧「重新应用」即可补回</span>
        <label class="gcp-auto" title="开机后自动把上次的指针方案应用回来，避免指针变回系统默认大小">
          <input type="checkbox" checked={autostart} data-action="cursor-autostart" onClick={(e) => {
            e.preventDefault();
            void toggleAutostart();
          }} />
          开机自动应用
        </label>
        {activeId && (
          <button type="button" class="gcp-reapply" data-action="cursor-reapply" disabled={reapplying} onClick={() => void reapply()}>
            {reapplying ? '补回中…' : '重新应用'}
          </button>
        )}
      </div>
      <div class={'gcp-grid' + (applying ? ' is-busy' : '')}>
        {works.map((w) => (
          <button type="button" key={'a:' + w.id} class="gcp-card" title={w.title} data-cursor-card={'a:' + w.id} onClick={() => void applyWork(w)}>
            <span class="gcp-tile">{w.thumbPath ? <img src={thumbUrl(w.thumbPath)} alt="" /> : <ArrowGlyph />}</span>
            <span class="gcp-name">{w.title}</span>
            <span class="gcp-line">{applying === 'a:' + w.id ? '应用中…' : '点击即用'}</span>
          </button>
        ))}
        {own.map((r) => (
          <button type="button" key={'u:' + r.id} class="gcp-card" title={r.name} data-cursor-card={'u:' + r.id} onClick={() => void applyScheme(r)}>
            <span class="gcp-tile">{r.cover ? <img src={r.cover} alt="" /> : <ArrowGlyph />}</span>
            <span class="gcp-line">{applying === 'u:' + r.id ? '应用中…' : '点击即用'}</span>
          </button>
        ))}
      </div>
      {loading && <div class="gcp-note">正在加载线上指针…</div>}
      {!loading && error && (
        <div class="gcp-note" data-cursor-error={error}>
          线上指针加载失败
          <button type="button" class="gcp-reapply" data-action="cursor-retry" onClick={() => void loadWorks()}>
            重试
          </button>
        </div>
      )}
      {!loading && !error && works.length === 0 && own.length === 0 && <div class="gcp-note">暂无可用指针作品</div>}
    </section>
  );
}
