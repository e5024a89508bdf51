// The vault window's state and steps, apart from drawing: takes the pending request, runs unlock
// and encrypt (with the busy retries), routes progress, closes. Every step belongs to the
// generation of the request it started for; answers of an older request are dropped, so a slow
// answer never opens, closes or fills the dialog of a newer one.
import type { VaultProgress } from './progress';
import {
  BUSY_MARK,
  BUSY_RETRY_SUFFIX,
  MAX_BUSY_RETRIES,
  busyRetryDelay,
  encryptInputError,
  requestName,
  vaultFailureText,
} from './rules';

export interface PendingVaultRequest {
  kind: 'open' | 'encrypt';
  path: string;
}

export interface EncryptResult {
  success: boolean;
  vaultId: string;
  recoveryCode: string;
  fileCount: number;
  dirCount: number;
  totalBytes: number;
  shellPath: string;
  cleanupPending: boolean;
  tmpPath: string;
  storageRoot: string;
  catalogWarning: string;
}

export interface VaultWindowState {
  request: PendingVaultRequest | null;
  name: string;
  exists: boolean;
  error: string;
  /** The folder is back, and this says what could not be cleaned up after it. */
  notice: string;
  busy: boolean;
  result: EncryptResult | null;
  progress: VaultProgress | null;
  unifiedReady: boolean;
  generation: number;
}

export interface VaultWindowDeps {
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  sleep: (ms: number) => Promise<void>;
  showWindow: () => Promise<void>;
  hideWindow: () => Promise<void>;
  /** A vault command of this window has ended, however it ended: the main window's list may
   * have changed (a lock sends no change event of its own). */
  jobEnded: () => void;
}

export const initialVaultWindowState: VaultWindowState = {
  request: null,
  name: '加密文件夹',
  exists: true,
  error: '',
  notice: '',
  busy: false,
  result: null,
  progress: null,
  unifiedReady: false,
  generation: 0,
};

function isRequest(v: unknown): v is PendingVaultRequest {
  const r = v as PendingVaultRequest | null;
  return !!r && typeof r === 'object' && (r.kind === 'open' || r.kind === 'encrypt') && typeof r.path === 'string';
}

export class VaultWindowController {
  private s: VaultWindowState = { ...initialVaultWindowState };
  private alive = true;

  constructor(
    private readonly deps: VaultWindowDeps,
    private readonly onChange: (s: VaultWindowState) => void,
  ) {}

  get state(): VaultWindowState {
    return this.s;
  }

  dispose(): void {
    this.alive = false;
  }

  private set(patch: Partial<VaultWindowState>): void {
    if (!this.alive) return;
    this.s = { ...this.s, ...patch };
    this.onChange(this.s);
  }

  /** True while the answer of generation `gen` may still change the window. */
  private current(gen: number): boolean {
    return this.alive && this.s.generation === gen;
  }

  async take(): Promise<void> {
    try {
      const answer = await this.deps.invoke<unknown>('vault_take_pending');
      if (!this.alive || !isRequest(answer)) return;
      const request: PendingVaultRequest = { kind: answer.kind, path: answer.path };
      // The generation moves at once: whatever still runs for the old request is now stale.
      const gen = this.s.generation + 1;
      this.set({
        request,
        generation: gen,
        error: '',
        notice: '',
        busy: false,
        result: null,
        progress: null,
        name: requestName(request.kind, request.path),
        exists: true,
      });
      let unifiedReady = false;
      let openWithoutPassword = false;
      try {
        const settings = await this.deps.invoke<{ unifiedReady?: unknown; openWithoutPassword?: unknown }>('vault_settings_get');
        unifiedReady = settings?.unifiedReady === true;
        openWithoutPassword = settings?.openWithoutPassword === true;
      } catch {
        unifiedReady = false;
      }
      if (!this.current(gen)) return;
      this.set({ unifiedReady });
      if (request.kind === 'open') {
        try {
          const info = await this.deps.invoke<{ exists?: unknown; name?: unknown }>('vault_open_info', { shellPath: request.path });
          if (!this.current(gen)) return;
          const patch: Partial<VaultWindowState> = { exists: info?.exists === true };
          if (typeof info?.name === 'string' && info.name) patch.name = info.name;
          this.set(patch);
        } catch (e) {
          if (!this.current(gen)) return;
          this.set({ exists: false, error: vaultFailureText(e, '读取加密文件夹失败') });
        }
      }
      if (!this.current(gen)) return;
      // Opening without password, when the user turned it on: a folder of the unified password
      // opens with its progress on screen; a refusal (own password, not ready) leaves the dialog
      // asking for the password, with the reason.
      if (request.kind === 'open' && openWithoutPassword && unifiedReady && this.s.exists) {
        await this.openSaved(request, gen);
        return;
      }
      await this.deps.showWindow().catch(() => {});
    } catch (e) {
      this.set({ error: vaultFailureText(e, '初始化失败') });
    }
  }

