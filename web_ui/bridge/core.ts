// The page's side of the shell's IPC bridge: command calls, callbacks and channels.
// The shell places `window.__BC_IPC__` in every window's page before the page's scripts run.

export interface ShellIpc {
  readonly label: string;
  invoke(cmd: string, args: unknown): Promise<unknown>;
  transformCallback(fn: (msg: any) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __BC_IPC__?: ShellIpc;
  }
}

function ipc(): ShellIpc | undefined {
  return typeof window !== 'undefined' ? window.__BC_IPC__ : undefined;
}

/** True inside the shell; evaluated once when this module loads. */
export const hasShellBridge: boolean = ipc() !== undefined;

export const BRIDGE_MISSING = 'IPC bridge missing';

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

/** Calls a command; resolves with its JSON answer, rejects with its message text. */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const bridge = ipc();
  if (!bridge) return Promise.reject(BRIDGE_MISSING);
  return bridge.invoke(cmd, serialiseArgs(args)) as Promise<T>;
}

function serialiseArgs(args: InvokeArgs): unknown {
  if (args instanceof Channel) return args.toJSON();
  if (args instanceof Uint8Array || args instanceof ArrayBuffer) return args;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) out[k] = v instanceof Channel ? v.toJSON() : v;
  return out;
}

/** The text a view shows for a rejected call: the error's message, the rejection text itself,
 * or the view's own fallback. */
export function failureText(reason: unknown, fallback: string): string {
  if (reason instanceof Error && reason.message) return reason.message;
  if (reason && typeof reason === 'object' && typeof (reason as any).message === 'string' && (reason as any).message)
    return (reason as any).message;
  if (typeof reason === 'string' && reason.length > 0) return reason;
  return fallback;
}

export function transformCallback(fn: (msg: any) => void, once = false): number {
  const bridge = ipc();
  if (!bridge) throw new Error(BRIDGE_MISSING);
  return bridge.transformCallback(fn, once);
}

/** A one-way stream from the shell: messages carry a running index and are handed to the
 * handler strictly in that order; an end marker closes the channel. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (msg: T) => void;
  private nextIndex = 0;
  private held = new Map<number, { message?: T; end?: boolean }>();
  private closed = false;

  constructor(onmessage: (msg: T) => void = () => {}, register: (fn: (m: any) => void) => number = transformCallback) {
    this.onmessage = onmessage;
    this.id = register((raw: { index: number; message?: T; end?: boolean }) => this.receive(raw));
  }

  /** Takes one raw message of the shell (public for the bridge and tests). */
  receive(raw: { index: number; message?: T; end?: boolean }): void {
    if (this.closed || typeof raw?.index !== 'number' || raw.index < this.nextIndex) return;
    this.held.set(raw.index, raw);
    for (let m = this.held.get(this.nextIndex); m; m = this.held.get(this.nextIndex)) {
      this.held.delete(this.nextIndex);
      this.nextIndex++;
      if (m.end) {
        this.closed = true;
        this.held.clear();
        return;
      }
      try {
        this.onmessage(m.message as T);
      } catch (e) {
        console.error('[ipc] channel handler failed', e);
      }
    }
  }

  get isClosed(): boolean {
    return this.closed;
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

/** The fixed origin of the asset protocol. */
export const ASSET_ORIGIN = 'asset://localhost';

/** An address the web view can load for a local file (served only inside the asset scope). */
export function convertFileSrc(path: string, protocol = 'asset'): string {
  const base = protocol === 'asset' ? ASSET_ORIGIN : `${protocol}://localhost`;
  return `${base}/${encodeURIComponent(path)}`;
}

/** Label of the page's own window ("main", "vault"), or undefined outside the shell. */
export function currentWindowLabel(): string | undefined {
  return ipc()?.label;
}
