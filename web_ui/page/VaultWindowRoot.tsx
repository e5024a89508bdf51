import { useEffect, useMemo, useState } from 'preact/hooks';
import { hasShellBridge, invoke } from '../bridge/core';
import { emitTo, listen } from '../bridge/event';
import { getCurrentWindow, getWindowByLabel } from '../bridge/window';
import { VaultLockDialog } from '../vault/VaultLockDialog';
import { VaultUnlockDialog } from '../vault/VaultUnlockDialog';
import { VaultWindowController, initialVaultWindowState, type VaultWindowDeps } from '../vault/windowState';
import '../vault/vault.css';

async function showWindow(): Promise<void> {
  const w = getCurrentWindow();
  await w.show();
  await w.setFocus().catch(() => {});
}

async function hideWindow(): Promise<void> {
  await getCurrentWindow().hide();
  const vault = await getWindowByLabel('vault');
  if (vault && (await vault.isVisible().catch(() => false))) await vault.hide();
}

export const vaultWindowDeps: VaultWindowDeps = {
  invoke: (cmd, args) => invoke(cmd, args ?? {}),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  showWindow,
  hideWindow,
  // The main window's vault page reloads on this; a lost event only costs a press of 「刷新列表」.
  jobEnded: () => void emitTo('main', 'vault-changed', { kind: 'job-end' }).catch(() => {}),
};

// The vault window: answers vault requests from Explorer with the lock or unlock dialog.
export function VaultWindowRoot({ deps = vaultWindowDeps }: { deps?: VaultWindowDeps }) {
  const [state, setState] = useState(initialVaultWindowState);
  const ctl = useMemo(() => new VaultWindowController(deps, setState), [deps]);

  useEffect(() => {
    let ended = false;
    const offs: Array<() => void> = [];
    const keep = (p: Promise<() => void>) =>
      void p.then((off) => (ended ? off() : offs.push(off))).catch(() => {});
    if (hasShellBridge || deps !== vaultWindowDeps) void ctl.take();
    if (hasShellBridge) {
      keep(listen('vault-request', () => void ctl.take()));
      keep(listen('vault-progress', (e) => ctl.progressEvent(e.payload)));
    }
    return () => {
      ended = true;
      ctl.dispose();
      for (const off of offs) off();
    };
  }, [ctl]);

  const req = state.request;
  const key = req ? `${req.kind}-${state.generation}` : 'none';
  const progressOf = (kind: string) => (state.progress && state.progress.kind === kind ? state.progress : null);
  return (
    <div class="vault-root" data-root="vault" data-vault-kind={req?.kind ?? ''} data-vault-generation={state.generation}>
      {req?.kind === 'open' && (
        <VaultUnlockDialog
          key={key}
          visible
          name={state.name}
          exists={state.exists}
          error={state.error}
          notice={state.notice}
          busy={state.busy}
          progress={progressOf('open')}
          onPassword={(pw) => void ctl.unlock(pw)}
          onCancel={() => void ctl.close()}
        />
      )}
      {req?.kind === 'encrypt' && (
        <VaultLockDialog
          key={key}
          visible
          folderPath={req.path}
          error={state.error}
          busy={state.busy}
          progress={progressOf('encrypt')}
          result={state.result}
          unifiedReady={state.unifiedReady}
          autoMode={state.unifiedReady}
          onEncrypt={(pw, c, u) => void ctl.encrypt(pw, c, u)}
          onDone={() => void ctl.close()}
          onCancel={() => void ctl.close()}
        />
      )}
    </div>
  );
}
