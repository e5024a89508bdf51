// The shell's dialog client: native open and save dialogs.
import { invoke } from './core';

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  /** The accept button's text; the system's own ("打开", "选择文件夹") when absent. */
  buttonLabel?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}
export interface SaveDialogOptions {
  title?: string;
  /** The accept button's text; "保存" when absent. */
  buttonLabel?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** null when cancelled, a path, or a list of paths when `multiple` is set. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { options });
}

/** A dialog answer as a list: [] for cancel, one or more paths otherwise. */
export function selectedPaths(answer: string | string[] | null | undefined): string[] {
  if (answer == null) return [];
  return (Array.isArray(answer) ? answer : [answer]).filter((p) => typeof p === 'string' && p.length > 0);
}
