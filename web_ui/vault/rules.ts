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

// Marks around a value the program quotes, opening mark to closing mark.
const QUOTE_PAIRS: Record<string, string> = { '"': '"', "'": "'", '`': '`', '“': '”', '‘': '’', '「': '」', '『': '』' };
// A value after a label ("密码: x") ends at the end of the text, a space or a punctuation mark.
const LABEL_BEFORE = /[:：=]\s*$/;
const VALUE_AFTER = /^(?:$|[\s,，.。;；、()（）[\]【】])/u;

/** Whether text[start, end) stands as a value the message quotes: between a pair of quote marks,
 * after a label's colon, or as the whole message. */
function quotesValue(text: string, start: number, end: number): boolean {
  const before = text.slice(0, start);
  const after = text.slice(end);
  const open = before.slice(-1);
  if (open in QUOTE_PAIRS && after.startsWith(QUOTE_PAIRS[open]!)) return true;
  if (before.trim() === '' && after.trim() === '') return true;
  return LABEL_BEFORE.test(before) && VALUE_AFTER.test(after);
}

/** `text` with each place that quotes one of the typed secrets replaced by "***". Only quoted
 * places: a password such as "错误" leaves the program's "密码错误" as it stands. */
export function maskQuotedSecrets(text: string, secrets: readonly string[]): string {
  for (const secret of [...new Set(secrets)].filter((s) => s.length > 0).sort((a, b) => b.length - a.length)) {
    let out = '';
    let from = 0;
    for (let at = text.indexOf(secret); at >= 0; at = text.indexOf(secret, from)) {
      if (quotesValue(text, at, at + secret.length)) {
        out += text.slice(from, at) + '***';
        from = at + secret.length;
      } else {
        out += text.slice(from, at + 1);
        from = at + 1;
      }
    }
    text = out + text.slice(from);
  }
  return text;
}

/** The rejection when it is a text, else its message, else the view's own fallback. A typed
 * secret the program quotes is masked, so a password never comes back on screen through an
 * error. */
export function vaultFailureText(reason: unknown, fallback: string, secrets: readonly string[] = []): string {
  let text = fallback;
  if (nonBlank(reason)) text = reason;
  else if (reason && typeof reason === 'object' && nonBlank((reason as { message?: unknown }).message))
    text = (reason as { message: string }).message;
  return maskQuotedSecrets(text, secrets);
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

/** Bytes of `text` in UTF-8. */
export function utf8ByteLength(text: string): number {
  let n = 0;
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return n;
}

/** The longest start of `text` of whole characters within `max` UTF-8 bytes. */
export function clampUtf8Bytes(text: string, max = 15): string {
  let out = '';
  let n = 0;
  for (const ch of text) {
    const len = utf8ByteLength(ch);
    if (n + len > max) break;
    out += ch;
    n += len;
  }
  return out;
}

/** The panel's failure text: the rejection when it is a text (even empty), else its message. */
export function panelFailureText(reason: unknown, fallback: string, secrets: readonly string[] = []): string {
  let text = fallback;
  if (typeof reason === 'string') text = reason;
  else if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string')
    text = (reason as { message: string }).message;
  return maskQuotedSecrets(text, secrets);
}

/** Free space as the drive line shows it: whole GB from 1 GiB on, else whole MB. */
export function formatFreeSpace(bytes: number): string {
  if (bytes >= 1024 ** 3) return `${Math.round(bytes / 1024 ** 3)} GB`;
  return `${Math.round(bytes / 1024 ** 2)} MB`;
}

const two = (n: number) => String(n).padStart(2, '0');
/** Local "YYYY-MM-DD HH:MM" of Unix seconds; "—" for none. */
export function formatLockTime(secs: number | null | undefined): string {
  if (!secs) return '—';
  const d = new Date(secs * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export interface StorageDrive {
  drive: string;
  label: string;
  isSystem: boolean;
  totalBytes: number;
  freeBytes: number;
  volumeSerial: string;
  root: string;
  recommended: boolean;
  usable: boolean;
  warning: string | null;
}

/** One option of the storage chooser's drive list. */
export function driveOptionText(d: StorageDrive): string {
  const gb = (b: number) => (b / 1024 ** 3).toFixed(1);
  let t = d.drive + ' ';
  if (d.label) t += `(${d.label})`;
  t += ` · 可用 ${gb(d.freeBytes)} / 共 ${gb(d.totalBytes)} GB`;
  if (d.recommended) t += ' · 推荐';
  if (d.isSystem) t += ' · 系统盘';
  return t;
}

/** The percent of a re-lock report. */
export function jobPercent(done: number, total: number): number {
  return total > 0 ? Math.min(100, Math.round((done * 100) / total)) : 0;
}
