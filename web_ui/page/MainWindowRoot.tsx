// The main window's root: who is signed in, which page and tool page show, the gallery's
// filters and selection, the web service's icons and the open dialogs.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { failureText, listen, openWithSystem } from '../bridge';
import { installErrorHandlers } from '../errors/report';
import { bindEscapeKey, ESC_DIALOG } from '../frame/escape';
import { ACCOUNT_CHANGED_EVENT, getFavorites, readCustomTags, toggleFavorite } from '../frame/favorites';
import {
  artworkToIcon,
  checkForUpdate,
  countUnseenArtworks,
  fetchNotices,
  firstUnseen,
  icons as builtInIcons,
  loadSeenArtworkIds,
  markNoticeSeen,
  reapplyActiveScheme,
  repairBrokenAppliedIcons,
  restoreFolderIcon,
  saveSeenArtworkIds,
  scheduleShellMenuConfigWrite,
  searchArtworks,
  type IconRecord,
  type Notice,
} from '../frame/later';
import type { OsSupportState } from '../frame/OsSupportDialog';
import { ApplyPanel } from '../gallery/ApplyPanel';
import { IconGrid } from '../gallery/IconGrid';
import { GalleryCursorPanel } from '../cursors/GalleryCursorPanel';
import { useVaultRecoveredToasts } from '../vault/recovered';
import { SignInScreen } from '../account/SignInScreen';
import { NoticeStrip, type NoticeStripEntry } from '../notices/NoticeStrip';
import {
  checkOsSupport,
  CONNECTION_FAILED_TEXT,
  isRoleConfirmed,
  loadSession,
  refreshUser,
  reportDevice,
  saveSession,
  signOut,
  switchAccountScope,
  type UserRecord,
} from '../frame/services';
import { Sidebar, type PageId } from '../frame/Sidebar';
import { applyTheme, loadTheme, saveTheme, type ThemeId } from '../frame/themes';
import { useToast } from '../frame/toast';
import { TopBar } from '../frame/TopBar';
import { emptyGalleryReason, filterIcons, stickerTemplates } from './gallery_filter';
import { onDemand, preloadAll } from './on_demand';

// The tool pages, the other pages and the dialogs: none is in the first picture.
const IcoMakerPage = onDemand(() => import('../icomaker/IcoMakerPage').then((m) => m.IcoMakerPage));
const BackgroundRemoverPage = onDemand(() => import('../bgremove/BackgroundRemoverPage').then((m) => m.BackgroundRemoverPage));
const CursorWorkshopPage = onDemand(() => import('../cursors/CursorWorkshopPage').then((m) => m.CursorWorkshopPage));
const VaultSettingsPanel = onDemand(() => import('../vault/VaultSettingsPanel').then((m) => m.VaultSettingsPanel));
const FolderStickerEditor = onDemand(() => import('../sticker/FolderStickerEditor').then((m) => m.FolderStickerEditor));
const CreatorCentrePage = onDemand(() => import('../creator/CreatorCentrePage').then((m) => m.CreatorCentrePage));
const AdminDashboard = onDemand(() => import('../admin/AdminDashboard').then((m) => m.AdminDashboard));
const SettingsWindow = onDemand(() => import('../settings/SettingsWindow').then((m) => m.SettingsWindow));
const ProfileWindow = onDemand(() => import('../account/ProfileWindow').then((m) => m.ProfileWindow));
const ShellCategorySection = onDemand(() => import('../gallery/ShellCategorySection').then((m) => m.ShellCategorySection));
const UpdateDialog = onDemand(() => import('../update/UpdateDialog').then((m) => m.UpdateDialog));
const NoticeDialog = onDemand(() => import('../notices/NoticeDialog').then((m) => m.NoticeDialog));
const OsSupportDialog = onDemand(() => import('../frame/OsSupportDialog').then((m) => m.OsSupportDialog));

/** Fetches the main window's other views once its first picture is shown, so that none waits
 * when first opened. */
