// What the frame needs of the web-service client and the session store, in one place.
// Stand-ins until the service and account modules are in; then this file only re-exports.
import { getVersion } from '../bridge';

export type Role = 'free' | 'admin';

export interface UserRecord {
  id: string;
  username: string;
  email: string;
  role: Role;
  avatar?: string;
  createdArtworks?: string[];
}

const BUILT_IN_ORIGIN = 'https://brindlecove.example';
const SESSION_KEY = 'marrowlight-session';

export function getServerOrigin(): string {
  return BUILT_IN_ORIGIN;
}

export async function getFileUrl(ref: string): Promise<string> {
  if (!ref) return '';
  if (ref.startsWith('data:') || ref.startsWith('http')) return ref;
  return `${getServerOrigin()}/api/files/${ref}`;
}

export function thumbUrl(ref?: string): string {
  if (!ref) return '';
  if (ref.startsWith('data:') || ref.startsWith('http')) return ref;
  return `${getServerOrigin()}/api/files/${ref}`;
}

export function loadSession(): UserRecord | null {
  try {
    const raw = localStorage.getItem(SESSION_KEY);
    if (!raw) return null;
    const u = JSON.parse(raw);
    if (u && typeof u.id === 'string' && u.id && typeof u.username === 'string' && u.username &&
        typeof u.email === 'string' && (u.role === 'free' || u.role === 'admin'))
      return u as UserRecord;
  } catch {
    // not JSON
  }
  return null;
}

export function saveSession(user: UserRecord): void {
  try {
    localStorage.setItem(SESSION_KEY, JSON.stringify(user));
  } catch (e) {
    console.error('无法保存会话:', e);
  }
}

export async function refreshUser(): Promise<UserRecord | null> {
  return loadSession();
}

export async function signOut(): Promise<void> {
  try {
    localStorage.removeItem('marrowlight-token');
    localStorage.removeItem(SESSION_KEY);
  } catch {
    // nothing stored
  }
}

export function switchAccountScope(_userId?: string | null): void {}

export async function reportDevice(): Promise<void> {}

export interface OsSupport {
  supported: boolean;
  level: 'block' | 'warn';
  osName: string;
  osVersion: string;
  message: string;
}

export async function checkOsSupport(): Promise<OsSupport> {
  return { supported: true, level: 'warn', osName: 'Windows', osVersion: '', message: '' };
}

let appVersion: Promise<string> | null = null;
export function getAppVersion(): Promise<string> {
  appVersion ??= getVersion().catch(() => '1.1.80');
  return appVersion;
}

export function isAdmin(user: UserRecord | null | undefined): boolean {
  return user?.role === 'admin';
}

export function roleLabel(role: string): string {
  return role === 'admin' ? '管理员' : '免费用户';
}

export function roleColor(role: string): string {
  return role === 'admin' ? '#6366f1' : '#64748b';
}
