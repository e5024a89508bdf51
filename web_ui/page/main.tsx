// Page start-up: find our window, zoom the main window to its width, mount the window's root
// inside the error boundary and the toast host, then let the main window show itself once its
// first picture is painted.
import { render } from 'preact';
import { currentWindowLabel, getCurrentWindow, hasShellBridge, invoke } from '../bridge';
import { forwardCrashLogs } from '../errors/report';
import { initServiceClient } from '../service/client';
import { ToastHost } from '../frame/toast';
import { AppErrorBoundary } from './AppErrorBoundary';
import { MainWindowRoot } from './MainWindowRoot';
import { VaultWindowRoot } from './VaultWindowRoot';
import { setUpZoom } from './zoom';
import '../assets/styles.css';

// A hidden window draws no frames in this web view (its first picture comes when it is shown),
// so waiting for two frames there would wait for ever.
const afterFirstPicture = (fn: () => void) =>
  document.hidden ? setTimeout(fn, 0) : requestAnimationFrame(() => requestAnimationFrame(fn));

async function showMainWindow(): Promise<void> {
  const vaultLaunch = await invoke<boolean>('is_vault_launch').catch(() => false);
  if (vaultLaunch) return;
  const autostart = await invoke<boolean>('is_autostart_launch').catch(() => false);
  const w = getCurrentWindow();
  await w.show();
  if (autostart) await w.minimize();
}

async function start(): Promise<void> {
  let isVaultWindow = false;
  try {
    isVaultWindow = currentWindowLabel() === 'vault';
  } catch {
    // an unreadable label means the main window
  }
  if (!isVaultWindow) await setUpZoom().catch(() => {});
  // The service origin and the sign-in token come from the program before the first drawing.
  await initServiceClient();

  render(
    <AppErrorBoundary>
      <ToastHost>{isVaultWindow ? <VaultWindowRoot /> : <MainWindowRoot />}</ToastHost>
    </AppErrorBoundary>,
    document.getElementById('root')!,
  );
  document.documentElement.dataset.pageReady = '1';

  afterFirstPicture(() => {
    if (isVaultWindow || !hasShellBridge) return;
    // The main program shows the window itself a little later when this fails.
    void showMainWindow().catch(() => {});
    void forwardCrashLogs().catch(() => {});
  });
}

void start();
