// The vault settings panel's shared state and its commands, apart from drawing. Actions that take
// a password get it as an argument and keep nothing; they answer whether they succeeded, so the
// view can empty its fields.
import { jobPercent, panelFailureText, utf8ByteLength, type StorageDrive } from './rules';

export interface VaultProfile {
  id: string;
  name: string;
  originalPath: string;
  shellPath: string;
  root: string;
  drive: string;
  state: 'locked' | 'open';
  passwordSet: boolean;
  passwordMode: 'independent' | 'unified';
  hideLock: boolean;
  recoveryCode: string;
  plainExists: boolean;
  containerExists: boolean;
  createdAt: number;
  lastLockedAt: number;
  // Listed from a library found again with 「找回」, without a profile: it opens by password or
  // recovery code, and has no record to change or remove.
  fromLibrary?: boolean;
}

export interface VaultSettings {
  firstTimeConfirm: boolean;
  rememberKey: 'session' | 'none';
  lockAfterFailures: number;
  lockSeconds: number;
  autoLockMinutes: number;
  lockRemaining: number;
  unifiedEnabled: boolean;
  unifiedReady: boolean;
  rememberUnified: boolean;
  rememberUnifiedSaved: boolean;
  openWithoutPassword: boolean;
  hideLock: boolean;
}

export interface VaultLibrary {
  root: string;
  drive: string;
  volumeSerial: string;
  count: number;
  isCurrent: boolean;
  label: string;
}

export interface CleanupHint {
  orphanCount: number;
  orphanBytes: number;
  backupCount: number;
  backupBytes: number;
  // Backups holding a file their folder does not hold with the same size and time.
  uniqueBackupCount?: number;
}

export interface VaultPanelState {
  profiles: VaultProfile[];
  settings: VaultSettings | null;
  drives: StorageDrive[];
  defaultRoot: string;
  libraries: VaultLibrary[];
  cleanupHint: CleanupHint | null;
  hintDismissed: boolean;
  busy: boolean;
  okMessage: string;
  errorMessage: string;
  /** The form the error line belongs to (it shows there, by the fields the user typed into);
   * null for the panel's own line at the top. */
  errorAt: string | null;
  relocking: boolean;
  relockingId: string | null;
  relockAllRunning: boolean;
  jobProgress: { phase: string; pct: number } | null;
  rememberBusy: boolean;
  /** The row whose re-lock asked for the password once. */
  relockPromptId: string | null;
}

export const initialVaultPanelState: VaultPanelState = {
  profiles: [],
  settings: null,
  drives: [],
  defaultRoot: '',
  libraries: [],
  cleanupHint: null,
  hintDismissed: false,
  busy: false,
  okMessage: '',
  errorMessage: '',
  errorAt: null,
  relocking: false,
  relockingId: null,
  relockAllRunning: false,
  jobProgress: null,
  rememberBusy: false,
  relockPromptId: null,
};

/** The key of a row's form, for `errorAt`. */
export const formKey = (form: 'prompt' | 'unlock' | 'change' | 'recovery' | 'adopt', rowId: string) => `${form}:${rowId}`;
export const UNIFIED_SETUP_FORM = 'unified-setup';
export const UNIFIED_UNLOCK_FORM = 'unified-unlock';

export interface VaultPanelDeps {
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  /** The folder dialog: a path, null when cancelled. */
  pickFolder?: () => Promise<unknown>;
}

export class VaultPanelController {
  private s: VaultPanelState = { ...initialVaultPanelState };
  private alive = true;

  constructor(
    private readonly deps: VaultPanelDeps,
    private readonly onChange: (s: VaultPanelState) => void,
  ) {}

