// Update-package signing as the maker's release tooling does it: a minisign-style Ed25519 key
// with an 8-byte key id, and a signature file whose signed (trusted) comment names the package's
// file and its version. The program takes a package only for the version its signature names.
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';

/**
 * A fresh signing key. `idByte` fills the key id (random when absent). Answers `pub` (the
 * two-line public-key file, base64-encoded once more, as the program is configured with it),
 * `hexId` (the id as minisign prints it) and `sign(bytes, {version, file, timestamp})`, which
 * answers the signature file base64-encoded once more, as the manifest carries it.
 */
export function makeUpdateKey(idByte) {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const id = idByte === undefined ? randomBytes(8) : Buffer.alloc(8, idByte);
  const line = Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64');
  const hexId = Buffer.from(id).reverse().toString('hex').toUpperCase();
  const pub = Buffer.from(`untrusted comment: minisign public key ${hexId}\n${line}\n`).toString('base64');
  const signPackage = (data, { version, file, timestamp = Math.floor(Date.now() / 1000) }) => {
    if (!version || !file) throw new Error('a package is signed with its version and file name');
    const digest = createHash('blake2b512').update(data).digest();
    const sig = sign(null, digest, privateKey);
    const comment = `timestamp:${timestamp}\tfile:${file}\tversion:${version}`;
    const global = sign(null, Buffer.concat([sig, Buffer.from(comment)]), privateKey);
    const text = `untrusted comment: signature from minisign secret key\n${Buffer.concat([Buffer.from('ED'), id, sig]).toString('base64')}\n` +
      `trusted comment: ${comment}\n${global.toString('base64')}\n`;
    return Buffer.from(text).toString('base64');
  };
  return { pub, hexId, sign: signPackage };
}
