// The shell's window client: the page's own window, others by label, and the web view's zoom.
import { currentWindowLabel, invoke } from './core';
import { listen, type UnlistenFn } from './event';

export const RESIZED_EVENT = 'shell:window-resized';

export class ShellWindow {
  constructor(readonly label: string) {}
  show(): Promise<void> {
    return invoke('plugin:window|show', { label: this.label });
  }
  hide(): Promise<void> {
    return invoke('plugin:window|hide', { label: this.label });
  }
  minimize(): Promise<void> {
    return invoke('plugin:window|minimize', { label: this.label });
  }
  setFocus(): Promise<void> {
    return invoke('plugin:window|set_focus', { label: this.label });
  }
  isVisible(): Promise<boolean> {
    return invoke('plugin:window|is_visible', { label: this.label });
  }
  /** Called after every change of this window's size with the new inner size. */
  onResized(handler: (size: { width: number; height: number }) => void): Promise<UnlistenFn> {
    return listen<{ label: string; width: number; height: number }>(RESIZED_EVENT, (e) => {
      if (e.payload?.label === this.label) handler({ width: e.payload.width, height: e.payload.height });
    });
  }
}

export function getCurrentWindow(): ShellWindow {
  const label = currentWindowLabel();
  if (!label) throw new Error('IPC bridge missing');
  return new ShellWindow(label);
}

export async function getAllWindows(): Promise<ShellWindow[]> {
  const labels = await invoke<string[]>('plugin:window|get_all_windows');
  return labels.map((l) => new ShellWindow(l));
}

/** The window with that label, or null when none has it. */
export async function getWindowByLabel(label: string): Promise<ShellWindow | null> {
  return (await getAllWindows()).find((w) => w.label === label) ?? null;
}

/** Draws the whole page at `factor` (1 = 100 %). */
export function setZoom(factor: number): Promise<void> {
  return invoke('plugin:webview|set_webview_zoom', { value: factor });
}
