// Page start-up: find our window, zoom the main window to its width, mount the window's root
// inside the error boundary and the toast host, then let the main window show itself once its
// first picture is painted.
import { render } from 'preact';
import { currentWindowLabel, getCurrentWindow, hasShellBridge, invoke } from '../bridge';
import { forwardCrashLogs } from '../errors/report';
import { initServiceClient } from '../service/client';
import { applyTheme, loadTheme } from '../frame/themes';
import { ToastHost } from '../frame/toast';
import { AppErrorBoundary } from './AppErrorBoundary';
import { MainWindowRoot, preloadMainViews } from './MainWindowRoot';
import { setUpZoom } from './zoom';
import '../assets/styles.css';

// A hidden window draws no frames in this web view (its first picture comes when it is shown),
// so waiting for two frames there would wait for ever: the page is drawn as far as it can be, and
// the window is asked to show at once.
const afterFirstPicture = (fn: () => void) =>
  document.hidden ? fn() : requestAnimationFrame(() => requestAnimationFrame(fn));

const PRELOAD_DELAY_MS = 400;

// How the program was launched decides whether and how the main window shows. Asked at start,
// beside the page's own set-up, so that the answers are in when the first picture is.
interface LaunchFlags {
  vault: Promise<boolean>;
  autostart: Promise<boolean>;
}

function askLaunchFlags(): LaunchFlags {
  return {
    vault: invoke<boolean>('is_vault_launch').catch(() => false),
    autostart: invoke<boolean>('is_autostart_launch').catch(() => false),
  };
}

async function showMainWindow(flags: LaunchFlags): Promise<void> {
  if (await flags.vault) return;
  const w = getCurrentWindow();
  await w.show();
  if (await flags.autostart) await w.minimize();
}

// Marks for the start-up benchmark: where the page's share of the start goes.
const mark = (name: string) => performance.mark?.(name);

async function start(): Promise<void> {
  mark('page-script');
  let isVaultWindow = false;
  try {
    isVaultWindow = currentWindowLabel() === 'vault';
  } catch {
    // an unreadable label means the main window
  }
  const flags = !isVaultWindow && hasShellBridge ? askLaunchFlags() : null;
  // The stored theme goes on before the page's first style pass. Applied only by the root's first
  // drawing, it came after the document had loaded and been styled without one, and every
  // colour faded in from none over the style sheet's transitions: a third of a second of
  // whole-window repaints at every start and every reload at sign-in and sign-out.
  if (!isVaultWindow) applyTheme(loadTheme());
  // The zoom, the service origin and the sign-in token come from the program before the first
  // drawing, and the vault window's root (a bundle part the main window never reads) beside
  // them; none of them waits for another.
  const [Root] = await Promise.all([
    isVaultWindow ? import('./VaultWindowRoot').then((m) => m.VaultWindowRoot) : MainWindowRoot,
    isVaultWindow ? undefined : setUpZoom().catch(() => {}),
    initServiceClient(),
  ]);
  mark('page-answers');

  render(
    <AppErrorBoundary>
      <ToastHost>
        <Root />
      </ToastHost>
    </AppErrorBoundary>,
    document.getElementById('root')!,
  );
  document.documentElement.dataset.pageReady = '1';
  mark('page-drawn');

  afterFirstPicture(() => {
    if (!flags) return;
    // The main program shows the window itself a little later when this fails.
    void showMainWindow(flags).catch(() => {});
    void forwardCrashLogs().catch(() => {});
    // The other views' parts come once the first frames are out, ahead of any click.
    setTimeout(() => void preloadMainViews(), PRELOAD_DELAY_MS);
  });
}

void start();
