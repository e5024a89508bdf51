// Page start-up: find our window, mount its root, then let the main window show itself once the
// first picture is painted.
import { render } from 'preact';
import { currentWindowLabel, getCurrentWindow, hasShellBridge, invoke } from '../bridge';
import { MainWindowRoot } from './MainWindowRoot';
import { VaultWindowRoot } from './VaultWindowRoot';
import '../assets/styles.css';

const isVaultWindow = currentWindowLabel() === 'vault';
const root = document.getElementById('root')!;
render(isVaultWindow ? <VaultWindowRoot /> : <MainWindowRoot />, root);

const afterTwoFrames = (fn: () => void) => requestAnimationFrame(() => requestAnimationFrame(fn));

afterTwoFrames(async () => {
  document.documentElement.dataset.pageReady = '1';
  if (isVaultWindow || !hasShellBridge) return;
  try {
    const vaultLaunch = await invoke<boolean>('is_vault_launch').catch(() => false);
    if (vaultLaunch) return;
    await getCurrentWindow().show();
  } catch {
    // the main program shows the window itself a little later
  }
});
