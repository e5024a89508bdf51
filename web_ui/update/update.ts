// Update check and installation through the shell's updater, with the manifest read directly as
// a fallback for versions whose built-in key no longer matches the packages.
import { checkForUpdate as shellCheck, getVersion, hasShellBridge, relaunch } from '../bridge';
import type { DownloadEvent } from '../bridge/updater';
import { getServerOrigin } from '../service/client';

export interface ManualUpgradeInfo {
  version: string;
  url: string;
  notes?: string;
}

export interface UpdateCheckResult {
  available: boolean;
  version?: string;
  notes?: string;
  date?: string;
  error?: string;
  manualUpgrade?: ManualUpgradeInfo;
}

export const UNKNOWN_ERROR = '未知错误';
const MANIFEST_TIMEOUT_MS = 5000;

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string')
    return (e as { message: string }).message;
  return typeof e === 'string' ? e : e == null ? '' : String(e);
}

/** True when version text a is newer than b (the first three numbers decide). */
export function isNewerVersion(a: string, b: string): boolean {
  const parts = (v: string) =>
    String(v ?? '')
      .split(/[.-]/)
      .map((p) => {
        const n = Number(p);
        return Number.isFinite(n) && p.trim() !== '' ? n : 0;
      });
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < 3; i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

/** The maker's download page. */
export function downloadPageUrl(origin = getServerOrigin()): string {
  return `${origin}/download.html`;
}

/** The installer address a manifest names, accepted only over HTTPS from the service's own
 * origin; anything else gives the download page. */
export function manualUpgradeUrl(raw: unknown, origin = getServerOrigin()): string {
  if (typeof raw !== 'string' || !/^https:\/\//i.test(raw)) return downloadPageUrl(origin);
  try {
    const u = new URL(raw);
    const o = new URL(origin);
    if (u.protocol === 'https:' && u.origin === o.origin && !u.username && !u.password) return u.href;
  } catch {
    // not an address
  }
  return downloadPageUrl(origin);
}

/** The web site's name shown in the check-failure hint: the configured origin's host. */
export function siteName(origin = getServerOrigin()): string {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
}

export async function fetchUpdateManifest(): Promise<ManualUpgradeInfo | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), MANIFEST_TIMEOUT_MS);
  try {
    const origin = getServerOrigin();
    const res = await fetch(`${origin}/updates/latest.json`, {
      cache: 'no-store',
      headers: { Accept: 'application/json' },
      signal: controller.signal,
    });
    if (!res.ok) return null;
    const m = (await res.json()) as Record<string, any>;
    if (!m || typeof m.version !== 'string') return null;
    const info: ManualUpgradeInfo = { version: m.version, url: manualUpgradeUrl(m.platforms?.['windows-x86_64']?.url, origin) };
    if (typeof m.notes === 'string') info.notes = m.notes;
    return info;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export async function checkForUpdate(): Promise<UpdateCheckResult> {
  if (!hasShellBridge) return { available: false };
  try {
    const [update, running] = await Promise.all([shellCheck(), getVersion()]);
    if (update) return { available: true, version: update.version, notes: update.body, date: update.date };
    return { available: false, version: running };
  } catch (e) {
    const message = messageOf(e);
    console.warn('[updater] 检查更新失败:', e);
    try {
      const running = await getVersion();
      const manifest = await fetchUpdateManifest();
      if (manifest && isNewerVersion(manifest.version, running))
        return { available: false, error: message || UNKNOWN_ERROR, manualUpgrade: manifest };
    } catch {
      // the fallback is best effort
    }
    return { available: false, error: message || UNKNOWN_ERROR };
  }
}

/** Folds the download events into whole percentages. */
export function progressReporter(onProgress: (percent: number) => void): (e: DownloadEvent) => void {
  let total = 0;
  let received = 0;
  return (e) => {
    if (e.event === 'Started') total = e.data?.contentLength ?? 0;
    else if (e.event === 'Progress') {
      received += e.data?.chunkLength ?? 0;
      if (total > 0) onProgress(Math.round((received / total) * 100));
    } else if (e.event === 'Finished') onProgress(100);
  };
}

export async function relaunchAfterUpdate(): Promise<boolean> {
  try {
    await relaunch();
    return true;
  } catch (e) {
    console.warn('[updater] 自动重启失败:', e);
    return false;
  }
}

/** Nothing on success, else the failure text. */
export async function installUpdate(onProgress: (percent: number) => void): Promise<string | undefined> {
  if (!hasShellBridge) return '当前环境不支持自动更新';
  try {
    const update = await shellCheck();
    if (!update) return '未检测到可用更新';
    await update.downloadAndInstall(progressReporter(onProgress));
  } catch (e) {
    console.error('更新失败:', e);
    return messageOf(e) || UNKNOWN_ERROR;
  }
  if (!(await relaunchAfterUpdate())) return '更新已下载，但自动重启失败，请手动重新启动软件';
  return undefined;
}

export const SKIPPED_VERSION_KEY = 'qov_skipped_version';
