// Calls the main window root makes into areas that later work fills (gallery, context menu,
// cursor schemes, start-up repair, updates, notices). Each is a minimal stand-in until its
// module exists; the root depends only on these names.

export type { IconRecord, IconOpResult } from '../gallery/icon_ops';
export { restoreFolderIcon } from '../gallery/icon_ops';
export { searchArtworks, artworkToIcon } from '../gallery/works';
export { scheduleShellMenuConfigWrite } from '../gallery/shell_menu';
export { repairBrokenAppliedIcons } from '../gallery/repair';
export { icons, loadSeenArtworkIds, saveSeenArtworkIds, countUnseenArtworks } from '../gallery/marks';

export { reapplyActiveScheme } from '../cursors/store';

export { checkForUpdate, type UpdateCheckResult as UpdateCheck } from '../update/update';

export { fetchNotices, isNoticeSeen, markNoticeSeen, type Notice } from '../notices/notices';
