// Who is signed in: sign-in, registration, password reset, sign-out, the refresh of the user
// record, and the "session-expired" event for a session the service refused.
import { api, ApiError, clearToken, getToken, setToken } from '../service/client';
import { getDeviceId } from './device';

export const SESSION_KEY = 'marrowlight-session';
export const SESSION_EXPIRED_EVENT = 'session-expired';
export const ACCOUNT_CHANGED_EVENT = 'qov-account-changed';

export type Role = 'free' | 'admin';

export interface UserRecord {
  id: string;
  username: string;
  email: string;
  role: Role;
  avatar?: string;
  createdArtworks?: Array<string | number>;
  [field: string]: unknown;
}

const ROLES: Record<Role, { label: string; color: string }> = {
  free: { label: '免费用户', color: '#64748b' },
  admin: { label: '管理员', color: '#6366f1' },
};

export function roleLabel(role: string): string {
  return ROLES[role as Role]?.label ?? '';
}

export function roleColor(role: string): string {
  return ROLES[role as Role]?.color ?? '#64748b';
}

export function isAdmin(user: UserRecord | null | undefined): boolean {
  return user?.role === 'admin';
}

// The role the service itself gave for an account in this run (sign-in, registration or a
// refresh it answered). A stored record alone never makes an administrator.
let confirmed: { id: string; role: string } | null = null;

function confirm(user: UserRecord | null | undefined): void {
  confirmed = user ? { id: String(user.id), role: String(user.role) } : null;
}

/** Role "admin", and the service confirmed that role for this account in this run. */
export function isConfirmedAdmin(user: UserRecord | null | undefined): boolean {
  return !!user && isAdmin(user) && confirmed?.id === String(user.id) && confirmed.role === 'admin';
}

/** Whether the service has answered for this account in this run (its role is then confirmed). */
export function isRoleConfirmed(user: UserRecord | null | undefined): boolean {
  return !!user && confirmed?.id === String(user.id) && confirmed.role === user.role;
}

export function resetConfirmationForTests(): void {
  confirmed = null;
}

function validUser(v: unknown): v is UserRecord {
  if (!v || typeof v !== 'object') return false;
  const u = v as Record<string, unknown>;
  return (
    typeof u.id === 'string' && u.id !== '' &&
    typeof u.username === 'string' && u.username !== '' &&
    typeof u.email === 'string' &&
    (u.role === 'free' || u.role === 'admin')
  );
}

export function loadSession(): UserRecord | null {
  try {
    const raw = localStorage.getItem(SESSION_KEY);
    if (!raw) return null;
    const v = JSON.parse(raw);
    return validUser(v) ? v : null;
  } catch {
    return null;
  }
}

export function saveSession(user: UserRecord): void {
  try {
    localStorage.setItem(SESSION_KEY, JSON.stringify(user));
  } catch (e) {
    console.error('无法保存会话:', e);
  }
}

function failureMessage(e: unknown): string {
  return e instanceof Error && e.message ? e.message : String(e ?? '');
}

export interface SignInResult {
  user: UserRecord | null;
  error: string;
}

async function takeSignIn(path: string, body: Record<string, unknown>): Promise<SignInResult> {
  try {
    const answer = await api.post<{ token: string; user: UserRecord }>(path, body);
    setToken(answer.token);
    saveSession(answer.user);
    confirm(answer.user);
    return { user: answer.user, error: '' };
  } catch (e) {
    return { user: null, error: failureMessage(e) };
  }
}

export async function signInWithPassword(username: string, password: string): Promise<SignInResult> {
  if (!password) return { user: null, error: '请输入密码' };
  return takeSignIn('/api/auth/login', { username, password, device_id: getDeviceId() });
}

export const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The password rule's error text, or an empty text. */
export function passwordProblem(password: string, lengthText = '密码长度需6-20位', mixText = '密码需包含字母和数字'): string {
  if (password.length < 6 || password.length > 20) return lengthText;
  if (!/[A-Za-z]/.test(password) || !/[0-9]/.test(password)) return mixText;
  return '';
}

export async function register(username: string, password: string, email: string): Promise<SignInResult> {
  if (username.trim().length < 2) return { user: null, error: '用户名至少 2 个字符' };
  const pw = passwordProblem(password);
  if (pw) return { user: null, error: pw };
  const mail = email.trim();
  if (!mail) return { user: null, error: '请填写邮箱' };
  if (!EMAIL_RE.test(mail)) return { user: null, error: '邮箱格式不正确' };
  return takeSignIn('/api/auth/register', { username, password, email: mail, device_id: getDeviceId() });
}

export async function signOut(): Promise<void> {
  let pending: Promise<unknown> = Promise.resolve();
  try {
    const device_id = getDeviceId();
    pending = api.post('/api/auth/logout', { device_id }).catch(() => {});
  } catch {
    // no device id: the service is not told
  }
  clearToken();
  confirm(null);
  try {
    localStorage.removeItem(SESSION_KEY);
  } catch {
    // nothing stored to remove
  }
  await pending;
}

function isRefusal(e: unknown): boolean {
  if (e instanceof ApiError && e.status === 401) return true;
  const msg = failureMessage(e);
  return msg.includes('登录已过期') || msg.includes('未登录');
}

/** The fresh user record; the stored one while the service cannot answer; nothing when the
 * session was refused (then "session-expired" fires). */
export async function refreshUser(): Promise<UserRecord | null> {
  if (!getToken()) return null;
  try {
    const { user } = await api.get<{ user: UserRecord }>('/api/me');
    saveSession(user);
    confirm(user);
    return user;
  } catch (e) {
    if (isRefusal(e)) {
      void signOut();
      window.dispatchEvent(new Event(SESSION_EXPIRED_EVENT));
      return null;
    }
    try {
      const raw = localStorage.getItem(SESSION_KEY);
      return raw ? (JSON.parse(raw) as UserRecord) : null;
    } catch {
      return null;
    }
  }
}

export interface ResetAnswer {
  success: boolean;
  message?: string;
}

/** Asks for a reset code by mail. The code itself reaches the user only by mail: a code that a
 * service puts into its answer is dropped here. */
export async function sendResetCode(email: string): Promise<ResetAnswer> {
  try {
    const answer = await api.post<ResetAnswer & { code?: unknown }>('/api/auth/send-reset-code', { email });
    return { success: !!answer?.success, message: typeof answer?.message === 'string' ? answer.message : '' };
  } catch (e) {
    return { success: false, message: failureMessage(e) };
  }
}

export async function resetPassword(email: string, code: string, newPassword: string): Promise<ResetAnswer> {
  try {
    return await api.post<ResetAnswer>('/api/auth/reset-password', { email, code, newPassword });
  } catch (e) {
    return { success: false, message: failureMessage(e) };
  }
}
