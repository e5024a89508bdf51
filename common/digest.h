#pragma once
// SHA-256 on OpenSSL: one-shot or streamed, as raw bytes or lower-case hex.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace common {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& o) noexcept : ctx_(o.ctx_) { o.ctx_ = nullptr; }
  Sha256& operator=(Sha256&& o) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // The digest of everything given so far; the object starts over afterwards.
  Sha256Digest finish();
  std::string finish_hex();

  static Sha256Digest digest(std::span<const uint8_t> bytes);
  static Sha256Digest digest(std::string_view bytes) {
    return digest(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }

 private:
  evp_md_ctx_st* ctx_ = nullptr;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);
inline std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The first 8 bytes of the SHA-256 digest as 16 lower-case hexadecimal digits.
std::string short_hash(std::span<const uint8_t> bytes);
inline std::string short_hash(std::string_view bytes) {
  return short_hash(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace common
