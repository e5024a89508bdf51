// Once per start: folders whose applied icon file has gone get their icon again.
import { invoke } from '../bridge';
import { replaceFolderIcon, resolveIconPath } from './icon_ops';
import { artworkToIcon, getArtworkById } from './works';

export async function repairBrokenAppliedIcons(): Promise<number> {
  try {
    const records = await invoke<unknown>('list_broken_applied_records');
    if (!Array.isArray(records) || records.length === 0) return 0;
    const repaired: string[] = [];
    for (const rec of records) {
      if (!Array.isArray(rec)) continue;
      const folder = typeof rec[0] === 'string' ? rec[0] : '';
      const iconId = typeof rec[1] === 'string' ? rec[1] : '';
      if (!folder || !iconId) continue;
      try {
        const work = await getArtworkById(iconId);
        if (!work) continue;
        const { path } = await resolveIconPath(artworkToIcon(work));
        if (!path) continue;
        const r = await replaceFolderIcon(folder, path, iconId);
        if (r?.success) repaired.push(folder);
      } catch {
        // this record stays broken until the next start
      }
    }
    if (repaired.length > 0) await invoke('refresh_folder_icons', { paths: repaired }).catch(() => {});
    return repaired.length;
  } catch {
    return 0;
  }
}
