// On demand: the shell's updater client.
import { Channel, invoke } from './core';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export class Update {
  constructor(
    readonly rid: number,
    readonly currentVersion: string,
    readonly version: string,
    readonly date: string | undefined,
    readonly body: string | undefined,
    readonly rawJson: Record<string, unknown>,
  ) {}

  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    return invoke('plugin:updater|download_and_install', { onEvent: channel, rid: this.rid });
  }
}

export async function check(): Promise<Update | null> {
  const m = await invoke<any>('plugin:updater|check', {});
  if (!m) return null;
  return new Update(m.rid, m.currentVersion, m.version, m.date, m.body, m.rawJson);
}
