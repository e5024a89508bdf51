// Page start-up: find our window, mount its root, then let the main window show itself once the
// first picture is painted.
import { render } from 'preact';
import { currentWindowLabel, getCurrentWindow, hasShellBridge, invoke } from '../bridge';
import { initServiceClient } from '../service/client';
import { MainWindowRoot } from './MainWindowRoot';
import { VaultWindowRoot } from './VaultWindowRoot';
import '../assets/styles.css';

const isVaultWindow = currentWindowLabel() === 'vault';
const root = document.getElementById('root')!;
// The service origin and the sign-in token come from the program before the first drawing.
void initServiceClient().then(() => {
  render(isVaultWindow ? <VaultWindowRoot /> : <MainWindowRoot />, root);
  document.documentElement.dataset.pageReady = '1';
});

// A hidden window draws no frames in this web view (its first picture comes when it is shown),
// so waiting for two frames there would wait for ever.
const afterFirstPicture = (fn: () => void) =>
  document.hidden ? setTimeout(fn, 0) : requestAnimationFrame(() => requestAnimationFrame(fn));

afterFirstPicture(async () => {
  if (isVaultWindow || !hasShellBridge) return;
  try {
    const vaultLaunch = await invoke<boolean>('is_vault_launch').catch(() => false);
    if (vaultLaunch) return;
    await getCurrentWindow().show();
  } catch {
    // the main program shows the window itself a little later
  }
});
