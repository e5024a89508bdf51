import { useEffect } from 'preact/hooks';
import { hasShellBridge, invoke } from '../bridge/core';
import { listen } from '../bridge/event';
import { getCurrentWindow } from '../bridge/window';

// Takes a pending vault request (at start and whenever one arrives) and shows the window for it.
export function VaultWindowRoot() {
  useEffect(() => {
    if (!hasShellBridge) return;
    const take = async () => {
      const req = await invoke('vault_take_pending').catch(() => null);
      if (req) {
        const w = getCurrentWindow();
        await w.show().catch(() => {});
        await w.setFocus().catch(() => {});
      }
    };
    void take();
    const off = listen('vault-request', () => void take());
    return () => void off.then((f) => f()).catch(() => {});
  }, []);
  return (
    <div class="window-root" data-root="vault">
      <h1>加密文件夹</h1>
    </div>
  );
}