  get state(): VaultPanelState {
    return this.s;
  }
  dispose(): void {
    this.alive = false;
  }
  set(patch: Partial<VaultPanelState>): void {
    if (!this.alive) return;
    this.s = { ...this.s, ...patch };
    this.onChange(this.s);
  }
  showMessage(text: string, isError: boolean, at: string | null = null): void {
    this.set(isError ? { errorMessage: text, okMessage: '', errorAt: at } : { okMessage: text, errorMessage: '', errorAt: null });
  }
  /** Empties the status lines: a new step of the person's makes earlier results old news. */
  clearStatus(): void {
    if (this.s.okMessage || this.s.errorMessage) this.set({ okMessage: '', errorMessage: '', errorAt: null });
  }
  /** Empties an error line that belongs to a form, when the form opens or closes. */
  clearFormError(): void {
    if (this.s.errorAt !== null) this.set({ errorMessage: '', errorAt: null });
  }
  private fail(e: unknown, fallback: string, secrets: string[] = [], at: string | null = null): void {
    this.showMessage(panelFailureText(e, fallback, secrets), true, at);
  }

  async reload(): Promise<void> {
    try {
      const [profiles, settings, storage, libraries] = await Promise.all([
        this.deps.invoke<VaultProfile[]>('vault_profile_list'),
        this.deps.invoke<VaultSettings>('vault_settings_get'),
        this.deps.invoke<{ drives?: StorageDrive[]; defaultRoot?: string }>('vault_storage_info', { requiredBytes: null }),
        this.deps.invoke<VaultLibrary[]>('vault_scan_libraries'),
      ]);
      this.set({
        profiles: Array.isArray(profiles) ? profiles : [],
        settings,
        drives: storage?.drives ?? [],
        defaultRoot: storage?.defaultRoot ?? '',
        libraries: Array.isArray(libraries) ? libraries : [],
      });
    } catch (e) {
      this.set({ errorMessage: panelFailureText(e, '读取密码箱设置失败'), errorAt: null });
    }
  }

  async loadCleanupHint(): Promise<void> {
    try {
      this.set({ cleanupHint: await this.deps.invoke<CleanupHint>('vault_cleanup_hint') });
    } catch {
      // the hint is only a help
    }
  }

  progressEvent(payload: unknown): void {
    if (!this.s.relocking && !this.s.relockAllRunning) return;
    const p = (payload ?? {}) as { phase?: unknown; done?: unknown; total?: unknown };
    this.set({
      jobProgress: {
        phase: typeof p.phase === 'string' ? p.phase : '',
        pct: jobPercent(Number(p.done) || 0, Number(p.total) || 0),
      },
    });
  }

  /** Runs a short command of the panel with busy set; true on success. */
  private async short<T>(cmd: string, args: Record<string, unknown> | undefined, fallback: string, secrets: string[], ok: (answer: T) => string | null, reload = true, at: string | null = null): Promise<boolean> {
    this.clearStatus();
    this.set({ busy: true });
    try {
      const answer = await this.deps.invoke<T>(cmd, args);
      const msg = ok(answer);
      if (msg !== null) this.showMessage(msg, false);
      if (reload) await this.reload();
      return true;
    } catch (e) {
      this.fail(e, fallback, secrets, at);
      return false;
    } finally {
      this.set({ busy: false });
    }
  }

  /** `at`: the settings row whose control changed, where a refusal shows. */
  async saveSetting(patch: Partial<VaultSettings>, at: string | null = null): Promise<boolean> {
    return this.short<VaultSettings>('vault_settings_set', patch as Record<string, unknown>, '保存设置失败', [], (answer) => {
      this.set({ settings: answer });
      return '设置已保存';
    }, false, at);
  }

  importLibrary(root: string): Promise<boolean> {
    return this.short<{ imported?: number; rebuilt?: number }>('vault_import_library', { root }, '找回失败', [], (a) =>
      `已找回 ${a?.imported ?? 0} 个保管库，重建 ${a?.rebuilt ?? 0} 个带锁入口`);
  }

