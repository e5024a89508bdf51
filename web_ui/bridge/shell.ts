// On demand: opening addresses with the system.
import { invoke } from './core';

export function open(address: string): Promise<void> {
  return invoke('plugin:shell|open', { path: address });
}