  /** Runs a command for the request `req` of generation `gen`. A refusal because another vault
   * job still holds the vault is tried again after a wait, at most twice; the end of the command,
   * however it ended, is told to the main window. Null when the request is no longer shown. */
  private async runJob<T>(req: PendingVaultRequest, gen: number, call: () => Promise<T>, fallback: string, secrets: string[] = []): Promise<{ value: T } | { error: string } | null> {
    for (let attempt = 0; ; attempt++) {
      try {
        const value = await call();
        this.deps.jobEnded();
        return this.current(gen) ? { value } : null;
      } catch (e) {
        const text = vaultFailureText(e, fallback, secrets);
        const retry = text.includes(BUSY_MARK) && attempt < MAX_BUSY_RETRIES;
        if (!retry) this.deps.jobEnded();
        if (!this.current(gen)) return null;
        if (!retry) return { error: attempt > 0 ? text + BUSY_RETRY_SUFFIX : text };
        await this.deps.sleep(busyRetryDelay(attempt));
        if (!this.current(gen) || this.s.request !== req) return null;
      }
    }
  }

  private async openSaved(request: PendingVaultRequest, gen: number): Promise<void> {
    this.set({ busy: true, progress: null });
    await this.deps.showWindow().catch(() => {});
    if (!this.current(gen)) return;
    // A job that has just ended may still hold the vault for a moment: wait as the lock does.
    const r = await this.runJob(request, gen, () => this.deps.invoke('vault_unlock_saved', { shellPath: request.path }), '解锁失败，请检查密码');
    if (!r) return;
    if ('error' in r) {
      this.set({ busy: false, progress: null, error: r.error });
      return;
    }
    if (this.keepForWarning(r.value)) return;
    await this.deps.hideWindow().catch(() => {});
    this.openRestored(r.value);
    if (!this.current(gen)) return;
    this.set({ busy: false, request: null, progress: null });
  }

  /** The folder is back but something after it was not done (a container left, records not
   * saved): the window stays to say so, and the folder opens beside it. */
  private keepForWarning(answer: unknown): boolean {
    const warning = (answer as { warning?: unknown } | null)?.warning;
    if (typeof warning !== 'string' || !warning) return false;
    this.openRestored(answer);
    this.set({ busy: false, progress: null, error: '', notice: warning });
    return true;
  }

  /** "解锁并打开": the restored folder opens in Explorer once the dialog is gone. A folder that
   * cannot be shown stays unlocked all the same, so a failure here is not the unlock's. */
  private openRestored(answer: unknown): void {
    const path = (answer as { path?: unknown } | null)?.path;
    if (typeof path === 'string' && path) void this.deps.invoke('reveal_path', { path }).catch(() => {});
  }

  async unlock(password: string): Promise<void> {
    const req = this.s.request;
    if (!req || req.kind !== 'open' || this.s.busy || this.s.notice) return;
    const gen = this.s.generation;
    this.set({ busy: true, error: '', progress: null });
    try {
      const answer = await this.deps.invoke<unknown>('vault_unlock', { shellPath: req.path, password });
      this.deps.jobEnded();
      if (!this.current(gen)) return;
      if (this.keepForWarning(answer)) return;
      await this.deps.hideWindow().catch(() => {});
      this.openRestored(answer);
      if (!this.current(gen)) return;
      this.set({ busy: false, request: null });
    } catch (e) {
      this.deps.jobEnded();
      if (!this.current(gen)) return;
      this.set({ busy: false, error: vaultFailureText(e, '解锁失败，请检查密码', [password]) });
    }
  }

  async encrypt(password: string, confirm: string, useUnified: boolean): Promise<void> {
    const inputError = encryptInputError(password, confirm, useUnified);
    if (inputError) {
      this.set({ error: inputError });
      return;
    }
    const gen = this.s.generation;
    const req = this.s.request;
    if (!req || req.kind !== 'encrypt' || this.s.busy) return;
    this.set({ busy: true, error: '', progress: null });
    const r = await this.runJob(
      req,
      gen,
      () => this.deps.invoke<EncryptResult>('vault_encrypt', { folderPath: req.path, password, confirm, targetRoot: '', useUnified }),
      '加密失败',
      [password, confirm],
    );
    if (!r) return;
    this.set('error' in r ? { busy: false, progress: null, error: r.error } : { busy: false, progress: null, result: r.value });
  }

  async close(): Promise<void> {
    await this.deps.hideWindow().catch(() => {});
    this.set({ request: null, error: '', notice: '', progress: null });
  }

  progressEvent(payload: unknown): void {
    const p = payload as VaultProgress | null;
    if (!p || typeof p !== 'object') return;
    this.set({
      progress: {
        done: Number(p.done) || 0,
        total: Number(p.total) || 0,
        kind: typeof p.kind === 'string' ? p.kind : '',
        phase: typeof p.phase === 'string' ? p.phase : '',
      },
    });
  }
}
