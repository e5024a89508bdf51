// "我的作品": batch publishing of icon files, the collections as filters and drop targets, and the
// grid of published works with click and rubber-band selection, block reordering and moves.
import { useEffect, useRef, useState } from 'preact/hooks';
import { readFile } from '../bridge';
import { ArtworkImage } from '../frame/ArtworkImage';
import { pickIconFiles } from '../gallery/icon_ops';
import {
  createArtwork,
  createCollection,
  deleteArtwork,
  getArtworksByAuthor,
  getMyCollections,
  setArtworkCollection,
  setArtworkFiles,
  updateArtwork,
  updateCollection,
  type Artwork,
  type Collection,
  type WriteAnswer,
} from '../gallery/works';
import { adminApi } from '../service/endpoints';
import { api, isLocalUpload } from '../service/client';
import type { UserRecord } from '../account/session';
import {
  acceptedDrop,
  addedText,
  bandRect,
  bandSelection,
  collectionIdOf,
  fileNameOfPath,
  isClick,
  menuPosition,
  mimeOfName,
  newNames,
  ordersToSave,
  reorderWorks,
  splitTags,
  titleOfName,
  type Point,
  type Rect,
} from './works_logic';

export type StatusLine = { type: 'idle' | 'success' | 'error'; msg: string };

export interface WorksTabProps {
  user: UserRecord | null;
  onPublish: () => void;
  works: Artwork[];
  setWorks: (w: Artwork[] | ((old: Artwork[]) => Artwork[])) => void;
  collections: Collection[];
  setCollections: (c: Collection[]) => void;
  status: StatusLine;
  setStatus: (s: StatusLine) => void;
  filter: string | null;
  setFilter: (id: string | null) => void;
  createOpen: boolean;
  setCreateOpen: (open: boolean) => void;
  onDeleteCollection: (c: Collection) => void;
  isAdmin: boolean;
}

interface PendingUpload {
  id: string;
  file: File;
  previewUrl: string;
  title: string;
  tags: string;
  uploaded?: boolean;
  uploadKey?: string;
  uploadSize?: number;
  published?: boolean;
  error?: string;
  /** The cursor scheme this row was published with (or, after a failed upload, for). */
  scheme?: SchemeRef;
}

interface SchemeRef {
  id: string;
  title: string;
}

export const workShapes: Array<{ id: string; name: string }> = [
  { id: 'folder', name: '文件夹' },
  { id: 'briefcase', name: '公文包' },
  { id: 'rocket', name: '火箭' },
  { id: 'leaf', name: '树叶' },
  { id: 'chip', name: '芯片' },
  { id: 'gamepad', name: '手柄' },
  { id: 'heart', name: '爱心' },
  { id: 'star', name: '星标' },
  { id: 'camera', name: '相机' },
  { id: 'music', name: '音符' },
  { id: 'book', name: '书本' },
  { id: 'palette', name: '调色板' },
  { id: 'cursor', name: '鼠标指针' },
];

const PUBLISH_STYLE = {
  style: 'creative',
  colors: { primary: '#6366f1', secondary: '#4f46e5', accent: '#818cf8' },
  colorGroup: 'purple',
};

const rowId = () => `batch-${Date.now()}-${Math.random().toString(36).slice(2, 6).padEnd(4, '0')}`;
const cid = (c: Collection) => String(c.id ?? '');
const cname = (c: Collection) => String(c.name ?? '');
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Where a click is not on the section's empty space: cards, controls, tiles, the grid (which has
// its own click rule) and the tab's dialogs, menu and form.
const NOT_EMPTY_SPACE = '[data-work-id],button,input,a,select,label,textarea,[data-tile],[data-works-grid],[data-keeps-selection]';
const isEmptySpace = (t: EventTarget | null) => t instanceof Element && !t.closest(NOT_EMPTY_SPACE);

function makeRow(file: File, readable: boolean): PendingUpload {
  return { id: rowId(), file, previewUrl: readable ? URL.createObjectURL(file) : '', title: titleOfName(file.name), tags: '' };
}

