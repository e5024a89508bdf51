/*
 * Computes SHA-256 through OpenSSL, either in one call or piecewise through a context that each
 * Sha256 object owns alone. All paths share one fetched algorithm, and finishing re-arms the
 * context for the next message.
 */
#include "common/digest.h"

#include <openssl/evp.h>

#include <new>

#include "common/text.h"

namespace common {

namespace {
// Fetched once: an implicit fetch on every init costs a provider lookup per file.
const EVP_MD* sha256_md() {
  // Initialised by the first caller, safely across threads under the language rules, and kept
  // until the process ends.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}
}  // namespace

Sha256Digest Sha256::digest(std::span<const uint8_t> bytes) {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, sha256_md(), nullptr) != 1)
    throw std::bad_alloc();
  return out;
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
  return hex_lower(Sha256::digest(bytes));
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // A throwing constructor never runs the destructor, so the context is freed here; freeing null
  // does nothing.
  if (!ctx_ || EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
}

Sha256& Sha256::operator=(Sha256&& o) noexcept {
  if (this != &o) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = o.ctx_;
    // Leaves the source without a context, so its destructor cannot free this one a second time.
    o.ctx_ = nullptr;
  }
  return *this;
}

void Sha256::update(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, out.data(), &len);
  EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr);
  return out;
}

std::string Sha256::finish_hex() {
  return hex_lower(finish());
}

std::string short_hash(std::span<const uint8_t> bytes) {
  const Sha256Digest digest = Sha256::digest(bytes);
  return hex_lower(std::span<const uint8_t>(digest.data(), 8));
}

}  // namespace common
