// The calls the main window root makes into the feature areas (gallery, context menu, cursor
// schemes, start-up repair, updates, notices), gathered in one module so the root's tests can
// stand in for them in one place.

export type { IconRecord, IconOpResult } from '../gallery/icon_ops';
export { restoreFolderIcon } from '../gallery/icon_ops';
export { searchArtworks, artworkToIcon } from '../gallery/works';
export { scheduleShellMenuConfigWrite } from '../gallery/shell_menu';
export { repairBrokenAppliedIcons } from '../gallery/repair';
export { icons, loadSeenArtworkIds, saveSeenArtworkIds, countUnseenArtworks } from '../gallery/marks';

export { reapplyActiveScheme } from '../cursors/store';

export { checkForUpdate, type UpdateCheckResult as UpdateCheck } from '../update/update';

export { fetchNotices, firstUnseen, markNoticeSeen, type Notice } from '../notices/notices';
