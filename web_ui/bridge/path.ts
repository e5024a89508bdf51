// On demand: the shell's path client.
import { invoke } from './core';

export const BaseDirectory = { AppLocalData: 15 } as const;

export function appLocalDataDir(): Promise<string> {
  return invoke('plugin:path|resolve_directory', { directory: BaseDirectory.AppLocalData });
}

export function join(...paths: string[]): Promise<string> {
  return invoke('plugin:path|join', { paths });
}
