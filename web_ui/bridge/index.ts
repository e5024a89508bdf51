// The bridge as the page uses it. Rarely needed clients load on first use; a failed load
// rejects the call like a failed command.
export { hasShellBridge, invoke, failureText, convertFileSrc, Channel, currentWindowLabel } from './core';
export { listen } from './event';
export type { ShellEvent, UnlistenFn } from './event';
export * as dialog from './dialog';
export { getCurrentWindow, getAllWindows, getWindowByLabel, setZoom, ShellWindow } from './window';

export const getVersion = async (): Promise<string> => (await import('./app')).getVersion();
export const relaunch = async (): Promise<void> => (await import('./process')).relaunch();
export const openWithSystem = async (address: string): Promise<void> => (await import('./shell')).open(address);
export const readFile = async (path: string): Promise<Uint8Array> => (await import('./fs')).readFile(path);
export const appLocalDataDir = async (): Promise<string> => (await import('./path')).appLocalDataDir();
export const joinPath = async (...parts: string[]): Promise<string> => (await import('./path')).join(...parts);
export const checkForUpdate = async () => (await import('./updater')).check();
