// Published notices: fetching, the per-account seen marks and opening a notice's link.
import { openWithSystem } from '../bridge';
import { api } from '../service/client';

export interface Notice {
  id: number | string;
  title: string;
  content: string;
  linkUrl?: string;
  linkLabel?: string;
}

export const SEEN_PREFIX = 'qov_app_notice_seen_';

/** A text field of a notice: the text, '' when absent, null when it holds anything else. */
const textField = (v: unknown): string | null => (typeof v === 'string' ? v : v === undefined || v === null ? '' : null);

/** One element of the service's list as a notice, or null when it is not one: no object, no
 * usable id, a title or content that is not text, or neither of them to show. One bad element
 * never costs the others. Link fields that are not text are dropped. */
export function noticeFrom(v: unknown): Notice | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const r = v as Record<string, unknown>;
  const id = r.id;
  const idOk = (typeof id === 'number' && Number.isFinite(id)) || (typeof id === 'string' && id.trim() !== '');
  const title = textField(r.title);
  const content = textField(r.content);
  if (!idOk || title === null || content === null || (!title.trim() && !content.trim())) return null;
  const notice: Notice = { id: id as Notice['id'], title, content };
  if (typeof r.linkUrl === 'string') notice.linkUrl = r.linkUrl;
  if (typeof r.linkLabel === 'string') notice.linkLabel = r.linkLabel;
  return notice;
}

export async function fetchNotices(): Promise<Notice[]> {
  try {
    const answer = await api.get<{ notices?: unknown }>('/api/notice');
    if (!Array.isArray(answer?.notices)) return [];
    return answer.notices.map(noticeFrom).filter((n): n is Notice => n !== null);
  } catch (e) {
    console.warn('[notice] 拉取公告失败:', e);
    return [];
  }
}

export function isNoticeSeen(id: Notice['id']): boolean {
  try {
    return localStorage.getItem(SEEN_PREFIX + id) === '1';
  } catch {
    return false;
  }
}

export function markNoticeSeen(id: Notice['id']): void {
  try {
    localStorage.setItem(SEEN_PREFIX + id, '1');
  } catch {
    // shown again next time
  }
}

/** The first notice not yet seen by this account, in the service's order. */
export function firstUnseen(notices: Notice[]): Notice | null {
  return notices.find((n) => !isNoticeSeen(n.id)) ?? null;
}

export const isHttpsLink = (url: string | undefined): url is string => !!url && /^https:\/\//i.test(url);

export async function openExternalLink(url: string): Promise<void> {
  if (!isHttpsLink(url)) return;
  try {
    await openWithSystem(url);
  } catch {
    try {
      window.open(url, '_blank', 'noopener,noreferrer');
    } catch {
      // nothing more to try
    }
  }
}
