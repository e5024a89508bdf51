/*
 * Seals byte buffers with AES-256-GCM into self-describing blobs and opens them again. Sealing
 * draws a random nonce, then one shared routine writes header, ciphertext and tag; opening checks
 * the header, decrypts, and lets the tag decide whether the plaintext may be kept. The variants
 * differ in who owns the output buffer and in how failure is reported: a bool, an empty result, an
 * optional or a message. The only state shared between calls is the cached cipher handle.
 */
#include "vault_engine/sealed_blob.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace vault_engine {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'O', 'V', 'D'};
constexpr uint8_t kVersion = 2;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
// Magic 4 + version 1 + nonce 12 = 17. A 100-byte plaintext has its ciphertext at offsets 17 to
// 116 and its tag at 117 to 132, 133 bytes in all, so kSealOverhead has to equal kHeaderLen +
// kTagLen.
constexpr size_t kHeaderLen = 17;
// EVP takes int lengths: feed large buffers in pieces.
constexpr size_t kPiece = size_t(1) << 30;

const EVP_CIPHER* aes_gcm() {
  // Fetched once, on first use, and kept for the life of the process. A failed fetch is kept too,
  // so users test for null.
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return c;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// `out` must have room for the plaintext plus kSealOverhead bytes. On false it may already hold a
// header and some ciphertext.
[[nodiscard]] bool seal_raw(std::span<const uint8_t> plain, std::span<const uint8_t> key,
                            const uint8_t* nonce, uint8_t* out) {
  if (key.size() < kKeyLen || plain.size() > kMaxSealPlaintext || !aes_gcm()) return false;
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), aes_gcm(), key.data(), nonce, nullptr) != 1)
    return false;
  std::memcpy(out, kMagic, 4);
  out[4] = kVersion;
  std::memcpy(out + 5, nonce, kNonceLen);
  uint8_t* dst = out + kHeaderLen;
  // GCM gives out as many bytes as it takes in, so `done` serves as both the read and the write
  // offset. Empty plaintext skips the loop and still gets a tag.
  for (size_t done = 0; done < plain.size();) {
    size_t n = std::min(kPiece, plain.size() - done);
    int len = 0;
    if (EVP_EncryptUpdate(ctx.get(), dst + done, &len, plain.data() + done, int(n)) != 1)
      return false;
    done += size_t(len);
  }
  int fin = 0;
  // The tag exists only after the final step, so the order of these two calls matters; it lands
  // right behind the ciphertext.
  return EVP_EncryptFinal_ex(ctx.get(), dst + plain.size(), &fin) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagLen), dst + plain.size()) ==
             1;
}

[[nodiscard]] bool seal_with_nonce(std::span<const uint8_t> plain, std::span<const uint8_t> key,
                                   const uint8_t* nonce, Bytes& out) {
  // Clearing and resizing overwrite the old contents, so `plain` must not point into `out`. Sizes
  // are checked before the resize, so an oversized input allocates nothing.
  out.clear();
  if (key.size() < kKeyLen || plain.size() > kMaxSealPlaintext) return false;
  out.resize(plain.size() + kSealOverhead);
  if (!seal_raw(plain, key, nonce, out.data())) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

bool seal_into(std::span<const uint8_t> plain, std::span<const uint8_t> key, Bytes& out) {
  // Each seal needs a fresh nonce: using one twice under the same key breaks GCM's secrecy and its
  // tag.
  uint8_t nonce[kNonceLen];
  // OpenSSL keeps a private generator per thread, seeded from the system.
  if (RAND_priv_bytes(nonce, int(kNonceLen)) != 1) {
    out.clear();
    return false;
  }
  return seal_with_nonce(plain, key, nonce, out);
}

Bytes encrypt(std::span<const uint8_t> plaintext, std::span<const uint8_t> key) {
  Bytes out;
  if (!seal_into(plaintext, key, out)) return {};  // empty: could not seal
  return out;
}

namespace {

// Opens a blob of at least kSealOverhead bytes into `out` (ct_len bytes); on false, `out` may
// hold partial plaintext and the caller wipes it.
[[nodiscard]] bool open_checked(std::span<const uint8_t> blob, std::span<const uint8_t> key,
                                uint8_t* out, size_t ct_len) {
  // The caller's length check makes these fixed-offset header reads stay within the blob.
  if (std::memcmp(blob.data(), kMagic, 4) != 0) return false;
  if (blob[4] != kVersion) return false;
  if (key.size() < kKeyLen || !aes_gcm()) return false;
  if (ct_len > kMaxSealPlaintext + kTagLen) return false;
  const uint8_t* ct = blob.data() + kHeaderLen;
  const uint8_t* tag = ct + ct_len;
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), aes_gcm(), key.data(), blob.data() + 5, nullptr) != 1)
    return false;
  bool ok = true;
  for (size_t done = 0; ok && done < ct_len;) {
    size_t n = std::min(kPiece, ct_len - done);
    int len = 0;
    ok = EVP_DecryptUpdate(ctx.get(), out + done, &len, ct + done, int(n)) == 1;
    done += size_t(len);
  }
  // The tag decides; OpenSSL compares it in constant time. Nothing is handed out on a mismatch.
  int fin = 0;
  // The expected tag must be set before the final call, which does the comparison and fails on a
  // mismatch.
  return ok &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagLen),
                             const_cast<uint8_t*>(tag)) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out + ct_len, &fin) == 1;
}

}  // namespace

