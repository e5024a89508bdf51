// The settings window's logic: feedback to the web service, the diagnostic text, copying.
import { getServerOrigin, getToken } from '../service/client';

/** Product settings: the customer-service contacts shown under "联系我们". */
export const SUPPORT_EMAIL = 'support@brindlecove.example';
export const SUPPORT_QQ = '3758102946';
export const BUILT_IN_VERSION = '1.1.80';
export const LOG_FOLDER_TEXT = '%LOCALAPPDATA%\\com.brindlecove.app\\logs';

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "2026/1/5 8:03:09": year/month/day without leading zeros, then the time. */
export function zhDateTime(d: Date): string {
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()} ${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

/** A local date "2026/1/5", or "-" for nothing or no date. */
export function zhDate(value: unknown): string {
  if (value === undefined || value === null || value === '') return '-';
  const d = new Date(value as string | number);
  if (Number.isNaN(d.getTime())) return '-';
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`;
}

export interface FeedbackInput {
  message: string;
  contact: string;
  appVersion: string;
  userAgent: string;
  username: string;
  role: string;
  now: Date;
}

export function feedbackBody(f: FeedbackInput) {
  return {
    message: f.message.trim(),
    contact: f.contact.trim(),
    appVersion: f.appVersion,
    platform: f.userAgent,
    diagnostics: { version: f.appVersion, system: f.userAgent, account: f.username, role: f.role, time: zhDateTime(f.now) },
  };
}

export function diagnosticText(d: { version: string; userAgent: string; username: string; roleLabel: string; now: Date }): string {
  return [
    '=== Brindlecove 诊断信息 ===',
    `版本：v${d.version}`,
    `系统：${d.userAgent}`,
    `账号：${d.username}（${d.roleLabel}）`,
    `时间：${zhDateTime(d.now)}`,
    `日志目录：${LOG_FOLDER_TEXT}`,
    '（把这段信息和问题截图一起发客服，处理更快）',
  ].join('\n');
}

export const EMPTY_FEEDBACK_TEXT = '请先描述遇到的问题';
export const NETWORK_FAILURE_TEXT = '网络异常，请稍后再试';

/** Sends the feedback straight to the network (no time limit, no breaker); answers the
 * feedback number, or throws with the text to show. */
export async function sendFeedback(body: ReturnType<typeof feedbackBody>, fetchImpl: typeof fetch = fetch): Promise<string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  const token = getToken();
  if (token) headers['Authorization'] = `Bearer ${token}`;
  let res: Response;
  try {
    res = await fetchImpl(`${getServerOrigin()}/api/feedback`, { method: 'POST', headers, body: JSON.stringify(body) });
  } catch (e) {
    throw new Error((e instanceof Error && e.message) || NETWORK_FAILURE_TEXT);
  }
  let answer: Record<string, unknown> = {};
  try {
    const parsed = await res.json();
    if (parsed && typeof parsed === 'object') answer = parsed as Record<string, unknown>;
  } catch {
    // an unreadable body counts as an empty object
  }
  if (!res.ok) throw new Error((typeof answer.error === 'string' && answer.error) || `提交失败（${res.status}）`);
  return (typeof answer.feedbackNo === 'string' && answer.feedbackNo) || '已提交';
}

/** Copies with the asynchronous clipboard, else the document's copy command. */
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // fall back below
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.className = 'settings-copy-area';
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  } catch {
    // nothing more to try; no message either way
  }
}
