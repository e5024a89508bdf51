// Small rules shared by the vault views: names from paths, failure texts, the lock form's checks.

/** The last non-empty component of a Windows or host path, or `fallback`. */
export function lastComponent(path: string, fallback: string): string {
  const parts = (path || '').split(/[\\/]/).filter((p) => p.length > 0);
  return parts.length ? parts[parts.length - 1] : fallback;
}

/** The name an "open" request shows before the program answers: the lock file without ".zqlock". */
export function requestName(kind: 'open' | 'encrypt', path: string): string {
  const name = lastComponent(path, '加密文件夹');
  if (kind !== 'open') return name;
  const stripped = name.replace(/\.zqlock$/i, '');
  return stripped || '加密文件夹';
}

const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim().length > 0;

/** The rejection when it is a text, else its message, else the view's own fallback. Any secret
 * the user typed is cut out, so a password never comes back on screen through an error. */
export function vaultFailureText(reason: unknown, fallback: string, secrets: readonly string[] = []): string {
  let text = fallback;
  if (nonBlank(reason)) text = reason;
  else if (reason && typeof reason === 'object' && nonBlank((reason as { message?: unknown }).message))
    text = (reason as { message: string }).message;
  for (const s of secrets) if (s) text = text.split(s).join('***');
  return text;
}

export const BUSY_MARK = '已有加密或解锁任务正在进行';
export const BUSY_RETRY_SUFFIX = '（已自动重试仍被占用，请结束后台的 brindlecove.exe 进程后重试）';
/** Waits before retry n (1-based) of an encryption the program refused as busy. */
export const busyRetryDelay = (attempt: number) => 900 * (attempt + 1);
export const MAX_BUSY_RETRIES = 2;

export const MIN_PASSWORD = 8;

/** The root's own check before an encryption with a typed password. */
export function encryptInputError(password: string, confirm: string, useUnified: boolean): string {
  if (useUnified) return '';
  if (password.length < MIN_PASSWORD) return '密码至少 8 位';
  if (password !== confirm) return '两次输入的密码不一致';
  return '';
}

export interface LockFormState {
  mismatch: boolean;
  match: boolean;
  canStart: boolean;
  /** The red line under the fields ('' for none). */
  problem: string;
  /** The hint to type the password again ('' for none). */
  confirmHint: string;
}

export function lockFormState(password: string, confirm: string, useUnified: boolean, busy: boolean): LockFormState {
  const mismatch = confirm.length > 0 && confirm !== password;
  const match = confirm.length > 0 && confirm === password;
  const canStart = !busy && (useUnified || (password.length >= MIN_PASSWORD && match));
  let problem = '';
  if (mismatch) problem = '两次密码不一致';
  else if (password.length >= 1 && password.length < MIN_PASSWORD) problem = '密码至少 8 位';
  const confirmHint = password.length >= MIN_PASSWORD && confirm.length === 0 ? '请再输入一次密码以确认，避免输错后解不开' : '';
  return { mismatch, match, canStart, problem, confirmHint };
}
