// The administration console's rules: statistics charts, dates, notice times and states, the
// user-list query and the local checks before a call.

const pad2 = (n: number) => String(n).padStart(2, '0');
const ymd = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
const zhShortDate = (d: Date) => `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`;

export const USER_PAGE = '1';
export const USER_LIMIT = '20';

/** The user-list query: always the first page of 20, with the search text (empty included). */
export function userListQuery(search: string): [string, string, string] {
  return [USER_PAGE, USER_LIMIT, search];
}

export interface TrendColumn {
  day: string;
  label: string;
  count: number;
  height: number;
}

/** The last seven local days, oldest first, with their registrations and bar heights. */
export function trendColumns(trend: Array<{ d: string; c: number | string }> | undefined, now = new Date()): TrendColumn[] {
  const counts = new Map<string, number>();
  for (const e of Array.isArray(trend) ? trend : []) {
    const n = Number(e?.c);
    counts.set(String(e?.d), Number.isFinite(n) ? n : 0);
  }
  const days: string[] = [];
  for (let i = 0; i < 7; i++) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - (6 - i));
    days.push(ymd(d));
  }
  const scale = Math.max(1, ...days.map((d) => counts.get(d) ?? 0));
  return days.map((day) => {
    const count = counts.get(day) ?? 0;
    const height = count > 0 ? Math.max(3, Math.round((count / scale) * 80)) : 0;
    return { day, label: day.slice(5), count, height };
  });
}

/** Dates of the silent list: milliseconds, ISO texts, or UTC "YYYY-MM-DD HH:MM:SS". */
export function silentDate(value: unknown): string {
  let d: Date;
  if (typeof value === 'number') d = new Date(value);
  else {
    const text = String(value ?? '');
    d = new Date(text.includes('T') ? text : `${text.replace(' ', 'T')}Z`);
  }
  return Number.isNaN(d.getTime()) ? String(value ?? '') : zhShortDate(d);
}

/** A date as the web view reads it, shown as the local zh-CN short date ("" for no date). */
export function localShortDate(value: unknown): string {
  if (value === undefined || value === null || value === '') return '';
  const d = new Date(value as string | number);
  return Number.isNaN(d.getTime()) ? '' : zhShortDate(d);
}

/** The form's local "YYYY-MM-DDTHH:MM" as the service's UTC "YYYY-MM-DD HH:MM:SS". */
export function noticeTimeToService(local: string): string {
  if (!local) return '';
  const d = new Date(local);
  if (Number.isNaN(d.getTime())) return '';
  return d.toISOString().slice(0, 19).replace('T', ' ');
}

function utcDate(value: string | null | undefined): Date | null {
  if (!value) return null;
  const text = String(value);
  // The service writes "YYYY-MM-DD HH:MM:SS" in UTC; a full ISO text is taken as it reads.
  const d = new Date(text.includes('T') ? text : `${text.replace(' ', 'T')}Z`);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** The service's UTC time shown as local "YYYY-MM-DD HH:MM" ("" for nothing or no date). */
export function noticeTimeToScreen(value: string | null | undefined): string {
  const d = utcDate(value);
  return d ? `${ymd(d)} ${pad2(d.getHours())}:${pad2(d.getMinutes())}` : '';
}

export interface AdminNotice {
  id: number | string;
  title: string;
  content: string;
  linkUrl?: string;
  linkLabel?: string;
  endsAt?: string | null;
  enabled: boolean;
  createdAt?: string;
}

export function noticeState(n: Pick<AdminNotice, 'enabled' | 'endsAt'>, now = new Date()): { label: string; color: string; key: string } {
  if (!n.enabled) return { label: '已下线', color: 'var(--text-muted)', key: 'off' };
  const ends = utcDate(n.endsAt);
  if (ends && ends.getTime() <= now.getTime()) return { label: '已过期', color: '#f59e0b', key: 'expired' };
  return { label: '生效中', color: '#22c55e', key: 'on' };
}

export interface MailRecord {
  id: number | string;
  subject: string;
  createdAt: string;
  audience: string;
  sent: number;
  failed: number;
  total: number;
}

export const isMailFinished = (r: Pick<MailRecord, 'sent' | 'failed' | 'total'>) =>
  (Number(r.sent) || 0) + (Number(r.failed) || 0) >= (Number(r.total) || 0);

/** A local date and time in the zh-CN format ("2026/1/5 08:03:09"). */
export function zhDateTime(value: unknown): string {
  const d = new Date(value as string | number);
  if (Number.isNaN(d.getTime())) return String(value ?? '');
  return `${zhShortDate(d)} ${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

/** The local checks before a password change; "" when the call may go. */
export function passwordChangeError(oldPw: string, newPw: string, confirm: string): string {
  if (!oldPw || !newPw || !confirm) return '请填写完整信息';
  if (newPw !== confirm) return '两次输入的新密码不一致';
  if (newPw.length < 6 || newPw.length > 20) return '密码长度需6-20位';
  return '';
}

export function errorMessage(e: unknown, fallback: string): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === 'string' && e) return e;
  return fallback;
}
