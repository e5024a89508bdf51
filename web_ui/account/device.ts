// The machine's device identifier, the device report, the supported Windows versions and the
// application version.
import { hasShellBridge } from '../bridge/core';
import { getVersion } from '../bridge';
import { api } from '../service/client';

export const DEVICE_ID_KEY = 'brindlecove-device-id';
export const FALLBACK_VERSION = '1.1.80';

/** The hash of the device text: h = h * 31 + c per UTF-16 unit, as a signed 32-bit integer. */
export function deviceHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

export function getDeviceId(): string {
  const stored = localStorage.getItem(DEVICE_ID_KEY);
  if (stored) return stored;
  const parts = [
    navigator.userAgent,
    navigator.language,
    `${screen.width}x${screen.height}`,
    navigator.platform,
    String(new Date().getTimezoneOffset()),
  ].join('|');
  const id = `dev_${Math.abs(deviceHash(parts)).toString(36)}_${Math.random().toString(36).slice(2, 10)}`;
  localStorage.setItem(DEVICE_ID_KEY, id);
  return id;
}

export interface DeviceInfo {
  device_id: string;
  os_name: string;
  os_version: string;
  os_arch: string;
  app_version: string;
  screen_resolution: string;
  cpu_info: string;
  memory_total: string;
  locale: string;
}

/** The system and its version as the user-agent text names them. */
export function osFromUserAgent(ua: string): { name: string; version: string } {
  if (ua.includes('Windows NT 10.0')) return { name: 'Windows', version: '10/11' };
  const win: Array<[string, string]> = [['Windows NT 6.3', '8.1'], ['Windows NT 6.2', '8'], ['Windows NT 6.1', '7'], ['Windows NT 5.1', 'XP']];
  for (const [needle, version] of win) if (ua.includes(needle)) return { name: 'Windows', version };
  if (ua.includes('Mac OS X')) {
    const m = /Mac OS X (\d+[._]\d+(?:[._]\d+)?)/.exec(ua);
    return { name: 'macOS', version: m ? m[1].replace(/_/g, '.') : '' };
  }
  if (ua.includes('Linux')) return { name: 'Linux', version: '' };
  return { name: 'Unknown', version: '' };
}

export function archFromPlatform(platform: string): string {
  if (platform === 'Win32') return 'x86';
  if (platform === 'Win64' || platform === 'x86_64') return 'x64';
  return platform;
}

export async function collectDeviceInfo(): Promise<DeviceInfo> {
  const ua = navigator.userAgent;
  const os = osFromUserAgent(ua);
  if (ua.includes('Windows NT 10.0')) {
    try {
      const hints = await (navigator as any).userAgentData?.getHighEntropyValues?.(['platformVersion']);
      if (hints?.platformVersion) os.version = String(hints.platformVersion);
    } catch {
      // no hint: "10/11" stays
    }
  }
  let appVersion = '';
  if (hasShellBridge) appVersion = await getVersion().catch(() => '');
  const cores = navigator.hardwareConcurrency;
  const memory = (navigator as any).deviceMemory;
  return {
    device_id: getDeviceId(),
    os_name: os.name,
    os_version: os.version,
    os_arch: archFromPlatform(navigator.platform),
    app_version: appVersion,
    screen_resolution: `${screen.width}x${screen.height}`,
    cpu_info: cores ? `${cores} 核心` : '未知',
    memory_total: memory ? `${memory} GB` : '未知',
    locale: navigator.language || 'zh-CN',
  };
}

export async function reportDevice(): Promise<void> {
  try {
    await api.post('/api/devices/report', await collectDeviceInfo());
  } catch (e) {
    console.warn('[auth] reportDeviceInfo failed (silent):', e);
  }
}

export interface OsSupport {
  supported: boolean;
  level: 'block' | 'warn';
  osName: string;
  osVersion: string;
  message: string;
}

export function osSupportFor(osName: string, osVersion: string): OsSupport {
  const base = { osName, osVersion };
  if (osName === 'Windows' && (osVersion === 'XP' || osVersion.startsWith('200')))
    return {
      ...base, supported: false, level: 'block',
      message: `您的系统是 Windows ${osVersion}，本软件不支持 Windows XP 及更早版本。\n请升级到 Windows 10 或以上版本后再使用。`,
    };
  if (osName === 'Windows' && ['7', '8', '8.1'].includes(osVersion))
    return {
      ...base, supported: true, level: 'warn',
      message: `检测到您使用的是 Windows ${osVersion}。\n本软件推荐在 Windows 10/11 上运行，旧系统可能出现功能异常或界面显示问题。\n如遇问题，建议升级系统或联系客服退款。`,
    };
  return { ...base, supported: true, level: 'warn', message: '' };
}

export async function checkOsSupport(): Promise<OsSupport> {
  const info = await collectDeviceInfo();
  return osSupportFor(info.os_name, info.os_version);
}

let version: Promise<string> | null = null;

export function getAppVersion(): Promise<string> {
  if (!version) version = (hasShellBridge ? getVersion() : Promise.reject()).then((v) => v || FALLBACK_VERSION, () => FALLBACK_VERSION);
  return version;
}
