// The shell's event client: named events from the main program to the page.
import { invoke, transformCallback } from './core';

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

/** Listens to an event sent to any window; resolves to the unlisten action. */
export async function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const id = transformCallback(handler);
  await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id });
  let done = false;
  return () => {
    if (done) return;
    done = true;
    void invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
    (window as any).__BC_IPC__?.unregisterCallback(id);
  };
}

/** Sends an event to the pages of the window labelled `label`. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: { kind: 'WebviewWindow', label }, event, payload });
}
