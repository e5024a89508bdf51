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

export async function fetchNotices(): Promise<Notice[]> {
  try {
    const answer = await api.get<{ notices?: unknown }>('/api/notice');
    return Array.isArray(answer?.notices) ? (answer.notices as Notice[]) : [];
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