  /** 「选择文件夹…」: a library the scan does not see (moved, copied, a backup) is named in the
   * folder dialog; a folder picked there is one the program imports from. */
  async importPickedFolder(): Promise<boolean> {
    if (this.s.busy || !this.deps.pickFolder) return false;
    let chosen: unknown;
    try {
      chosen = await this.deps.pickFolder();
    } catch (e) {
      this.fail(e, '打开文件夹对话框失败', [], 'import');
      return false;
    }
    const root = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof root !== 'string' || !root) return false;
    let found = 0;
    const ok = await this.short<{ imported?: number; rebuilt?: number }>('vault_import_library', { root }, '找回失败', [], (a) => {
      found = a?.imported ?? 0;
      return found > 0 ? `已找回 ${found} 个保管库，重建 ${a?.rebuilt ?? 0} 个带锁入口` : null;
    }, true, 'import');
    if (ok && found === 0) this.showMessage(`${root} 里没有找到加密文件夹，请选择保管库所在的文件夹（里面是一串字母数字命名的子文件夹）`, true, 'import');
    return ok && found > 0;
  }

  clearRememberedKeys(): Promise<boolean> {
    return this.short<{ cleared?: number }>('vault_clear_remembered_keys', undefined, '清除失败', [], (a) =>
      `已清除本次运行记住的 ${a?.cleared ?? 0} 把密钥，下次上锁需输入一次密码`, false);
  }

  async setDefaultRoot(root: string): Promise<void> {
    if (!root || root === this.s.defaultRoot) return;
    this.clearStatus();
    try {
      await this.deps.invoke('vault_set_storage', { root });
      this.set({ defaultRoot: root });
      this.showMessage('默认保存位置已更新', false);
    } catch (e) {
      this.fail(e, '设置默认位置失败');
    }
  }

  async relock(row: VaultProfile, password: string): Promise<boolean> {
    this.set({ relocking: true, relockingId: row.id, jobProgress: { phase: '正在准备', pct: 0 }, okMessage: '', errorMessage: '' });
    try {
      const r = await this.deps.invoke<{ fileCount?: number; cleanupPending?: boolean; tmpPath?: string }>('vault_relock', {
        vaultId: row.id,
        password: password ? password : null,
      });
      let msg = `已重新上锁：${r?.fileCount ?? 0} 个文件`;
      if (r?.cleanupPending) msg += `。注意：临时目录未清理 ${r.tmpPath ?? ''}`;
      this.set({ relockPromptId: null, relocking: false, relockingId: null, jobProgress: null });
      this.showMessage(msg, false);
      await this.reload();
      return true;
    } catch (e) {
      const text = panelFailureText(e, '上锁失败', [password]);
      this.set({
        relocking: false,
        relockingId: null,
        jobProgress: null,
        ...(text.includes('请输入一次密码') ? { relockPromptId: row.id } : {}),
      });
      // With the password prompt open for this row, the reason goes there.
      this.showMessage(text, true, this.s.relockPromptId === row.id ? formKey('prompt', row.id) : null);
      return false;
    }
  }

  async unlock(row: VaultProfile, password: string): Promise<boolean> {
    const at = formKey('unlock', row.id);
    if (!password) {
      this.showMessage('请输入密码', true, at);
      return false;
    }
    return this.short<{ path?: string; warning?: string }>('vault_unlock', { shellPath: row.shellPath, password }, '密码解锁失败，请检查密码是否正确', [password], (a) =>
      a?.warning || `已解锁：${a?.path ?? row.originalPath}。现在可以打开文件夹编辑内容。`, true, at);
  }

  async changePassword(row: VaultProfile, oldPassword: string, newPassword: string, again: string): Promise<boolean> {
    const at = formKey('change', row.id);
    if (!oldPassword || newPassword.length < 8 || newPassword !== again) {
      this.showMessage('请填好旧密码和两次新密码（8–15 位）', true, at);
      return false;
    }
    return this.short<{ message?: string }>('vault_change_password', { shellPath: row.shellPath, oldPassword, newPassword, newConfirm: again }, '改密码失败', [oldPassword, newPassword, again], (a) =>
      a?.message || '密码已更新', true, at);
  }

  async recoveryUnlock(row: VaultProfile, input: string): Promise<boolean> {
    const code = input.trim();
    const at = formKey('recovery', row.id);
    if (!code) {
      this.showMessage('请输入恢复码', true, at);
      return false;
    }
    return this.short<{ path?: string; warning?: string }>('vault_unlock_by_recovery', { shellPath: row.shellPath, recoveryCode: code }, '恢复码解锁失败', [code], (a) =>
      a?.warning || `已用恢复码解锁：${a?.path ?? row.originalPath}。再次加密这个文件夹时可以设置一个新密码。`, true, at);
  }

  async adopt(row: VaultProfile, oldPassword: string): Promise<boolean> {
    const at = formKey('adopt', row.id);
    if (!oldPassword) {
      this.showMessage('请输入该文件夹当前的独立密码', true, at);
      return false;
    }
    return this.short<{ message?: string }>('vault_unified_adopt', { shellPath: row.shellPath, oldPassword }, '迁移失败', [oldPassword], (a) =>
      a?.message || '已迁移到统一密码', true, at);
  }

  async remove(row: VaultProfile, confirm: (text: string) => boolean): Promise<boolean> {
    const ask = `从列表移除「${row.name}」？\n\n只移除这条记录，不会删除加密数据、带锁入口或明文文件夹；以后可以在「找回已有加密文件夹」里重新登记。`;
    if (!confirm(ask)) return false;
    this.set({ okMessage: '', errorMessage: '' });
    return this.short<{ removed?: number }>('vault_profile_remove', { id: row.id }, '移除记录失败', [], (a) =>
      `已移除 ${a?.removed ?? 1} 条记录，磁盘上的数据没有删除`);
  }

  async unifiedSetup(password: string, again: string): Promise<boolean> {
    const n = utf8ByteLength(password);
    const at = UNIFIED_SETUP_FORM;
    if (n < 8) return this.showMessage('统一密码至少 8 位，最多 15 位', true, at), false;
    if (n > 15) return this.showMessage('统一密码最多 15 位', true, at), false;
    if (password !== again) return this.showMessage('两次输入的统一密码不一致', true, at), false;
    return this.short<{ message?: string }>('vault_unified_setup', { password, confirm: again }, '设置统一密码失败', [password, again], (a) =>
      a?.message || '统一密码已设置', true, at);
  }

  async unifiedUnlock(password: string): Promise<boolean> {
    const at = UNIFIED_UNLOCK_FORM;
    if (!password) return this.showMessage('请输入统一密码', true, at), false;
    return this.short<{ remembered?: boolean }>('vault_unified_unlock', { password }, '统一密码解锁失败', [password], (a) =>
      a?.remembered === true ? '统一密码已解锁并记住本机，以后开机、右键加密都无需再输密码' : '统一密码已解锁，本次运行内新加密与上锁都无需再输密码', true, at);
  }

  async relockAll(): Promise<void> {
    this.set({ relockAllRunning: true, jobProgress: { phase: '正在准备批量上锁', pct: 0 }, okMessage: '', errorMessage: '' });
    try {
      const r = await this.deps.invoke<{ locked?: number; failed?: string[]; total?: number }>('vault_relock_all');
      const locked = r?.locked ?? 0;
      const failed = Array.isArray(r?.failed) ? r!.failed! : [];
      if (failed.length) this.showMessage(`已上锁 ${locked} 个，失败 ${failed.length} 个：${failed.join('；')}`, true);
      else if (locked > 0) this.showMessage(`全部上锁完成：${locked} 个文件夹`, false);
      else this.showMessage((r?.total ?? 0) === 0 ? '没有需要上锁的统一密码文件夹' : '未上锁任何文件夹', false);
      this.set({ relockAllRunning: false, jobProgress: null });
      await this.reload();
    } catch (e) {
      this.set({ relockAllRunning: false, jobProgress: null });
      this.fail(e, '批量上锁失败');
    }
  }

  async setRemember(on: boolean): Promise<void> {
    this.clearStatus();
    this.set({ rememberBusy: true });
    try {
      const a = await this.deps.invoke<{ message?: string }>(on ? 'vault_remember_enable' : 'vault_remember_disable');
      this.showMessage(a?.message || (on ? '已记住本机密码' : '已清除本机密码'), false);
      await this.reload();
    } catch (e) {
      this.fail(e, on ? '记住本机密码失败' : '清除本机密码失败');
    } finally {
      this.set({ rememberBusy: false });
    }
  }

  setOpenWithoutPassword(on: boolean): Promise<boolean> {
    return this.short('vault_settings_set', { openWithoutPassword: on }, '设置打开免密失败', [], () =>
      on ? '已开启打开免密：双击统一密码文件夹不再弹密码框' : '已关闭打开免密：双击文件夹仍需输密码');
  }
}