export function preloadMainViews(): Promise<void> {
  return preloadAll([
    IcoMakerPage, BackgroundRemoverPage, CursorWorkshopPage, VaultSettingsPanel, FolderStickerEditor, CreatorCentrePage,
    AdminDashboard, SettingsWindow, ProfileWindow, ShellCategorySection, UpdateDialog, NoticeDialog, OsSupportDialog,
  ]);
}

export const SESSION_EXPIRED_TEXT = '您的账号已在其他设备登录，本设备已自动退出。如非本人操作，请及时修改密码。';
const CURSOR_ACTIVE_KEY = 'brindlecove.cursor-active';
const SKIPPED_VERSION_KEY = 'qov_skipped_version';
const MANUAL_DISMISSED_KEY = 'qov_manual_upgrade_dismissed';
const START_CHECK_DELAY_MS = 3000;

type ToolFlag = 'iconMaker' | 'backgroundRemover' | 'cursorWorkshop' | 'vaultSettings' | 'folderSticker';
const NO_TOOL: Record<ToolFlag, boolean> = {
  iconMaker: false,
  backgroundRemover: false,
  cursorWorkshop: false,
  vaultSettings: false,
  folderSticker: false,
};

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function writeStorage(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // best effort
  }
}

interface ManualUpgrade {
  version: string;
  url: string;
}

/** The toast of a restore the program refused or answered without success: its own text, which
 * already names the failure, or that text behind "恢复失败: ". */
function restoreRefusalText(message: string | undefined): string {
  const text = message?.trim() ? message : '未知错误';
  return text.startsWith('恢复失败') ? text : '恢复失败: ' + text;
}