export function WorksTab(p: WorksTabProps) {
  const [rows, setRows] = useState<PendingUpload[]>([]);
  const [shape, setShape] = useState('folder');
  const [publishing, setPublishing] = useState<{ done: number; total: number } | null>(null);
  const [filesOver, setFilesOver] = useState(false);
  const [selection, setSelection] = useState<string[]>([]);
  const [dirty, setDirty] = useState<Set<string>>(new Set());
  const [saving, setSaving] = useState(false);
  const [band, setBand] = useState<Rect | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [ghost, setGhost] = useState<{ x: number; y: number; cover: Artwork; count: number } | null>(null);
  const [target, setTarget] = useState<{ kind: 'card' | 'tile'; id: string } | null>(null);
  // The works the question names: the selection when it was asked.
  const [confirm, setConfirm] = useState<{ from: 'toolbar' | 'menu'; ids: string[]; running: boolean } | null>(null);
  const [newName, setNewName] = useState('');
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const grid = useRef<HTMLDivElement | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const [menuSize, setMenuSize] = useState({ w: 200, h: 300 });
  const alive = useRef(true);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  useEffect(
    () => () => {
      alive.current = false;
      if (timer.current) clearTimeout(timer.current);
      rowsRef.current.forEach((r) => r.previewUrl && URL.revokeObjectURL(r.previewUrl));
    },
    [],
  );

  const say = (type: StatusLine['type'], msg: string, idleAfterMs?: number) => {
    p.setStatus({ type, msg });
    if (timer.current) clearTimeout(timer.current);
    if (idleAfterMs) timer.current = setTimeout(() => alive.current && p.setStatus({ type: 'idle', msg: '' }), idleAfterMs);
  };

  // The browser's own drag of pictures would fight the card drag.
  useEffect(() => {
    const stop = (e: DragEvent) => {
      if ((e.target as HTMLElement)?.tagName === 'IMG') e.preventDefault();
    };
    document.addEventListener('dragstart', stop);
    return () => document.removeEventListener('dragstart', stop);
  }, []);

  const filterCollection = p.filter ? p.collections.find((c) => cid(c) === p.filter) : undefined;
  const view = p.works.filter((w) => (p.filter ? collectionIdOf(w) === p.filter : collectionIdOf(w) === ''));
  const ungroupedCount = p.works.filter((w) => collectionIdOf(w) === '').length;

  const reloadWorks = async () => {
    try {
      const w = await getArtworksByAuthor(p.user);
      if (alive.current) p.setWorks(w);
    } catch {
      // the list stays
    }
  };
  const reloadCollections = async () => {
    try {
      const c = await getMyCollections();
      if (alive.current) p.setCollections(c);
    } catch {
      // the list stays
    }
  };

  // ---- import ----
  const appendFiles = (files: File[], readable: boolean[]) => {
    const { add, skipped } = newNames(
      rows.map((r) => r.file.name),
      files.map((f) => f.name),
    );
    const made: PendingUpload[] = [];
    const taken = new Set<string>();
    files.forEach((f, i) => {
      if (add.includes(f.name) && !taken.has(f.name)) {
        taken.add(f.name);
        made.push(makeRow(f, readable[i]!));
      }
    });
    if (made.length) {
      setRows((r) => [...r, ...made]);
      say('success', addedText(made.length, skipped), 2000);
    }
  };

  const choose = async () => {
    try {
      const paths = await pickIconFiles(shape === 'cursor' ? ['cur', 'ani'] : ['ico']);
      if (paths.length === 0) return;
      const files: File[] = [];
      const readable: boolean[] = [];
      for (const path of paths) {
        const name = fileNameOfPath(path);
        try {
          const bytes = await readFile(path);
          files.push(new File([bytes as BlobPart], name, { type: mimeOfName(name) }));
          readable.push(true);
        } catch {
          files.push(new File([], name, { type: mimeOfName(name) }));
          readable.push(false);
        }
      }
      appendFiles(files, readable);
    } catch (e) {
      say('error', `选择文件失败: ${messageOf(e)}`, 3000);
    }
  };

  const dropFiles = (e: DragEvent) => {
    e.preventDefault();
    setFilesOver(false);
    const files = [...(e.dataTransfer?.files ?? [])];
    if (files.length === 0) return;
    const { keep, refusal } = acceptedDrop(
      files.map((f) => f.name),
      shape,
    );
    if (refusal) {
      say('error', refusal, 3000);
      return;
    }
    const kept = keep.map((i) => files[i]!);
    appendFiles(
      kept,
      kept.map(() => true),
    );
  };
  const dragOverFiles = (e: DragEvent) => {
    if (!e.dataTransfer?.types?.includes('Files')) return;
    e.preventDefault();
    setFilesOver(true);
  };

  const removeRow = (id: string) =>
    setRows((r) => {
      const row = r.find((x) => x.id === id);
      if (row?.previewUrl) URL.revokeObjectURL(row.previewUrl);
      return r.filter((x) => x.id !== id);
    });
  const clearRows = () => {
    rows.forEach((r) => r.previewUrl && URL.revokeObjectURL(r.previewUrl));
    setRows([]);
  };
  const patchRow = (id: string, patch: Partial<PendingUpload>) => setRows((r) => r.map((x) => (x.id === id ? { ...x, ...patch } : x)));

  const uploadRow = async (row: PendingUpload): Promise<{ key: string; size: number }> => {
    if (row.uploaded && row.uploadKey) return { key: row.uploadKey, size: row.uploadSize ?? 0 };
    const r = await api.upload('/api/files', row.file);
    // A copy kept only on this computer is no published file.
    if (isLocalUpload(r)) throw new Error('无法连接服务器，文件未上传');
    row.uploaded = true;
    row.uploadKey = r.key;
    row.uploadSize = r.size;
    patchRow(row.id, { uploaded: true, uploadKey: r.key, uploadSize: r.size });
    return { key: r.key, size: r.size };
  };

  // A cursor scheme from the pending rows. A row whose upload failed stays pending and keeps the
  // scheme made without it; publishing it again adds its file to that scheme, in the list's order.
  const publishScheme = async (pending: PendingUpload[], filterAtStart: string | null) => {
    const uploaded = new Map<string, { key: string; size: number }>();
    for (const [i, row] of pending.entries()) {
      try {
        uploaded.set(row.id, await uploadRow(row));
      } catch {
        patchRow(row.id, { error: '上传失败' });
      }
      if (alive.current) setPublishing({ done: i + 1, total: pending.length });
    }
    if (uploaded.size === 0) {
      say('error', '没有可发布的指针文件', 3000);
      return;
    }
    const fileOf = (r: PendingUpload) => uploaded.get(r.id) ?? { key: r.uploadKey!, size: r.uploadSize ?? 0 };
    const groups = new Map<string, { scheme?: SchemeRef; rows: PendingUpload[] }>();
    for (const row of pending) {
      const key = row.scheme?.id ?? '';
      if (!groups.has(key)) groups.set(key, { scheme: row.scheme, rows: [] });
      groups.get(key)!.rows.push(row);
    }
    let outcome: StatusLine | null = null;
    for (const { scheme: earlier, rows: group } of groups.values()) {
      if (!group.some((x) => uploaded.has(x.id))) continue;
      const members = earlier ? rows.filter((x) => x.scheme?.id === earlier.id && (x.published || uploaded.has(x.id))) : group.filter((x) => uploaded.has(x.id));
      const filePaths = members.map((x) => fileOf(x).key);
      const fileSize = members.reduce((sum, x) => sum + fileOf(x).size, 0);
      let scheme = earlier;
      let r: WriteAnswer;
      if (earlier) {
        r = await setArtworkFiles(earlier.id, filePaths);
        if (r.success) await updateArtwork(earlier.id, { fileSize });
      } else {
        const title = group[0]!.title || '指针方案';
        const tags = splitTags(group[0]!.tags);
        r = await createArtwork(p.user, { title, description: '', iconShape: 'cursor', ...PUBLISH_STYLE, tags, filePaths, fileSize });
        const id = (r.artwork as Artwork | undefined)?.id;
        if (id) scheme = { id: String(id), title };
        if (r.success && filterAtStart && id) await updateArtwork(id, { collection_id: filterAtStart });
      }
      if (!r.success) {
        outcome = { type: 'error', msg: r.message || '发布失败' };
        continue;
      }
      const ids = new Set(group.map((x) => x.id));
      setRows((all) => all.map((x) => (!ids.has(x.id) ? x : uploaded.has(x.id) ? { ...x, published: true, error: undefined, scheme } : { ...x, scheme })));
      const missing = group.filter((x) => !uploaded.has(x.id)).length;
      const done = `指针方案「${scheme?.title ?? group[0]!.title}」发布成功（${filePaths.length} 个文件）`;
      if (outcome?.type !== 'error')
        outcome = missing ? { type: 'error', msg: `${done}，${missing} 个文件上传失败，可再次发布补上` } : { type: 'success', msg: done };
    }
    await reloadWorks();
    if (filterAtStart) await reloadCollections();
    p.onPublish();
    if (outcome) say(outcome.type, outcome.msg, 3000);
  };

  const publish = async () => {
    const pending = rows.filter((r) => !r.published).map((r) => ({ ...r }));
    if (pending.length === 0) {
      say('error', '没有待发布的图标');
      return;
    }
    const filterAtStart = p.filter;
    setPublishing({ done: 0, total: pending.length });
    try {
      if (shape === 'cursor') {
        await publishScheme(pending, filterAtStart);
        return;
      }
      let ok = 0;
      let failed = 0;
      for (const [i, row] of pending.entries()) {
        try {
          const u = await uploadRow(row);
          const r = await createArtwork(p.user, {
            title: row.title,
            description: '',
            iconShape: shape,
            ...PUBLISH_STYLE,
            tags: splitTags(row.tags),
            filePaths: [u.key],
            fileSize: u.size,
          });
          if (r.success) {
            const id = (r.artwork as Artwork | undefined)?.id;
            if (filterAtStart && id) await updateArtwork(id, { collection_id: filterAtStart });
            patchRow(row.id, { published: true, error: undefined });
            ok++;
          } else {
            patchRow(row.id, { error: r.message });
            failed++;
          }
        } catch (e) {
          patchRow(row.id, { error: messageOf(e) });
          failed++;
        }
        if (alive.current) setPublishing({ done: i + 1, total: pending.length });
      }
      await reloadWorks();
      if (filterAtStart) await reloadCollections();
      say(failed ? 'error' : 'success', failed ? `成功 ${ok} 个，失败 ${failed} 个` : `全部 ${ok} 个图标发布成功！`, 3000);
      p.onPublish();
    } finally {
      if (alive.current) setPublishing(null);
    }
  };

  // ---- selection ----
  const toggle = (id: string) => setSelection((s) => (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]));
  const cardRects = (): Array<{ id: string; rect: Rect }> =>
    [...(grid.current?.querySelectorAll<HTMLElement>('[data-work-id]') ?? [])].map((el) => {
      const r = el.getBoundingClientRect();
      return { id: el.dataset.workId!, rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom } };
    });
  const cardAt = (x: number, y: number) => cardRects().find((c) => x >= c.rect.left && x <= c.rect.right && y >= c.rect.top && y <= c.rect.bottom)?.id ?? null;
  const tileAt = (x: number, y: number): string | null => {
    const el = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-tile]');
    return el ? el.dataset.tile! : null;
  };

  const emptyPress = useRef<Point | null>(null);
  const press = useRef<{ start: Point; kind: 'band' | 'card'; cardId?: string; dragging?: boolean; block?: string[] } | null>(null);

  const onGridDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const el = (e.target as HTMLElement).closest<HTMLElement>('[data-work-id]');
    const start = { x: e.clientX, y: e.clientY };
    if (el) press.current = { start, kind: 'card', cardId: el.dataset.workId };
    else if (!(e.target as HTMLElement).closest('button,input,a,select,label,[data-add-tile]')) press.current = { start, kind: 'band' };
  };

  useEffect(() => {
    const move = (e: PointerEvent) => {
      const pr = press.current;
      if (!pr) return;
      const at = { x: e.clientX, y: e.clientY };
      if (pr.kind === 'band') {
        const r = bandRect(pr.start, at);
        setBand(r);
        setSelection(bandSelection(r, cardRects()));
        return;
      }
      if (!pr.dragging && isClick(pr.start, at)) return;
      if (!pr.dragging) {
        pr.dragging = true;
        let sel = selectionRef.current;
        if (!sel.includes(pr.cardId!)) {
          sel = [pr.cardId!];
          setSelection(sel);
        }
        pr.block = sel;
      }
      const cover = worksRef.current.find((w) => w.id === pr.cardId);
      if (cover) setGhost({ x: at.x, y: at.y, cover, count: pr.block!.length });
      const over = cardAt(at.x, at.y);
      if (over && over !== pr.cardId && !(pr.block!.length > 1 && pr.block!.includes(over))) setTarget({ kind: 'card', id: over });
      else {
        const tile = tileAt(at.x, at.y);
        setTarget(tile !== null ? { kind: 'tile', id: tile } : null);
      }
    };
    const up = (e: PointerEvent) => {
      const pr = press.current;
      press.current = null;
      if (!pr) return;
      const at = { x: e.clientX, y: e.clientY };
      if (pr.kind === 'band') {
        setBand(null);
        if (isClick(pr.start, at)) {
          const hit = cardAt(at.x, at.y);
          if (hit) toggleRef.current(hit);
          else setSelection([]);
        }
        return;
      }
      if (!pr.dragging) {
        toggleRef.current(pr.cardId!);
        return;
      }
      setGhost(null);
      const t = targetRef.current;
      setTarget(null);
      if (!t) return;
      if (t.kind === 'card') dropOnCardRef.current(pr.cardId!, t.id, pr.block!);
      else void moveRef.current(t.id === '' ? null : t.id, pr.block!);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
  }, []);

  const dropOnCard = (aId: string, bId: string, block: string[]) => {
    const r = reorderWorks(p.works, view, block, aId, bId);
    if (!r.ok) {
      if (r.error) say('error', r.error, 2500);
      return;
    }
    p.setWorks(r.all);
    setDirty((d) => new Set([...d, r.group]));
    if (r.moved > 1) say('success', `已整块移动 ${r.moved} 个作品，点「保存排序」生效`, 3000);
  };

  const moveSelection = async (collectionId: string | null, sel: string[] = selection) => {
    if (sel.length === 0) {
      say('error', '请先选择作品', 2000);
      return;
    }
    let ok = 0;
    let last = '';
    for (const id of sel) {
      const r = await updateArtwork(id, { collection_id: collectionId });
      if (r.success) ok++;
      else last = r.message;
    }
    if (ok) {
      p.setWorks((all) => all.map((w) => (sel.includes(w.id) ? { ...w, collectionId: collectionId ?? null, collection_id: collectionId ?? null } : w)));
      await reloadCollections();
      say('success', `已将 ${ok} 个作品移动到${collectionId ? '作品集' : '未分类'}`, 2000);
      setSelection([]);
    } else say('error', `移动失败: ${last}`, 3000);
  };

  // Handlers read from window listeners see the latest state through these.
  const selectionRef = useRef(selection);
  selectionRef.current = selection;
  const worksRef = useRef(p.works);
  worksRef.current = p.works;
  const targetRef = useRef(target);
  targetRef.current = target;
  const toggleRef = useRef(toggle);
  toggleRef.current = toggle;
  const dropOnCardRef = useRef(dropOnCard);
  dropOnCardRef.current = dropOnCard;
  const moveRef = useRef(moveSelection);
  moveRef.current = moveSelection;

  const saveOrder = async () => {
    const orders = ordersToSave(p.works, dirty);
    setSaving(true);
    try {
      if (orders.length) await adminApi.reorderArtworks(orders);
      setDirty(new Set());
    } catch (e) {
      console.error('[WorksTab] 保存排序失败:', e);
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const runDelete = async () => {
    if (!confirm) return;
    setConfirm({ ...confirm, running: true });
    const sel = confirm.ids;
    let ok = 0;
    let failed = 0;
    const gone = new Set<string>();
    for (const id of sel) {
      const r = await deleteArtwork(id);
      if (r.success) {
        ok++;
        gone.add(id);
      } else failed++;
    }
    if (confirm.from === 'toolbar') {
      await reloadWorks();
      setSelection([]);
      say(ok || !failed ? 'success' : 'error', `已删除 ${ok} 个作品`, 2000);
      p.onPublish();
    } else {
      p.setWorks((all) => all.filter((w) => !gone.has(w.id)));
      setSelection([]);
      if (ok) {
        say('success', failed ? `删除成功 ${ok} 个，失败 ${failed} 个` : `删除成功 ${ok} 个作品`, 2000);
        p.onPublish();
      } else say('error', '删除失败', 3000);
    }
    setConfirm(null);
  };

  const create = async () => {
    const name = newName.trim();
    if (!name) {
      say('error', '请输入作品集名称');
      return;
    }
    const r = await createCollection({ name, description: '' });
    if (!r.success) {
      say('error', r.message);
      return;
    }
    const c = r.collection as Collection | undefined;
    if (c) p.setCollections([c, ...p.collections]);
    if (selection.length && c) {
      const id = cid(c);
      for (const w of selection) await setArtworkCollection(w, id);
      p.setWorks((all) => all.map((w) => (selection.includes(w.id) ? { ...w, collectionId: id, collection_id: id } : w)));
      await reloadCollections();
      say('success', `作品集创建成功，已添加 ${selection.length} 个作品`, 2000);
      setSelection([]);
    } else say('success', '作品集创建成功', 2000);
    p.setCreateOpen(false);
    setNewName('');
  };

  const rename = async () => {
    if (!renaming) return;
    const name = renaming.name.trim();
    if (!name) return;
    const r = await updateCollection(renaming.id, { name });
    if (r.success === false) {
      say('error', r.message, 3000);
      return;
    }
    p.setCollections(p.collections.map((c) => (cid(c) === renaming.id ? { ...c, name } : c)));
    setRenaming(null);
  };

  // Context menu: closes on any other click.
  useEffect(() => {
    if (!menu) return;
    const close = (e: Event) => {
      if (menuRef.current?.contains(e.target as Node)) return;
      setMenu(null);
    };
    window.addEventListener('pointerdown', close, true);
    window.addEventListener('contextmenu', close, true);
    return () => {
      window.removeEventListener('pointerdown', close, true);
      window.removeEventListener('contextmenu', close, true);
    };
  }, [menu]);
  useEffect(() => {
    if (menu && menuRef.current) {
      const r = menuRef.current.getBoundingClientRect();
      if (r.width !== menuSize.w || r.height !== menuSize.h) setMenuSize({ w: r.width, h: r.height });
    }
  });

  const pendingCount = rows.filter((r) => !r.published).length;
  const menuPos = menu ? menuPosition(menu.x, menu.y, menuSize.w, menuSize.h, window.innerWidth, window.innerHeight) : null;

  return (
    <div
      class="works-tab"
      data-view="works-tab"
      onPointerDown={(e) => {
        emptyPress.current = e.button === 0 && isEmptySpace(e.target) ? { x: e.clientX, y: e.clientY } : null;
      }}
      onPointerUp={(e) => {
        // A short click on empty space of the section clears the selection; one inside the tab's
        // own dialogs, menu or form never does (they act on the selection).
        const start = emptyPress.current;
        emptyPress.current = null;
        if (!start || press.current || !isEmptySpace(e.target) || !isClick(start, { x: e.clientX, y: e.clientY })) return;
        setSelection([]);
      }}
    >
      <div class="stat-card" data-stat="published">
        <div class="stat-label">已发布</div>
        <div class="stat-value">{p.works.length}</div>
      </div>
      {p.status.type !== 'idle' && (
        <div class={`status-line is-${p.status.type}`} data-status={p.status.type}>
          {p.status.msg}
        </div>
      )}

      <section class="creator-section" data-section="import">
        <div class="section-head">
          <h3>批量导入图标</h3>
          {filterCollection && <span class="section-hint">发布后自动归入当前作品集「{cname(filterCollection)}」</span>}
          <div class="section-actions">
            {rows.length > 0 && (
              <button type="button" class="creator-btn" onClick={clearRows}>
                清空列表
              </button>
            )}
            <button type="button" class="creator-btn" data-action="choose-icons" onClick={() => void choose()}>
              选择图标文件
            </button>
          </div>
        </div>
        <div class="import-options">
          <label>
            图标形状
            <select value={shape} data-field="shape" onChange={(e) => setShape((e.target as HTMLSelectElement).value)}>
              {workShapes.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
            </select>
          </label>
          {shape === 'cursor' && <span class="section-hint">请按 arrow / text / hand / wait / appstarting 顺序上传 .cur/.ani 文件</span>}
          {rows.length > 0 && (
            <button type="button" class="creator-btn primary" data-action="publish-all" disabled={!!publishing || pendingCount === 0} onClick={() => void publish()}>
              {publishing ? (
                <>
                  <span class="spinner" /> 发布中... ({publishing.done}/{publishing.total})
                </>
              ) : (
                `全部发布 (${pendingCount})`
              )}
            </button>
          )}
        </div>
        {rows.length === 0 ? (
          <div
            class={`import-drop ${filesOver ? 'is-over' : ''}`}
            data-drop="icons"
            onClick={() => void choose()}
            onDragOver={dragOverFiles}
            onDragLeave={() => setFilesOver(false)}
            onDrop={dropFiles}
          >
            <div>{filesOver ? '松开鼠标导入 .ico 文件' : '点击选择或拖拽 .ico 文件到此处导入'}</div>
            <small>仅支持 .ico 格式</small>
          </div>
        ) : (
          <div class="import-rows" data-drop="icons" onDragOver={dragOverFiles} onDragLeave={() => setFilesOver(false)} onDrop={dropFiles}>
            {rows.map((r) => (
              <div key={r.id} class={`import-row ${r.published ? 'is-published' : r.error ? 'is-failed' : ''}`} data-row={r.file.name}>
                <div class="import-preview">
                  {r.previewUrl ? (
                    <img src={r.previewUrl} alt="" onError={() => {
                        URL.revokeObjectURL(r.previewUrl);
                        patchRow(r.id, { previewUrl: '' });
                      }} />
                  ) : (
                    <span>{(r.title || 'ICO').slice(0, 4)}</span>
                  )}
                </div>
                <input class="import-title" value={r.title} placeholder="图标名称" disabled={r.published} onInput={(e) => patchRow(r.id, { title: (e.target as HTMLInputElement).value })} />
                {r.published ? (
                  <span class="import-done">已发布</span>
                ) : (
                  <button type="button" class="creator-btn" onClick={() => removeRow(r.id)}>
                    删除
                  </button>
                )}
                {r.error && <span class="import-error">{r.error}</span>}
              </div>
            ))}
          </div>
        )}
      </section>

      <section class="creator-section" data-section="collections">
        <div class="section-head">
          {p.filter && (
            <button type="button" class="creator-btn" data-action="back-all" onClick={() => p.setFilter(null)}>
              ← 返回全部
            </button>
          )}
          <h3>
            {p.filter ? (filterCollection ? cname(filterCollection) : '作品集') : '作品集'} ({p.collections.length})
          </h3>
        </div>
        {p.collections.length === 0 ? (
          <div class="creator-empty">暂无作品集，创建一个来归类管理您的作品</div>
        ) : (
          <div class="tile-grid">
            <div
              class={`collection-tile ${p.filter === null ? 'is-active' : ''} ${target?.kind === 'tile' && target.id === '' ? 'is-target' : ''}`}
              data-tile=""
              onClick={() => p.setFilter(null)}
            >
              <div class="tile-name">未分类作品</div>
              <div class="tile-count">{ungroupedCount} 个</div>
            </div>
            {p.collections.map((c) => (
              <div
                key={cid(c)}
                class={`collection-tile ${p.filter === cid(c) ? 'is-active' : ''} ${target?.kind === 'tile' && target.id === cid(c) ? 'is-target' : ''}`}
                data-tile={cid(c)}
                data-collection-name={cname(c)}
                onClick={() => renaming?.id !== cid(c) && p.setFilter(cid(c))}
              >
                {renaming?.id === cid(c) ? (
                  <div class="tile-rename" onClick={(e) => e.stopPropagation()}>
                    <input
                      autoFocus
                      maxLength={50}
                      value={renaming.name}
                      onInput={(e) => setRenaming({ id: cid(c), name: (e.target as HTMLInputElement).value })}
                      onKeyDown={(e) => {
                        if (e.key === 'Enter') void rename();
                        if (e.key === 'Escape') {
                          e.preventDefault();
                          setRenaming(null);
                        }
                      }}
                    />
                    <button type="button" class="creator-btn" onClick={() => void rename()}>
                      确定
                    </button>
                  </div>
                ) : (
                  <div class="tile-name">{cname(c)}</div>
                )}
                <div class="tile-actions" onClick={(e) => e.stopPropagation()}>
                  <button type="button" class="creator-link" onClick={() => setRenaming({ id: cid(c), name: cname(c) })}>
                    重命名
                  </button>
                  <button type="button" class="creator-link danger" data-action="delete-collection" onClick={() => p.onDeleteCollection(c)}>
                    删除
                  </button>
                </div>
                <div class="tile-count">{Number(c.artworkCount ?? 0)} 个作品</div>
              </div>
            ))}
          </div>
        )}
      </section>

      <section class="creator-section" data-section="works">
        <div class="section-head">
          <h3 data-works-heading="true">
            {p.filter ? `${filterCollection ? cname(filterCollection) : '作品集'} (${view.length})` : `已发布作品 (${ungroupedCount})`}
          </h3>
          <div class="section-actions">
            {dirty.size > 0 && (
              <button type="button" class="creator-btn primary" data-action="save-order" disabled={saving} onClick={() => void saveOrder()}>
                {saving ? '保存中...' : '保存排序'}
              </button>
            )}
            <button type="button" class="creator-btn" data-action="toggle-create" onClick={() => p.setCreateOpen(!p.createOpen)}>
              {p.createOpen ? '取消' : '+ 创建作品集'}
            </button>
            {selection.length > 0 && (
              <>
                <span class="selection-count">已选 {selection.length} 个</span>
                <button type="button" class="creator-btn danger" data-action="delete-selected" onClick={() => setConfirm({ from: 'toolbar', ids: [...selection], running: false })}>
                  删除选中
                </button>
                {p.filter && (
                  <button type="button" class="creator-btn" onClick={() => void moveSelection(null)}>
                    移出作品集
                  </button>
                )}
                <button type="button" class="creator-btn" data-action="clear-selection" onClick={() => setSelection([])}>
                  取消
                </button>
              </>
            )}
          </div>
        </div>
        {p.createOpen && (
          <div class="create-form" data-keeps-selection="true">
            <input maxLength={50} placeholder="作品集名称（如：商务蓝系列）" value={newName} data-field="collection-name" onInput={(e) => setNewName((e.target as HTMLInputElement).value)} />
            {selection.length > 0 && <span class="section-hint">将同时把已选中的 {selection.length} 个作品添加到新作品集</span>}
            <button type="button" class="creator-btn primary" data-action="create-collection" onClick={() => void create()}>
              创建
            </button>
          </div>
        )}
        {!p.filter && ungroupedCount === 0 ? (
          <div class="creator-empty">暂无已发布作品，使用上方批量导入上传图标</div>
        ) : (
          <div
            class="works-grid"
            ref={grid}
            data-works-grid="true"
            onPointerDown={onGridDown}
            onPointerLeave={() => {
              if (press.current?.kind === 'band') {
                press.current = null;
                setBand(null);
              }
            }}
            onContextMenu={(e) => {
              const el = (e.target as HTMLElement).closest<HTMLElement>('[data-work-id]');
              if (!el) return;
              e.preventDefault();
              const id = el.dataset.workId!;
              if (!selection.includes(id)) setSelection([id]);
              setMenu({ x: e.clientX, y: e.clientY });
            }}
          >
            {p.filter && (
              <div
                class={`work-card add-tile ${filesOver ? 'is-over' : ''}`}
                data-add-tile="true"
                title="添加 ICO 到此作品集（点击选择或直接拖拽文件到此处）"
                onClick={() => void choose()}
                onDragOver={dragOverFiles}
                onDragLeave={() => setFilesOver(false)}
                onDrop={dropFiles}
              >
                添加 ICO
              </div>
            )}
            {view.map((w) => {
              const sel = selection.includes(w.id);
              return (
                <div
                  key={w.id}
                  class={`work-card ${sel ? 'is-selected' : ''} ${target?.kind === 'card' && target.id === w.id ? 'is-target' : ''}`}
                  data-work-id={w.id}
                  data-title={w.title}
                >
                  <ArtworkImage filePath={w.filePaths?.[0] ?? ''} thumbPath={w.thumbPath} alt={w.title} className="work-cover" />
                  <div class="work-title">{w.title}</div>
                  {sel && <span class="work-check">✓</span>}
                </div>
              );
            })}
            {band && band.right - band.left > 2 && band.bottom - band.top > 2 && (
              <div
                class="rubber-band"
                style={{ left: `${band.left}px`, top: `${band.top}px`, width: `${band.right - band.left}px`, height: `${band.bottom - band.top}px` }}
              />
            )}
          </div>
        )}
      </section>

      {ghost && (
        <div class="drag-ghost" style={{ left: `${ghost.x - 32}px`, top: `${ghost.y - 32}px` }}>
          <ArtworkImage filePath={ghost.cover.filePaths?.[0] ?? ''} thumbPath={ghost.cover.thumbPath} alt="" />
          {ghost.count > 1 && <span class="ghost-badge">{ghost.count}</span>}
        </div>
      )}
      {menu && menuPos && (
        <div ref={menuRef} class="works-menu" data-menu="works" data-keeps-selection="true" style={{ left: `${menuPos.left}px`, top: `${menuPos.top}px`, maxHeight: `${menuPos.maxHeight}px` }}>
          <div class="menu-head">已选 {selection.length} 个作品</div>
          {p.collections.length > 0 && (
            <>
              <div class="menu-sub">移动到作品集</div>
              {p.collections.map((c) => (
                <button
                  key={cid(c)}
                  type="button"
                  class="menu-item"
                  onClick={() => {
                    setMenu(null);
                    void moveSelection(cid(c));
                  }}
                >
                  {cname(c)} ({Number(c.artworkCount ?? 0)})
                </button>
              ))}
            </>
          )}
          <button
            type="button"
            class="menu-item"
            onClick={() => {
              setMenu(null);
              void moveSelection(null);
            }}
          >
            移出作品集
          </button>
          <button
            type="button"
            class="menu-item"
            onClick={() => {
              setMenu(null);
              setSelection(view.map((w) => w.id));
            }}
          >
            全选
          </button>
          <button
            type="button"
            class="menu-item"
            onClick={() => {
              setMenu(null);
              setSelection([]);
            }}
          >
            取消选择
          </button>
          <button
            type="button"
            class="menu-item danger"
            data-action="menu-delete"
            onClick={() => {
              setMenu(null);
              setConfirm({ from: 'menu', ids: [...selection], running: false });
            }}
          >
            删除选中 ({selection.length})
          </button>
        </div>
      )}
      {confirm && (
        <div
          class="creator-backdrop"
          data-esc-overlay="true"
          data-keeps-selection="true"
          onClick={(e) => e.target === e.currentTarget && !confirm.running && setConfirm(null)}
        >
          <div class="creator-dialog" data-dialog="delete-works">
            <h3>确认删除</h3>
            <p>
              确定要删除选中的 <b class="danger-text">{confirm.ids.length}</b> 个作品吗？
            </p>
            <p class="dialog-note">此操作不可恢复，删除后作品将移至回收站。</p>
            <div class="dialog-actions">
              <button type="button" class="creator-btn" disabled={confirm.running} onClick={() => setConfirm(null)}>
                取消
              </button>
              <button type="button" class="creator-btn danger" data-action="confirm-delete" disabled={confirm.running} onClick={() => void runDelete()}>
                {confirm.running ? '删除中...' : '确定删除'}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
