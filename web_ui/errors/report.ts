// Error reports to the web service's log, with a budget per page load and a ten-minute silence
// for repeats; uncaught errors also go to the main program's crash log; crash logs collected by
// the main program are forwarded once per start of the main window.
import { hasShellBridge, invoke } from '../bridge';
import { getAppVersion, getServerOrigin } from '../frame/services';

export type ReportKind = 'error' | 'rejection' | 'boundary' | 'frontend' | 'panic' | 'shutdown' | 'log';

export const REPORT_BUDGET = 20;
export const REPEAT_SILENCE_MS = 600_000;
const MESSAGE_LIMIT = 2000;
const STACK_LIMIT = 8000;
const FINGERPRINT_STACK_CHARS = 200;
const CRASH_MESSAGE_LIMIT = 500;
const EMPTY_CRASH_TEXT = '原生核心发生崩溃（日志为空）';

/** What became of one report: sent and taken by the service, dropped here, or not taken. */
export type ReportOutcome = 'sent' | 'dropped' | 'failed';

let sentCount = 0;
let lastSent = new Map<string, number>();
let handlersInstalled = false;

/** Decimal text of a 32-bit djb2 hash over the UTF-16 code units. */
export function errorFingerprint(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  return String(h);
}

/** Sends one report unless the budget is spent or the same report went out in the last ten
 * minutes. Never throws. */
export async function reportFrontendError(
  kind: ReportKind,
  message: string,
  stack = '',
  extra?: Record<string, unknown>,
): Promise<ReportOutcome> {
  try {
    if (!message || sentCount >= REPORT_BUDGET) return 'dropped';
    const f = errorFingerprint(`${kind}|${message}|${stack.slice(0, FINGERPRINT_STACK_CHARS)}`);
    const now = Date.now();
    const last = lastSent.get(f);
    if (last !== undefined && now - last < REPEAT_SILENCE_MS) return 'dropped';
    lastSent.set(f, now);
    sentCount++;
    const body = JSON.stringify({
      kind,
      message: message.slice(0, MESSAGE_LIMIT),
      stack: stack.slice(0, STACK_LIMIT),
      appVersion: await getAppVersion(),
      platform: typeof navigator !== 'undefined' ? navigator.userAgent ?? '' : '',
      extra: extra ?? {},
    });
    const res = await fetch(`${getServerOrigin()}/api/log`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body,
      keepalive: true,
    });
    return res.ok ? 'sent' : 'failed';
  } catch {
    return 'failed';
  }
}

/** Reports one uncaught error and records it in the main program's crash log. */
export function recordFrontendError(message: string, source: string, lineno: string, colno: string, stack: string): void {
  void reportFrontendError(
    source === 'unhandledrejection' ? 'rejection' : 'error',
    message,
    stack || `${source}:${lineno}:${colno}`,
  );
  if (!hasShellBridge) return;
  invoke('log_frontend_error', { message, source, lineno, colno, stack }).catch(() => {
    console.error('[Crash Logger]', message, source, lineno, colno, stack);
  });
}

function reasonMessage(reason: unknown): string {
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string')
    return (reason as { message: string }).message;
  return String(reason);
}

function reasonStack(reason: unknown): string {
  const s = reason && typeof reason === 'object' ? (reason as { stack?: unknown }).stack : undefined;
  return typeof s === 'string' ? s : '';
}

export function installErrorHandlers(): void {
  if (handlersInstalled) return;
  handlersInstalled = true;
  window.addEventListener('error', (e: ErrorEvent) => {
    recordFrontendError(
      e.message || 'Unknown error',
      e.filename ?? '',
      String(e.lineno ?? 0),
      String(e.colno ?? 0),
      reasonStack(e.error),
    );
  });
  window.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    recordFrontendError(reasonMessage(e.reason), 'unhandledrejection', '0', '0', reasonStack(e.reason));
  });
}

/** Kind and message line of one crash-log text. */
export function classifyCrashLog(text: string): { kind: ReportKind; message: string } {
  const lines = text.length ? text.split(/\r?\n/) : [];
  const messageLine = lines.find((l) => l.includes('消息:')) ?? lines[0] ?? EMPTY_CRASH_TEXT;
  const typeLine = lines.find((l) => l.includes('类型:')) ?? '';
  let kind: ReportKind = 'log';
  if (typeLine.includes('Frontend')) kind = 'frontend';
  else if (messageLine.includes('cannot move state from Destroyed')) kind = 'shutdown';
  else if (typeLine.includes('Panic')) kind = 'panic';
  return { kind, message: messageLine.trim().slice(0, CRASH_MESSAGE_LIMIT) || EMPTY_CRASH_TEXT };
}

/** Forwards the crash logs the main program collected. Taking them deletes their files, so
 * every text the service did not take is handed back to the main program for the next start. */
export async function forwardCrashLogs(): Promise<void> {
  if (!hasShellBridge) return;
  let texts: string[];
  try {
    texts = await invoke<string[]>('drain_crash_logs');
  } catch {
    return;
  }
  if (!Array.isArray(texts)) return;
  const unsent: string[] = [];
  for (let i = 0; i < texts.length; i++) {
    const text = String(texts[i]);
    const { kind, message } = classifyCrashLog(text);
    const outcome = await reportFrontendError(kind, message, text, { source: 'crash_log' });
    if (outcome === 'failed' || (outcome === 'dropped' && sentCount >= REPORT_BUDGET)) {
      // The service is not taking reports (or this load's budget is spent): keep the rest too.
      unsent.push(text, ...texts.slice(i + 1).map(String));
      break;
    }
  }
  if (unsent.length) {
    await invoke('requeue_crash_logs', { texts: unsent }).catch((e) => {
      console.error('[Crash Logger] could not keep unsent crash logs', e);
    });
  }
}

/** Test hook: a fresh page load's budget and fingerprints. */
export function resetReportState(): void {
  sentCount = 0;
  lastSent = new Map();
  handlersInstalled = false;
}