export function MainWindowRoot() {
  const { showToast } = useToast();
  // The stored session and its account's scope come before every other state reads the storage,
  // so that the first drawing already shows the signed-in window or the sign-in screen (drawn
  // only by an effect after the first frame, they cost the start a frame and a second layout).
  // The start is always the guest's first, as a new session's.
  const [stored] = useState(() => {
    switchAccountScope(null);
    const session = loadSession();
    if (session) switchAccountScope(session.id);
    return session;
  });
  const [user, setUser] = useState<UserRecord | null>(stored);
  const [roleVerified, setRoleVerified] = useState(false);
  // A stored account is not known until the service has answered for it (its role, or that it is
  // gone): until then the gallery shows its loading state and no role's tools.
  const [accountPending, setAccountPending] = useState(!!stored);
  const [theme, setTheme] = useState<ThemeId>(loadTheme);
  const [activeCategory, setActiveCategory] = useState('all');
  const [searchQuery, setSearchQuery] = useState('');
  const [activeTag, setActiveTag] = useState<string | null>(null);
  const [customTagList, setCustomTagList] = useState<string[]>(readCustomTags);
  const [selectedIcon, setSelectedIcon] = useState<IconRecord | null>(null);
  const [currentPage, setCurrentPage] = useState<PageId>('studio');
  const [serverIcons, setServerIcons] = useState<IconRecord[]>([]);
  // The gallery shows the first page of works while the rest arrives; the marks and the menu
  // configuration wait for the whole list (a menu written before it would lose its free icons).
  const [worksPending, setWorksPendingState] = useState(false);
  // read by the effects of the same commit, before the state shows the change
  const worksPendingNow = useRef(false);
  const setWorksPending = (v: boolean) => {
    worksPendingNow.current = v;
    setWorksPendingState(v);
  };
  // Whether this render's list is whole. The ref alone runs ahead: a first page's effects may run
  // only after the last page answered, and would take that page for the whole list.
  const worksWhole = () => !worksPending && !worksPendingNow.current;
  // The user whose works' first page (or their end) is in: before it, an empty list means nothing
  // yet, not "nothing found". Cleared with the user, in the same drawing.
  const [firstPageOf, setFirstPageOf] = useState<string | null>(null);
  // Why the last fetch of the works failed (the gallery says so, with 重试), or nothing.
  const [worksFailure, setWorksFailure] = useState<string | null>(null);
  // A person's 重试 is on its way (the gallery says it is trying).
  const [retrying, setRetrying] = useState(false);
  const [favouritesVersion, setFavouritesVersion] = useState(0);
  const [galleryVersion, setGalleryVersion] = useState(0);
  const [cursorPanelVersion, setCursorPanelVersion] = useState(0);
  const [externalFolderPath, setExternalFolderPath] = useState<string | null>(null);
  const [tools, setTools] = useState(NO_TOOL);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [profileOpen, setProfileOpen] = useState(false);
  const [updateOpen, setUpdateOpen] = useState(false);
  // Once opened the update dialog stays mounted: a check or an install outlives its closing.
  const updateOpened = useRef(false);
  if (updateOpen) updateOpened.current = true;
  const [pendingNotice, setPendingNotice] = useState<Notice | null>(null);
  const [manualUpgrade, setManualUpgrade] = useState<ManualUpgrade | null>(null);
  const [osSupport, setOsSupport] = useState<OsSupportState>({ visible: false, level: 'warn', message: '' });
  const [newIconCount, setNewIconCount] = useState(0);
  const [sessionExpired, setSessionExpired] = useState(false);

  // Every sign-in, sign-out and account switch starts a new session epoch; an answer that was
  // asked for in an earlier epoch belongs to someone who is no longer here and is dropped.
  const epoch = useRef(0);
  // The epoch in which the start-up refresh was asked, while it is outstanding.
  const refreshEpoch = useRef<number | null>(null);
  const worksRequest = useRef(0);
  // The last whole list of works and whose it is: what a failed request puts back.
  const completeWorks = useRef<{ user: string | null; list: IconRecord[] }>({ user: null, list: [] });
  const started = useRef(false);

  const confirmedAdmin = user?.role === 'admin' && roleVerified;
  const galleryList = useMemo(() => [...builtInIcons, ...serverIcons], [serverIcons]);
  const shownIcons = useMemo(
    () => filterIcons(galleryList, { activeCategory, searchQuery, activeTag, favorites: getFavorites() }),
    // favouritesVersion: the favourites list changed behind the store's cache
    [galleryList, activeCategory, searchQuery, activeTag, favouritesVersion],
  );
  const templates = useMemo(() => stickerTemplates(galleryList), [galleryList]);
  const [stickerHosts, setStickerHosts] = useState<{ preview: HTMLElement | null; actions: HTMLElement | null }>({ preview: null, actions: null });
  const stickerPreviewHost = useCallback((el: HTMLElement | null) => setStickerHosts((h) => (h.preview === el ? h : { ...h, preview: el })), []);
  const stickerActionsHost = useCallback((el: HTMLElement | null) => setStickerHosts((h) => (h.actions === el ? h : { ...h, actions: el })), []);

  // Whether the service confirmed this session's account (read by the works' answers).
  const roleConfirmed = useRef(!stored);
  // Asks the service for the signed-in account's record and role: at start, and again when the
  // service answers after a start it could not confirm, so that the role's tools follow.
  const confirmAccount = (atStart: boolean) => {
    const myEpoch = epoch.current;
    if (refreshEpoch.current === myEpoch) return; // one asking at a time
    refreshEpoch.current = myEpoch;
    void refreshUser()
      .then((fresh) => {
        if (refreshEpoch.current === myEpoch) refreshEpoch.current = null;
        if (epoch.current !== myEpoch) return; // signed out or signed in anew meanwhile
        setAccountPending(false);
        if (!fresh) {
          void signOut().catch(() => {});
          setUser(null);
        } else {
          setUser(fresh);
          saveSession(fresh);
        }
        // A stored record the service could not confirm stays, but gives no administrator rights.
        const confirmed = isRoleConfirmed(fresh);
        setRoleVerified(confirmed);
        roleConfirmed.current = confirmed;
        if (atStart) void repairBrokenAppliedIcons().catch(() => {});
      })
      .catch(() => {
        if (refreshEpoch.current === myEpoch) refreshEpoch.current = null;
        if (epoch.current === myEpoch) setAccountPending(false);
      });
  };

  // ---- start-up tasks, once per page load ----
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    installErrorHandlers();
    if (readStorage(CURSOR_ACTIVE_KEY) !== null) void reapplyActiveScheme().catch(() => {});
    const noMenu = (e: Event) => e.preventDefault();
    document.addEventListener('contextmenu', noMenu);

    if (stored) {
      saveSession(stored);
      confirmAccount(true);
    } else {
      setRoleVerified(true);
      void repairBrokenAppliedIcons().catch(() => {});
    }

    void reportDevice().catch(() => {});
    void checkOsSupport()
      .then((s) => {
        if ((s.level === 'warn' || s.level === 'block') && s.message)
          setOsSupport({ visible: true, level: s.level, message: s.message });
      })
      .catch(() => {});

    const timer = setTimeout(() => {
      void Promise.all([
        checkForUpdate().catch(() => null),
        fetchNotices().catch(() => [] as Notice[]),
      ]).then(([update, notices]) => {
        if (update?.available && update.version && readStorage(SKIPPED_VERSION_KEY) !== update.version) setUpdateOpen(true);
        const hint = update?.manualUpgrade;
        if (hint && readStorage(MANUAL_DISMISSED_KEY) !== hint.version) setManualUpgrade(hint);
        const first = firstUnseen(notices ?? []);
        if (first) setPendingNotice(first);
      });
    }, START_CHECK_DELAY_MS);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('contextmenu', noMenu);
    };
  }, []);

  useVaultRecoveredToasts(showToast);

  // ---- main program requests ----
  useEffect(() => {
    const offs = [
      listen<string>('replace-folder-icon', (e) => {
        setExternalFolderPath(e.payload);
        setTools(NO_TOOL);
        setCurrentPage('studio');
      }),
      // The window was closed but the program stays for the vault window: the next start shows
      // this page again, which must then be as a start shows it. The cursor workshop's cards live
      // only while it is open, so it is left as a real end of the program leaves it.
      listen<null>('main-window-closed', () => setTools((t) => (t.cursorWorkshop ? NO_TOOL : t))),
      listen<string>('restore-folder-icon', (e) => {
        restoreFolderIcon(e.payload).then(
          (r) => (r?.success ? showToast('已恢复默认图标', 'success') : showToast(restoreRefusalText(r?.message), 'error')),
          (err) => showToast(restoreRefusalText(failureText(err, '')), 'error'),
        );
      }),
    ];
    return () => offs.forEach((p) => void p.then((off) => off()).catch(() => {}));
  }, [showToast]);

  // ---- account changes ----
  const userId = user?.id ?? null;
  const firstUserId = useRef(true);
  const userScopeSwitch = useRef(false);
  // In the same task as the render that shows the new account: nothing (the other effects, a
  // script reading the page) sees the new account beside the old account's stored data.
  useLayoutEffect(() => {
    if (firstUserId.current) {
      firstUserId.current = false;
      return;
    }
    userScopeSwitch.current = true;
    try {
      switchAccountScope(userId);
    } finally {
      userScopeSwitch.current = false;
    }
  }, [userId]);

  useEffect(() => {
    const onAccountChanged = () => {
      setCursorPanelVersion((v) => v + 1);
      setFavouritesVersion((v) => v + 1);
      // The user's change that swapped the scope loads the works already: one request chain.
      if (!userScopeSwitch.current) setGalleryVersion((v) => v + 1);
      setCustomTagList(readCustomTags());
    };
    const onExpired = () => {
      // The refusal of a token from before a sign-out or a new sign-in ends nobody's session now.
      if (refreshEpoch.current !== null && refreshEpoch.current !== epoch.current) return;
      setUser(null);
      setAccountPending(false);
      setSelectedIcon(null);
      setCurrentPage('studio');
      setProfileOpen(false);
      setSessionExpired(true);
      showToast(SESSION_EXPIRED_TEXT, 'error');
    };
    window.addEventListener(ACCOUNT_CHANGED_EVENT, onAccountChanged);
    window.addEventListener('session-expired', onExpired);
    return () => {
      window.removeEventListener(ACCOUNT_CHANGED_EVENT, onAccountChanged);
      window.removeEventListener('session-expired', onExpired);
    };
  }, [showToast]);

  // The web service's works for the current user; only the newest request may set the list,
  // and never one asked for another user.
  useEffect(() => {
    const seq = ++worksRequest.current;
    setWorksPending(!!user);
    if (!user) {
      setServerIcons([]);
      return;
    }
    let firstPage = true;
    const previous = completeWorks.current.user === userId ? completeWorks.current.list : [];
    searchArtworks({ iconShape: 'folder' }, (soFar) => {
      if (seq !== worksRequest.current || !firstPage) return;
      firstPage = false;
      setServerIcons(soFar.map(artworkToIcon));
      setFirstPageOf(userId);
    }).then(
      (list) => {
        if (seq !== worksRequest.current) return;
        const icons = (list ?? []).map(artworkToIcon);
        completeWorks.current = { user: userId, list: icons };
        setServerIcons(icons);
        setWorksPending(false);
        setFirstPageOf(userId);
        setWorksFailure(null);
        setRetrying(false);
        // The service answers again: an account it could not confirm at start is asked for now.
        if (!roleConfirmed.current) confirmAccount(false);
      },
      (e: unknown) => {
        if (seq !== worksRequest.current) return;
        // Out of reach, it is said; a refusal is said when no list of this user's is there to
        // put back (an empty gallery would read as "nothing found").
        const unreachable = e instanceof Error && e.message === CONNECTION_FAILED_TEXT;
        setWorksFailure(unreachable ? CONNECTION_FAILED_TEXT : previous.length === 0 ? failureText(e, '读取图标失败') : null);
        setRetrying(false);
        // A failure puts back this user's last whole list, never a first page: neither its own
        // nor that of a request it replaced, which the marks and the menu would take as whole.
        setServerIcons(previous);
        setWorksPending(false);
        setFirstPageOf(userId);
      },
    );
  }, [userId, galleryVersion]);

  useEffect(() => {
    if (!user) {
      setNewIconCount(0);
      return;
    }
    if (serverIcons.length === 0 || !worksWhole()) return;
    const ids = serverIcons.map((i) => i.id);
    if (loadSeenArtworkIds() === null) {
      saveSeenArtworkIds(ids);
      setNewIconCount(0);
    } else {
      setNewIconCount(countUnseenArtworks(ids));
    }
  }, [serverIcons, userId, worksPending]);

  useEffect(() => {
    // not while the user's works are on their way
    if (worksWhole()) scheduleShellMenuConfigWrite(galleryList, serverIcons, user);
  }, [favouritesVersion, serverIcons, user, worksPending]);

  useEffect(() => applyTheme(theme), [theme]);

  // ---- user actions ----
  const markSeen = () => {
    const ids = serverIcons.map((i) => i.id);
    if (ids.length) saveSeenArtworkIds(ids);
    setNewIconCount(0);
  };

  const onLogin = (u: UserRecord) => {
    epoch.current++;
    roleConfirmed.current = true;
    setUser(u);
    setAccountPending(false);
    setFirstPageOf(null);
    setRoleVerified(true);
    setSessionExpired(false);
    setSelectedIcon(null);
    setCurrentPage('studio');
  };

  const onLogout = () => {
    epoch.current++;
    roleConfirmed.current = false;
    void signOut().catch(() => {});
    setUser(null);
    setAccountPending(false);
    setFirstPageOf(null);
    setSelectedIcon(null);
    setCurrentPage('studio');
    setRoleVerified(false);
    setSettingsOpen(false);
    setProfileOpen(false);
    setUpdateOpen(false);
    setPendingNotice(null);
    setOsSupport((s) => ({ ...s, visible: false }));
    setTools((t) => ({ ...NO_TOOL, vaultSettings: t.vaultSettings }));
  };

  const onPageChange = (page: PageId) => {
    if (page === 'studio') {
      markSeen();
      setTools(NO_TOOL);
    }
    if ((page === 'admin' || page === 'creator') && !confirmedAdmin) {
      showToast('无权限访问该页面', 'error');
      return;
    }
    if (page === 'studio' && currentPage === 'studio') {
      setActiveCategory('all');
      setSearchQuery('');
      setActiveTag(null);
      setSelectedIcon(null);
      return;
    }
    setCurrentPage(page);
    setSelectedIcon(null);
  };

  // The quick-access filters show the gallery they filter: an open tool page gives way to it.
  const onCategoryChange = (category: string) => {
    setTools(NO_TOOL);
    setActiveCategory(category);
  };
  const onTagChange = (tag: string | null) => {
    setTools(NO_TOOL);
    setActiveTag(tag);
  };

  // 重试 (the notice has already opened the breaker): the works again, and the account when the
  // service has not confirmed it yet.
  const retryService = () => {
    setRetrying(true);
    setGalleryVersion((v) => v + 1);
    if (!roleConfirmed.current) confirmAccount(false);
  };

  const openTool = (flag: ToolFlag) => setTools({ ...NO_TOOL, [flag]: true });
  const closeTool = (flag: ToolFlag) => setTools((t) => ({ ...t, [flag]: false }));

  const onToggleFavorite = useCallback((icon: IconRecord) => {
    toggleFavorite(icon.id);
    setFavouritesVersion((v) => v + 1);
  }, []);

  const onThemeChange = (id: ThemeId) => {
    setTheme(id);
    saveTheme(id);
  };

  const closeNotice = () => {
    if (pendingNotice) markNoticeSeen(pendingNotice.id);
    setPendingNotice(null);
  };

  bindEscapeKey(
    () => {
      if (updateOpen) setUpdateOpen(false);
      else if (pendingNotice) closeNotice();
      else if (settingsOpen) setSettingsOpen(false);
      else if (profileOpen) setProfileOpen(false);
    },
    { priority: ESC_DIALOG, active: updateOpen || !!pendingNotice || settingsOpen || profileOpen },
  );

  // ---- drawing ----
  if (!user)
    return (
      <div class="main-root" data-root="main" data-signed-in="false" data-session-expired={sessionExpired ? 'true' : 'false'}>
        <SignInScreen onLogin={onLogin} />
        {pendingNotice && <NoticeDialog notice={pendingNotice} onClose={closeNotice} />}
      </div>
    );

  const stripEntries: NoticeStripEntry[] = [];
  if (manualUpgrade)
    stripEntries.push({
      key: 'manual-upgrade',
      tone: 'amber',
      message: `当前版本过旧，自动更新不可用。最新版本 v${manualUpgrade.version}，请下载完整安装包升级`,
      actionLabel: '下载新版',
      onAction: () =>
        void openWithSystem(manualUpgrade.url).catch(() => {
          try {
            window.open(manualUpgrade.url, '_blank', 'noopener,noreferrer');
          } catch {
            // nothing more to try
          }
        }),
      onDismiss: () => {
        writeStorage(MANUAL_DISMISSED_KEY, manualUpgrade.version);
        setManualUpgrade(null);
      },
    });
  if (newIconCount > 0)
    stripEntries.push({
      key: 'new-icons',
      tone: 'indigo',
      message: `上新 ${newIconCount} 款新图标`,
      actionLabel: '去看看',
      onAction: () => onPageChange('studio'),
      onDismiss: markSeen,
    });

  // Until the account and the first page of its works are known the gallery shows its loading
  // state: never "nothing found" for a list still on its way, nor another role's tools.
  const galleryLoading = accountPending || (serverIcons.length === 0 && firstPageOf !== userId);
  let content;
  let toolShown = true;
  if (tools.iconMaker && confirmedAdmin)
    content = <IcoMakerPage onClose={() => closeTool('iconMaker')} />;
  else if (tools.backgroundRemover && confirmedAdmin)
    content = <BackgroundRemoverPage onClose={() => closeTool('backgroundRemover')} />;
  else if (tools.cursorWorkshop && confirmedAdmin)
    content = <CursorWorkshopPage onClose={() => closeTool('cursorWorkshop')} />;
  else if (tools.vaultSettings)
    content = <VaultSettingsPanel onClose={() => closeTool('vaultSettings')} />;
  else if (tools.folderSticker)
    content = <FolderStickerEditor templates={templates} onResult={setSelectedIcon} onBack={() => closeTool('folderSticker')} isAdmin={confirmedAdmin} previewHost={stickerHosts.preview} actionsHost={stickerHosts.actions} />;
  else {
    toolShown = false;
    content = (
      <IconGrid
        key={cursorPanelVersion}
        loading={galleryLoading}
        icons={shownIcons}
        selectedId={selectedIcon?.id ?? null}
        onSelect={setSelectedIcon}
        onToggleFavorite={onToggleFavorite}
        isFavorite={(id) => getFavorites().includes(id)}
        isAdmin={confirmedAdmin}
        afterFree={<GalleryCursorPanel />}
        emptyReason={emptyGalleryReason(galleryList, { activeCategory, searchQuery, activeTag, favorites: getFavorites() })}
        unreachable={user && worksFailure ? { text: worksFailure, onRetry: retryService, retrying } : undefined}
      />
    );
  }

  return (
    <div class="main-root main-row" data-root="main" data-page={currentPage} data-signed-in="true" data-admin={confirmedAdmin ? 'true' : 'false'}>
      {osSupport.visible && (
        <OsSupportDialog
          level={osSupport.level}
          message={osSupport.message}
          onClose={() => setOsSupport((s) => ({ ...s, visible: false }))}
        />
      )}
      <Sidebar
        user={user}
        roleVerified={roleVerified}
        currentPage={currentPage}
        galleryShown={currentPage === 'studio' && !toolShown}
        activeCategory={activeCategory}
        activeTag={activeTag}
        customTagList={customTagList}
        newIconCount={newIconCount}
        onPageChange={onPageChange}
        onCategoryChange={onCategoryChange}
        onTagChange={onTagChange}
        onShowProfile={() => setProfileOpen(true)}
        onShowSettings={() => setSettingsOpen(true)}
        onLogout={onLogout}
      />
      {currentPage === 'studio' && (
        <>
          <div class="main-column">
            <NoticeStrip notices={stripEntries} />
            <TopBar
              searchQuery={searchQuery}
              onSearchChange={setSearchQuery}
              theme={theme}
              onThemeChange={onThemeChange}
              showAdminTools={confirmedAdmin}
              toolsPending={accountPending}
              folderStickerActive={tools.folderSticker}
              iconMakerActive={tools.iconMaker}
              backgroundRemoverActive={tools.backgroundRemover}
              cursorWorkshopActive={tools.cursorWorkshop}
              vaultSettingsActive={tools.vaultSettings}
              onOpenFolderSticker={() => openTool('folderSticker')}
              onOpenIconMaker={() => openTool('iconMaker')}
              onOpenBackgroundRemover={() => openTool('backgroundRemover')}
              onOpenCursorWorkshop={() => openTool('cursorWorkshop')}
              onOpenVaultSettings={() => openTool('vaultSettings')}
            />
            <div class="main-content">{content}</div>
          </div>
          <ApplyPanel
            selectedIcon={selectedIcon}
            externalFolderPath={externalFolderPath}
            onExternalFolderTaken={() => setExternalFolderPath(null)}
            stickerPreviewHost={tools.folderSticker ? stickerPreviewHost : undefined}
            stickerActionsHost={tools.folderSticker ? stickerActionsHost : undefined}
            onIconsDropped={(ids) => {
              const icon = shownIcons.find((i) => i.id === ids[0]);
              if (icon) setSelectedIcon(icon);
            }}
          />
        </>
      )}
      {currentPage === 'creator' && confirmedAdmin && (
        <main class="main-scroll">
          <CreatorCentrePage user={user} onBack={() => onPageChange('studio')} onPublish={() => setGalleryVersion((v) => v + 1)} initialTab="works" />
        </main>
      )}
      {currentPage === 'admin' && confirmedAdmin && (
        <main class="main-scroll">
          <AdminDashboard />
        </main>
      )}
      {settingsOpen && <SettingsWindow user={user} onClose={() => setSettingsOpen(false)} onOpenUpdateModal={() => setUpdateOpen(true)} />}
      {pendingNotice && <NoticeDialog notice={pendingNotice} onClose={closeNotice} />}
      {updateOpened.current && <UpdateDialog visible={updateOpen} onClose={() => setUpdateOpen(false)} />}
      {profileOpen && (
        <ProfileWindow
          user={user}
          onClose={() => setProfileOpen(false)}
          onUpdate={(u) => {
            setUser(u);
            saveSession(u);
          }}
        >
          <ShellCategorySection />
        </ProfileWindow>
      )}
    </div>
  );
}
