// Rules of the sticker preset library: categories, the merged list, attribution labels, and how
// uploads and deletions are counted.
import type { StickerPresetItem } from '../service/endpoints';

export interface StickerPreset {
  path: string;
  url: string;
  name: string;
  author: string;
  source: string;
  origin: 'local' | 'shared';
  serverId?: string;
  fileKey?: string;
}

export const presetCategories: Array<{ key: string; label: string; prefixes: string[] }> = [
  { key: 'forest', label: '森林', prefixes: ['forest_'] },
  { key: 'mountain', label: '山景', prefixes: ['mountain_'] },
  { key: 'lake', label: '湖泊', prefixes: ['lake_'] },
  { key: 'flowers', label: '花卉', prefixes: ['flowers_', 'flower_'] },
  { key: 'sunset', label: '日落', prefixes: ['sunset_'] },
  { key: 'grassland', label: '草原', prefixes: ['grassland_'] },
  { key: 'waterfall', label: '瀑布', prefixes: ['waterfall_'] },
  { key: 'ocean', label: '海洋', prefixes: ['ocean_'] },
  { key: 'desert', label: '沙漠', prefixes: ['desert_'] },
  { key: 'aurora', label: '极光星空', prefixes: ['aurora_'] },
];

export function presetCategory(name: string): string {
  const n = name.toLowerCase();
  return presetCategories.find((c) => c.prefixes.some((p) => n.startsWith(p)))?.key ?? 'other';
}

/** The chips above the wall: all, then each category with presets, then "other" when any. */
export function categoryChips(list: readonly StickerPreset[]): Array<{ key: string; label: string; count: number }> {
  if (list.length === 0) return [];
  const counts = new Map<string, number>();
  for (const p of list) counts.set(presetCategory(p.name), (counts.get(presetCategory(p.name)) ?? 0) + 1);
  const chips = [{ key: 'all', label: '全部', count: list.length }];
  for (const c of presetCategories) if (counts.get(c.key)) chips.push({ key: c.key, label: c.label, count: counts.get(c.key)! });
  if (counts.get('other')) chips.push({ key: 'other', label: '其它', count: counts.get('other')! });
  return chips;
}

export function fileNameOf(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i < 0 ? path : path.slice(i + 1);
}

export interface LocalListing {
  dir: string;
  files: string[];
  meta: Record<string, { author?: string; source?: string; deleted?: boolean; sharedDeleted?: boolean } | undefined>;
}

/** Names whose local picture was deleted here. */
export function deletedNamesOf(meta: LocalListing['meta']): Set<string> {
  return new Set(Object.entries(meta ?? {}).filter(([, m]) => m?.deleted === true).map(([k]) => k));
}

/** Names no shared picture shows under on this computer, nor is uploaded again from it: every
 * deleted name, local or shared. */
export function hiddenSharedNamesOf(meta: LocalListing['meta']): Set<string> {
  return new Set(Object.entries(meta ?? {}).filter(([, m]) => m?.deleted === true || m?.sharedDeleted === true).map(([k]) => k));
}

export function localPresets(listing: LocalListing, toUrl: (path: string) => string): StickerPreset[] {
  const deleted = deletedNamesOf(listing.meta);
  return (listing.files ?? [])
    .filter((f) => !deleted.has(fileNameOf(f)))
    .map((f) => {
      const name = fileNameOf(f);
      const m = listing.meta?.[name];
      return { path: f, url: toUrl(f), name, author: (m?.author ?? '').trim(), source: (m?.source ?? '').trim(), origin: 'local' as const };
    });
}

export function sharedPresets(items: readonly StickerPresetItem[]): StickerPreset[] {
  return items.map((it) => ({
    path: `shared:${it.id}`,
    url: '',
    name: it.name ?? '',
    author: it.author ?? '',
    source: it.source ?? '',
    origin: 'shared' as const,
    serverId: String(it.id),
    fileKey: it.fileKey,
  }));
}

/** Shared presets not deleted on this computer, then the local ones. */
export function mergePresets(shared: readonly StickerPreset[], local: readonly StickerPreset[], deleted: ReadonlySet<string>): StickerPreset[] {
  return [...shared.filter((p) => !deleted.has(p.name)), ...local];
}

export function sourceSiteName(text: string): string {
  try {
    const host = new URL(text).hostname;
    if (!host) return '来源网站';
    return host.replace(/^www\./i, '');
  } catch {
    return '来源网站';
  }
}

/** Files to upload: those whose name was never deleted here, and how many were skipped. */
export function uploadableFiles(paths: readonly string[], deleted: ReadonlySet<string>): { keep: string[]; skipped: number } {
  const keep = paths.filter((p) => !deleted.has(fileNameOf(p)));
  return { keep, skipped: paths.length - keep.length };
}

export function uploadToast(ok: number, skipped: number, failed: number, lastError: string): { text: string; type: 'success' | 'error' } {
  let text = `已上传 ${ok} 张到共享图库`;
  if (skipped) text += `，跳过 ${skipped} 张已删除图片`;
  if (failed) text += `，${failed} 张失败（${lastError}）`;
  return { text, type: ok ? 'success' : 'error' };
}

/** Which presets go where when deleting: shared ids to the service, local files to the folder.
 * The shared ones are marked deleted in the folder as well, by their own mark, which neither
 * deletes nor hides a local picture of the same name. */
export function deletionParts(list: readonly StickerPreset[]): { shared: StickerPreset[]; local: StickerPreset[] } {
  return { shared: list.filter((p) => p.origin === 'shared' && p.serverId), local: list.filter((p) => p.origin === 'local') };
}

/** The folder's part of a deletion: local files to delete, shared names to mark. */
export function folderDeletionArgs(parts: { shared: StickerPreset[]; local: StickerPreset[] }): { fileNames: string[]; sharedNames: string[] } {
  return { fileNames: parts.local.map((p) => p.name), sharedNames: parts.shared.map((p) => p.name) };
}

export interface DeletionOutcome {
  done: Set<string>;
  failures: number;
}

/** Done paths and failures of a deletion. A shared preset marked in the folder counts as done
 * even when the service refused it: it no longer shows on this computer. */
export function countDeletion(
  parts: { shared: StickerPreset[]; local: StickerPreset[] },
  sharedAnswer: { deleted?: unknown[]; failed?: unknown[] } | Error,
  folderAnswer: { deleted?: unknown[]; failed?: unknown[]; sharedDeleted?: unknown[] } | Error,
): DeletionOutcome {
  const done = new Set<string>();
  let failures = 0;
  if (parts.shared.length) {
    if (sharedAnswer instanceof Error) failures += parts.shared.length;
    else {
      for (const id of sharedAnswer.deleted ?? []) done.add(`shared:${String(id)}`);
      failures += (sharedAnswer.failed ?? []).length;
    }
  }
  if (parts.local.length || parts.shared.length) {
    if (folderAnswer instanceof Error) failures += parts.local.length + parts.shared.length;
    else {
      const names = new Set((folderAnswer.deleted ?? []).map(String));
      const marked = new Set((folderAnswer.sharedDeleted ?? []).map(String));
      for (const p of parts.local) if (names.has(p.name)) done.add(p.path);
      for (const p of parts.shared) if (marked.has(p.name)) done.add(p.path);
      failures += (folderAnswer.failed ?? []).length;
    }
  }
  return { done, failures };
}

export function deletionToast(done: number, failures: number): { text: string; type: 'success' | 'error' } {
  return { text: `已删除 ${done} 张图片${failures ? `，${failures} 张失败` : ''}`, type: done ? 'success' : 'error' };
}
