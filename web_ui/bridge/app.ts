// On demand: the shell's application client.
import { invoke } from './core';

export function getVersion(): Promise<string> {
  return invoke('plugin:app|version');
}
