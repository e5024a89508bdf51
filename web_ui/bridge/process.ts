// On demand: the shell's process client.
import { invoke } from './core';

/** Restarts the program; normally never comes back. */
export function relaunch(): Promise<void> {
  return invoke('plugin:process|restart');
}
