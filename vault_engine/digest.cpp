/*
 * Computes SHA-256 digests as hex, in one call or over pieces fed to a context that each Sha256
 * object owns; both ways share one algorithm handle.
 */
#include "vault_engine/digest.h"

#include <openssl/evp.h>

#include <new>

#include "vault_store/text_codec.h"

namespace vault_engine {

namespace {
// Fetched once: an implicit fetch on every init costs a provider lookup per file.
const EVP_MD* sha256_md() {
  // Initialised on the first call, even with several threads arriving together, then kept for the
  // life of the process.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}
}  // namespace

std::string sha256_hex(std::span<const uint8_t> bytes) {
  unsigned char out[32];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &len, sha256_md(), nullptr) != 1)
    throw std::bad_alloc();
  return hex_lower(std::span<const uint8_t>(out, 32));
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
}

Sha256& Sha256::operator=(Sha256&& o) noexcept {
  if (this != &o) {
    // The old context is freed before the other's is taken over; the null left behind keeps two
    // destructors from freeing the same one.
    EVP_MD_CTX_free(ctx_);
    ctx_ = o.ctx_;
    o.ctx_ = nullptr;
  }
  return *this;
}

void Sha256::update(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  unsigned char out[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, out, &len);
  // A finalised context accepts no more data until it is initialised again.
  EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr);
  return hex_lower(std::span<const uint8_t>(out, 32));
}

}  // namespace vault_engine
