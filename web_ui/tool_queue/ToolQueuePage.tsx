// The page both picture tools are built on: one picture made at once and shown large, several
// made one after another into a batch queue, outputs written by the program into its output
// folder and copied elsewhere on request. The tool's own texts and command come from its config.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { convertFileSrc, dialog, invoke } from '../bridge';
import { getLastPickImageDir, rememberPickImageDir } from '../gallery/icon_ops';
import { UnsavedWorkDialog, useWorkspaceDraftGuard } from '../drafts/workspace_draft';
import {
  ICO_SIZES_ALL,
  errorText,
  fromDraftItem,
  isAcceptedPicture,
  isSourceGone,
  markExported,
  nameOfPath,
  outputStem,
  suffixesInOrder,
  takeForQueue,
  takeSuffix,
  toDraftItem,
  toggleSize,
  unexportedCount,
  validSizes,
  type DraftItem,
  type ToolQueueItem,
} from './queue';
import './tools.css';

export interface ToolConfig {
  view: string;
  draftId: string;
  outputKind: string;
  limit: number;
  glyph?: string;
  title: string;
  badge: string;
  /** Picker and drop extensions. */
  extensions: string[];
  refuseText: string;
  dropDragging: string;
  dropSupport: string;
  /** Stem when a name leaves nothing. */
  emptyStem: string;
  outputPath: (folder: string, stem: string, suffix: string) => string;
  make: (inputPath: string, outputPath: string, sizes: number[]) => Promise<unknown>;
  failFallback: string;
  progressSingle: string;
  progressSeveral: (i: number, n: number) => string;
  progressRegen: (i: number, n: number) => string;
  resultHead: string;
  waitingText: string;
  regenLabel: string;
  regenTitle: string;
  saveOneLabel: string;
  saveDefaultName: string;
  saveFilter: { name: string; extensions: string[] };
  saveAllNone: string;
  saveAllDone: (n: number, folder: string) => string;
  batchHint: string;
  emptyQueue: string;
  cardBusy: string;
  unsavedTitle: string;
  unsavedDesc: (n: number) => string;
  /** The ICO maker: size buttons, remaking after a size change, its own batch failure banner. */
  withSizes: boolean;
  /** The remover: the result panel shows the output; dropping beside the zone is prevented. */
  showsOutput: boolean;
  /** Events shown while the page is open; answers the way to stop listening. */
  listen?: (api: ToolPageApi) => Promise<() => void>;
}

export type Banner = { type: 'ok' | 'err'; text: string } | null;

/** An original's preview: the program's bounded PNG, the reason there is none, or still coming. */
type Preview = { src: string } | { error: string } | 'reading';

interface Draft {
  queue: DraftItem[];
  current: DraftItem | null;
  sizes?: number[];
}

const CHECKER = 'repeating-conic-gradient(rgba(140,150,170,0.35) 0% 25%, rgba(140,150,170,0.08) 0% 50%) 50% / 16px 16px';

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result ?? ''));
    r.onerror = () => reject(r.error ?? new Error('读取文件失败'));
    r.readAsDataURL(file);
  });
}