bool open_to(std::span<const uint8_t> blob, std::span<const uint8_t> key, uint8_t* out) {
  // Shorter than the overhead, the caller's buffer holds nothing to wipe.
  if (blob.size() < kSealOverhead) return false;
  // A 133-byte blob gives 100 bytes of plaintext; one of exactly kSealOverhead bytes gives 0 and
  // is still verified.
  const size_t ct_len = blob.size() - kSealOverhead;
  // Every refusal wipes the whole output, so no caller reads stale or partial plaintext.
  if (open_checked(blob, key, out, ct_len)) return true;
  OPENSSL_cleanse(out, ct_len);
  return false;
}

bool open_into(std::span<const uint8_t> blob, std::span<const uint8_t> key, Bytes& out) {
  out.clear();
  if (blob.size() < kSealOverhead) return false;
  out.resize(blob.size() - kSealOverhead);
  // An empty vector may have a null data pointer, so a blob with no ciphertext gets a real address
  // to pass on.
  uint8_t none = 0;
  // The wipe inside open_to comes before the clear below, which by itself would leave the bytes in
  // the vector's storage.
  if (!open_to(blob, key, out.empty() ? &none : out.data())) {
    out.clear();
    return false;
  }
  return true;
}

bool seal_to(std::span<const uint8_t> plain, std::span<const uint8_t> key, uint8_t* out) {
  uint8_t nonce[kNonceLen];
  if (RAND_priv_bytes(nonce, int(kNonceLen)) != 1) return false;
  return seal_raw(plain, key, nonce, out);
}

// An optional keeps a refused blob apart from one that validly opens to empty plaintext.
std::optional<Bytes> decrypt(std::span<const uint8_t> blob, std::span<const uint8_t> key) {
  Bytes out;
  if (!open_into(blob, key, out)) return std::nullopt;
  return out;
}

std::expected<Bytes, std::string> open_with_key(std::span<const uint8_t> blob,
                                                std::span<const uint8_t> key) {
  // Longer keys are cut to kKeyLen; a shorter one passes unchanged and is refused when opening,
  // with the same text as a bad tag.
  auto r = decrypt(blob, key.first(std::min(key.size(), kKeyLen)));
  if (!r) return std::unexpected(std::string(kDecryptFailed));
  return std::move(*r);
}

std::expected<Bytes, std::string> seal_with_key(std::span<const uint8_t> plaintext,
                                                std::span<const uint8_t> key) {
  Bytes out = encrypt(plaintext, key);
  // Empty can only mean failure, since sealing empty plaintext still yields kSealOverhead bytes.
  // The size in the text is rounded down, so anything under 1 MiB shows as 0.
  if (out.empty())
    return std::unexpected(
        fmt::format("加密运算失败：数据 {} MB，可能是内容过大或内存不足，请拆分成更小的文件夹再试",
                    plaintext.size() >> 20));
  return out;
}

namespace detail {
// The same inputs give the same blob here, so the caller must see to it that no nonce repeats
// under a key.
Bytes encrypt_with_nonce(std::span<const uint8_t> plaintext, std::span<const uint8_t> key,
                         std::span<const uint8_t, 12> nonce) {
  Bytes out;
  if (!seal_with_nonce(plaintext, key, nonce.data(), out)) return {};  // empty: could not seal
  return out;
}
}  // namespace detail

}  // namespace vault_engine
