// The peers' password derivation: Argon2id from libsodium, the library the vault derives with,
// so that both sides pay the same derivation. (Debian's `argon2` tool is the portable reference
// build, two to three times slower at the same parameters.) Reads the password on stdin and
// writes the 32-byte key to stdout.
// Usage: bench_argon2id <salt, 16 characters> <passes> <memory in KiB>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 4 || strlen(argv[1]) != crypto_pwhash_SALTBYTES) {
    fprintf(stderr, "usage: %s <salt of %d characters> <passes> <memory KiB>\n", argv[0],
            (int)crypto_pwhash_SALTBYTES);
    return 2;
  }
  if (sodium_init() < 0) return 1;
  char password[256];
  size_t len = fread(password, 1, sizeof password, stdin);
  unsigned char key[32];
  if (crypto_pwhash(key, sizeof key, password, len, (const unsigned char*)argv[1],
                    strtoull(argv[2], NULL, 10), (size_t)strtoull(argv[3], NULL, 10) * 1024,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    return 1;
  fwrite(key, 1, sizeof key, stdout);
  return 0;
}