export function ToolQueuePage({ config: c, onClose }: { config: ToolConfig; onClose: () => void }) {
  const [current, setCurrentState] = useState<ToolQueueItem | null>(null);
  const [queue, setQueueState] = useState<ToolQueueItem[]>([]);
  const [sizes, setSizesState] = useState<number[]>([...ICO_SIZES_ALL]);
  const [busy, setBusyState] = useState(false);
  const [progress, setProgress] = useState('');
  const [outDir, setOutDirState] = useState('');
  const [banner, setBanner] = useState<Banner>(null);
  const [hover, setHover] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  // Addresses of pictures that did not load: a result whose file is gone or can no longer be
  // read (a draft of an earlier run), an original that is out of reach.
  const [missing, setMissing] = useState<ReadonlySet<string>>(new Set());
  const markMissing = (src: string) => setMissing((m) => (m.has(src) ? m : new Set(m).add(src)));
  // Originals are shown as previews the program makes, never at full size: a large photo decoded
  // by the web view holds the page up for seconds and takes gigabytes. By path, asked once; again
  // when the picture is picked again (it may have changed, or be one the program may read now).
  const [previews, setPreviews] = useState<ReadonlyMap<string, Preview>>(new Map());
  const asked = useRef(new Map<string, Promise<void>>());
  const askPreview = (path: string, picked = false): Promise<void> => {
    const known = asked.current.get(path);
    if (known && !picked) return known;
    const put = (p: Preview) => {
      if (mounted.current) setPreviews((m) => new Map(m).set(path, p));
    };
    put('reading');
    const done = invoke<string>('read_picture_preview', { path }).then(
      (src) => put(typeof src === 'string' && src ? { src } : { error: '' }),
      (e) => put({ error: errorText(e, '') }),
    );
    asked.current.set(path, done);
    return done;
  };

  // Latest values for the asynchronous roads.
  const st = useRef({ current, queue, sizes, busy, outDir });
  const setCurrent = (v: ToolQueueItem | null) => ((st.current.current = v), setCurrentState(v));
  const setQueue = (v: ToolQueueItem[]) => ((st.current.queue = v), setQueueState(v));
  const setSizes = (v: number[]) => ((st.current.sizes = v), setSizesState(v));
  const setBusy = (v: boolean) => ((st.current.busy = v), setBusyState(v));
  const setOutDir = (v: string) => ((st.current.outDir = v), setOutDirState(v));
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  const guard = useWorkspaceDraftGuard<Draft>({
    draftId: c.draftId,
    // Work is unsaved until every picture's result was saved somewhere by the user.
    hasUnsaved: () => unexportedCount(st.current.current, st.current.queue) > 0 || st.current.busy,
    getDraft: () => {
      const d: Draft = {
        queue: st.current.queue.map(toDraftItem),
        current: st.current.current ? toDraftItem(st.current.current) : null,
      };
      if (c.withSizes) d.sizes = st.current.sizes;
      return d;
    },
    onClose,
  });

  // Opening: the output folder, then the draft; later changes store the draft.
  const restored = useRef(false);
  useEffect(() => {
    void invoke<string>('get_output_dir', { kind: c.outputKind }).then(
      (dir) => mounted.current && typeof dir === 'string' && !st.current.outDir && setOutDir(dir),
      () => {},
    );
    const d = guard.restoreDraft() as Partial<Draft> | null;
    if (d && typeof d === 'object') {
      if (Array.isArray(d.queue)) setQueue(d.queue.map((v) => fromDraftItem(v)).filter((v): v is ToolQueueItem => !!v));
      const cur = fromDraftItem(d.current);
      if (cur) setCurrent(cur);
      const s = c.withSizes ? validSizes(d.sizes) : null;
      if (s) setSizes(s);
    }
    restored.current = true;
  }, []);
  const firstPersist = useRef(true);
  useEffect(() => {
    if (firstPersist.current) {
      firstPersist.current = false;
      return;
    }
    guard.persistDraft();
  }, [queue, current, sizes]);

  const ensureOutDir = async (): Promise<string> => {
    if (st.current.outDir) return st.current.outDir;
    const dir = await invoke<string>('get_output_dir', { kind: c.outputKind });
    setOutDir(dir);
    return dir;
  };

  const newItem = (path: string): ToolQueueItem => ({ path, name: nameOfPath(path), status: 'pending' });

  const makeItem = async (item: ToolQueueItem, folder: string, sz: number[], suffix = ''): Promise<ToolQueueItem> => {
    const outputPath = c.outputPath(folder, outputStem(item.name, c.emptyStem), suffix);
    try {
      await c.make(item.path, outputPath, sz);
      // Made again: its picture is there now.
      const src = convertFileSrc(outputPath);
      setMissing((m) => {
        if (!m.has(src)) return m;
        const next = new Set(m);
        next.delete(src);
        return next;
      });
      return { ...item, out: outputPath, status: 'done', msg: undefined, exported: undefined };
    } catch (e) {
      return { ...item, status: 'error', msg: errorText(e, c.failFallback), exported: undefined };
    }
  };

  const single = async (path: string) => {
    if (c.withSizes && st.current.sizes.length === 0) {
      setBanner({ type: 'err', text: '至少选择一个尺寸' });
      return;
    }
    const item = newItem(path);
    setCurrent(item);
    setBanner(null);
    setBusy(true);
    setProgress('读取图片…');
    try {
      // The preview first: the program judges the picture from its header, so one beyond the
      // limits is refused at once, and the original shows before the tool's work begins.
      await askPreview(path, true);
      setProgress(c.progressSingle);
      const folder = await ensureOutDir();
      const made = await makeItem(item, folder, st.current.sizes);
      setCurrent(made);
      if (made.status === 'error') setBanner({ type: 'err', text: made.msg || c.failFallback });
    } catch (e) {
      setBanner({ type: 'err', text: errorText(e, c.failFallback) });
    } finally {
      setBusy(false);
      setProgress('');
    }
  };

  const severalInner = async (paths: string[]) => {
    const { taken, ignored, refused } = takeForQueue(st.current.queue.length, c.limit, paths);
    if (refused) {
      setBanner({ type: 'err', text: `一次最多 ${c.limit} 张，请先清空队列` });
      return;
    }
    if (ignored > 0) setBanner({ type: 'err', text: `上限 ${c.limit} 张，已忽略多余的 ${ignored} 张` });
    if (c.withSizes && st.current.sizes.length === 0) {
      setBanner({ type: 'err', text: '至少选择一个尺寸' });
      return;
    }
    const folder = await ensureOutDir();
    setBusy(true);
    try {
      const names = new Set(st.current.queue.map((i) => i.name));
      for (let i = 0; i < taken.length; i++) {
        setProgress(c.progressSeveral(i + 1, taken.length));
        const item = newItem(taken[i]!);
        void askPreview(item.path, true);
        const suffix = takeSuffix(item.name, names);
        const made = await makeItem(item, folder, st.current.sizes, suffix);
        setQueue([...st.current.queue, made]);
      }
    } finally {
      setBusy(false);
      setProgress('');
    }
  };
  const several = async (paths: string[]) => {
    if (!c.withSizes) return severalInner(paths);
    try {
      await severalInner(paths);
    } catch (e) {
      setBanner({ type: 'err', text: errorText(e, '选择文件失败') });
    }
  };

  const takePaths = (paths: string[]) => (paths.length === 1 ? single(paths[0]!) : several(paths));

  const pick = async () => {
    if (st.current.busy) return;
    try {
      const answer = await dialog.open({
        multiple: true,
        defaultPath: getLastPickImageDir(),
        filters: [{ name: '图片文件', extensions: c.extensions }],
      });
      const paths = dialog.selectedPaths(answer);
      if (!paths.length) return;
      rememberPickImageDir(paths);
      await takePaths(paths);
    } catch (e) {
      setBanner({ type: 'err', text: errorText(e, '选择文件失败') });
    }
  };

  const onDrop = async (e: DragEvent) => {
    e.preventDefault();
    setDragOver(false);
    if (st.current.busy) return;
    const files = [...(e.dataTransfer?.files ?? [])].filter((f) => isAcceptedPicture(f, c.extensions));
    if (!files.length) {
      setBanner({ type: 'err', text: c.refuseText });
      return;
    }
    setBusy(true);
    setProgress('读取图片…');
    try {
      const paths: string[] = [];
      for (const f of files) {
        const url = await readAsDataUrl(f);
        const data = url.slice(url.indexOf(',') + 1);
        paths.push(await invoke<string>('save_dropped_photo', { data, filename: f.name }));
      }
      setBusy(false);
      await takePaths(paths);
    } catch (err) {
      setBusy(false);
      setProgress('');
      setBanner({ type: 'err', text: errorText(err, '读取拖入的图片失败') });
    }
  };

  // Size changes remake the current picture 450 ms after the last click.
  const sizeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (sizeTimer.current && clearTimeout(sizeTimer.current)), []);
  const onToggleSize = (size: number) => {
    setSizes(toggleSize(st.current.sizes, size));
    if (sizeTimer.current) clearTimeout(sizeTimer.current);
    sizeTimer.current = setTimeout(async () => {
      const { current: cur, outDir: dir, busy: b, sizes: sz } = st.current;
      if (!mounted.current || !cur || !dir || b || sz.length === 0) return;
      setBusy(true);
      setProgress(c.progressSingle);
      try {
        setCurrent(await makeItem(cur, dir, sz));
      } finally {
        setBusy(false);
        setProgress('');
      }
    }, 450);
  };

  const regenerate = async () => {
    const items = st.current.queue;
    if (!items.length) return;
    try {
      const folder = await ensureOutDir();
      setBusy(true);
      const suffixes = suffixesInOrder(items.map((i) => i.name));
      const made: ToolQueueItem[] = [];
      for (let i = 0; i < items.length; i++) {
        setProgress(c.progressRegen(i + 1, items.length));
        made.push(await makeItem(items[i]!, folder, st.current.sizes, suffixes[i]));
        setQueue([...made]);
      }
    } catch (e) {
      setBanner({ type: 'err', text: errorText(e, c.failFallback) });
    } finally {
      setBusy(false);
      setProgress('');
    }
  };

  const saveOne = async () => {
    const out = st.current.current?.out;
    if (!out) return;
    try {
      const to = await dialog.save({ defaultPath: nameOfPath(out) || c.saveDefaultName, filters: [c.saveFilter] });
      if (!to) return;
      await invoke('copy_file', { from: out, to });
      const cur = st.current.current;
      if (cur && cur.out === out) setCurrent({ ...cur, exported: true });
      setBanner({ type: 'ok', text: `已保存：${to}` });
    } catch (e) {
      // deleted since it was made: the panel says so at once
      if (isSourceGone(e)) markMissing(convertFileSrc(out));
      setBanner({ type: 'err', text: errorText(e, '保存失败') });
    }
  };

  const saveAll = async () => {
    const done = st.current.queue.filter((i) => i.status === 'done' && i.out);
    if (!done.length) {
      setBanner({ type: 'err', text: c.saveAllNone });
      return;
    }
    try {
      const answer = await dialog.open({ directory: true, title: '选择保存文件夹' });
      const folder = dialog.selectedPaths(answer)[0];
      if (!folder) return;
      const copied = new Set<string>();
      for (const item of done) {
        try {
          await invoke('copy_file', { from: item.out!, to: folder + '\\' + nameOfPath(item.out!) });
          copied.add(item.out!);
        } catch (e) {
          // counted as not saved
          if (isSourceGone(e)) markMissing(convertFileSrc(item.out!));
        }
      }
      setQueue(markExported(st.current.queue, copied));
      setBanner({ type: 'ok', text: c.saveAllDone(copied.size, folder) });
    } catch (e) {
      setBanner({ type: 'err', text: errorText(e, '保存失败') });
    }
  };

  const openOutDir = async () => {
    try {
      await invoke('reveal_path', { path: st.current.outDir });
    } catch (e) {
      setBanner({ type: 'err', text: errorText(e, '打开位置失败') });
    }
  };

  // The remover keeps pictures dropped beside its zone from being opened by the web view.
  useEffect(() => {
    if (!c.showsOutput) return;
    const stop = (e: Event) => e.preventDefault();
    window.addEventListener('dragover', stop);
    window.addEventListener('drop', stop);
    return () => {
      window.removeEventListener('dragover', stop);
      window.removeEventListener('drop', stop);
    };
  }, []);

  // The tool's events, from opening until closing.
  useEffect(() => {
    if (!c.listen) return;
    let stop: (() => void) | null = null;
    let gone = false;
    void c
      .listen({ setProgress: (t) => !gone && setProgress(t), setBanner: (b) => !gone && setBanner(b) })
      .then((un) => (gone ? un() : (stop = un)), () => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  const zoneRef = useRef<HTMLDivElement>(null);
  const onDragOver = (e: DragEvent) => {
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
    if (!dragOver) setDragOver(true);
  };
  const onDragLeave = (e: DragEvent) => {
    const to = e.relatedTarget as Node | null;
    if (!to || !zoneRef.current?.contains(to)) setDragOver(false);
  };

  // A made result is shown from the file the program wrote (which the page may read again in a
  // later run); the ICO maker shows the picture itself until then.
  const resultSrc = (item: ToolQueueItem): string | null =>
    item.out && (c.showsOutput || item.status === 'done') ? convertFileSrc(item.out) : null;
  const currentSrc = current ? resultSrc(current) : null;
  const previewOf = (path: string): Preview => previews.get(path) ?? 'reading';
  const previewSrc = (path: string): string | null => {
    const p = previewOf(path);
    return typeof p === 'object' && 'src' in p ? p.src : null;
  };
  // Previews of the originals shown: the current picture's, and those of queued pictures
  // without a result to show (restored drafts included).
  useEffect(() => {
    if (current) void askPreview(current.path);
    for (const item of queue) if (!resultSrc(item)) void askPreview(item.path);
  }, [current, queue]);
  const resultMissing = !!currentSrc && missing.has(currentSrc);
  const canSaveOne = !!current?.out && !busy && !resultMissing;
  const queueDisabled = busy || queue.length === 0;

  let result: JSX.Element;
  if (current && currentSrc && resultMissing)
    result = (
      <div class="tool-result-msg" data-missing="true">
        结果文件已不存在或无法读取：{current.out}
      </div>
    );
  else if (currentSrc)
    result = <img class="tool-result-img" src={currentSrc} alt="" style={{ background: CHECKER }} onError={() => markMissing(currentSrc)} />;
  else if (current?.status === 'error') result = <div class="tool-result-msg">{current.msg}</div>;
  else if (!c.showsOutput && current && previewSrc(current.path))
    result = <img class="tool-result-img tool-result-cover" src={previewSrc(current.path)!} alt="" style={{ background: CHECKER }} />;
  else result = <div class="tool-result-wait">{c.waitingText}</div>;

  return (
    <section class="tool-page" data-view={c.view}>
      <header class="tool-header">
        <button type="button" class="tool-back" title="返回图库" data-action="back" onClick={guard.requestClose}>
          ‹
        </button>
        {c.glyph && <span class="tool-glyph">{c.glyph}</span>}
        <h2 class="tool-title">{c.title}</h2>
        <span class="tool-badge">{c.badge}</span>
        {c.withSizes && (
          <div class="tool-sizes">
            <span class="tool-sizes-label">尺寸</span>
            {ICO_SIZES_ALL.map((s) => (
              <button
                type="button"
                key={s}
                class={'tool-size' + (sizes.includes(s) ? ' is-on' : '')}
                data-size={s}
                aria-pressed={sizes.includes(s)}
                onClick={() => onToggleSize(s)}
              >
                {s}
              </button>
            ))}
          </div>
        )}
      </header>

      <div class="tool-panels">
        <div class="tool-panel">
          <div class="tool-panel-head">
            <span>原图</span>
            {current && <span class="tool-panel-sub">· 点击图片可换图</span>}
            {current && (
              <button
                type="button"
                class="tool-remove"
                title="移除这张图"
                data-action="remove-current"
                onClick={() => {
                  setCurrent(null);
                  setBanner(null);
                }}
              >
                ✕
              </button>
            )}
          </div>
          <div
            ref={zoneRef}
            class={'tool-drop' + (dragOver ? ' is-over' : '')}
            data-drop-zone="true"
            onDragOver={onDragOver}
            onDragEnter={onDragOver}
            onDragLeave={onDragLeave}
            onDrop={(e) => void onDrop(e)}
          >
            {current ? (
              <button
                type="button"
                class="tool-current"
                title="点击更换图片"
                data-action="pick"
                onClick={() => void pick()}
                onMouseEnter={() => setHover(true)}
                onMouseLeave={() => setHover(false)}
              >
                <OriginalPreview preview={previewOf(current.path)} />
                {hover && <span class="tool-current-overlay">点击换图</span>}
              </button>
            ) : (
              <button type="button" class="tool-drop-empty" data-action="pick" onClick={() => void pick()}>
                <svg width="40" height="40" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true">
                  <path d="M12 16V4m0 0l-5 5m5-5l5 5M4 16v3a1 1 0 001 1h14a1 1 0 001-1v-3" />
                </svg>
                <span class="tool-drop-main">{dragOver ? c.dropDragging : '拖放图片到这里'}</span>
                <span class="tool-drop-sub">或点击选择图片，可多选</span>
                <span class="tool-drop-hint">{c.dropSupport}</span>
              </button>
            )}
          </div>
        </div>
        <div class="tool-panel">
          <div class="tool-panel-head">
            <span>{c.resultHead}</span>
            {busy && <span class="tool-progress" data-progress="true">{progress || '处理中…'}</span>}
            {!busy && current?.status === 'done' && !resultMissing && <span class="tool-done">✓ 完成</span>}
            {!busy && resultMissing && <span class="tool-missing">⚠ 文件丢失</span>}
          </div>
          <div class="tool-result" data-result={current?.status ?? 'none'}>
            {result}
          </div>
        </div>
      </div>

      <div class="tool-outrow">
        <span class="tool-outdir" title={outDir}>
          输出目录：{outDir || '…'}
        </span>
        {outDir && (
          <button type="button" class="tool-link" data-action="open-outdir" onClick={() => void openOutDir()}>
            打开
          </button>
        )}
        <button type="button" class="tool-primary" data-action="save-one" disabled={!canSaveOne} onClick={() => void saveOne()}>
          {c.saveOneLabel}
        </button>
      </div>

      {banner && (
        <div class={'tool-banner is-' + banner.type} data-banner={banner.type}>
          {banner.text}
        </div>
      )}

      <div class="tool-batch">
        <div class="tool-batch-head">
          <span class="tool-batch-title">批量队列（{queue.length} 张）</span>
          <span class="tool-batch-hint">{c.batchHint}</span>
          <span class="tool-batch-actions">
            <button type="button" class="tool-btn" title={c.regenTitle} data-action="regenerate" disabled={queueDisabled} onClick={() => void regenerate()}>
              {c.regenLabel}
            </button>
            <button type="button" class="tool-btn" data-action="save-all" disabled={queueDisabled} onClick={() => void saveAll()}>
              ⬇ 下载全部
            </button>
            <button type="button" class="tool-btn" data-action="clear-queue" disabled={queueDisabled} onClick={() => setQueue([])}>
              清空
            </button>
          </span>
        </div>
        {queue.length === 0 ? (
          <div class="tool-queue-empty">{c.emptyQueue}</div>
        ) : (
          <div class="tool-queue">
            {queue.map((item, i) => {
              const out = resultSrc(item);
              const preview = out ? null : previewOf(item.path);
              const src = out ?? (preview && typeof preview === 'object' && 'src' in preview ? preview.src : null);
              const gone = out ? missing.has(out) : !!preview && typeof preview === 'object' && 'error' in preview;
              return (
                <div class="tool-card" key={i + item.path} data-status={item.status} data-out={item.out ?? ''} data-missing={gone ? 'true' : undefined}>
                  {gone ? (
                    <span class="tool-card-img tool-card-missing">{item.out ? '文件已不存在或无法读取' : '原图无法显示'}</span>
                  ) : src ? (
                    <img class="tool-card-img" src={src} alt="" style={{ background: CHECKER }} onError={() => out && markMissing(out)} />
                  ) : (
                    <span class="tool-card-img tool-card-reading">读取中…</span>
                  )}
                  <span class="tool-card-name" title={item.name}>
                    {item.name}
                  </span>
                  <span class={'tool-card-status is-' + (gone && item.out ? 'error' : item.status)}>
                    {gone && item.out ? '文件丢失' : item.status === 'error' ? '失败' : item.status === 'done' ? '完成' : c.cardBusy}
                  </span>
                </div>
              );
            })}
          </div>
        )}
      </div>

      <UnsavedWorkDialog
        visible={guard.confirmOpen}
        title={c.unsavedTitle}
        description={c.unsavedDesc(unexportedCount(current, queue))}
        onSave={guard.confirmSave}
        onDiscard={guard.confirmDiscard}
        onCancel={guard.closeConfirm}
      />
    </section>
  );
}

/** An original as the program's preview shows it: while it is read, the picture, or why not. */
function OriginalPreview({ preview }: { preview: Preview }) {
  if (preview === 'reading')
    return (
      <span class="tool-current-reading" data-reading="true">
        读取图片…
      </span>
    );
  if ('src' in preview) return <img class="tool-current-img" src={preview.src} alt="" />;
  return (
    <span class="tool-current-missing" data-missing="true">
      {preview.error ? `原图无法显示：${preview.error}` : '原图无法显示（已不存在，或需在本次运行中重新选择）'}
    </span>
  );
}

/** What a tool adds to the page from outside its roads (the remover's events). */
export interface ToolPageApi {
  setProgress: (text: string) => void;
  setBanner: (banner: Banner) => void;
}
