// On demand: the shell's file client (it brings the path client along).
import { invoke } from './core';
export * as path from './path';

export function decodeBase64(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** The bytes of a file; refused outside the file scope. */
export async function readFile(path: string): Promise<Uint8Array> {
  const answer = await invoke<{ base64: string }>('plugin:fs|read_file', { path });
  return decodeBase64(answer.base64);
}
