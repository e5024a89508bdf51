#pragma once
// The sealed blob: "QOVD", version 2, a 12-byte random nonce, then AES-256-GCM ciphertext and
// its 16-byte tag (no associated data). Every vault secret at rest is kept in one.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vault_engine {

inline constexpr size_t kSealOverhead = 33;  // magic 4 + version 1 + nonce 12 + tag 16
inline constexpr size_t kKeyLen = 32;
inline constexpr uint64_t kMaxSealPlaintext = uint64_t(1) << 36;
inline constexpr std::string_view kDecryptFailed = "解密失败：数据损坏或密钥错误";

using Bytes = std::vector<uint8_t>;

inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The sealed blob, or an empty result when it cannot seal (key shorter than 32 bytes, plaintext
// over 64 GiB, a cipher failure). Only the first 32 key bytes take part.
[[nodiscard]] Bytes encrypt(std::span<const uint8_t> plaintext, std::span<const uint8_t> key);
// The plaintext, or nothing on any failure (never a part of it).
[[nodiscard]] std::optional<Bytes> decrypt(std::span<const uint8_t> blob,
                                           std::span<const uint8_t> key);
// decrypt, with "解密失败：数据损坏或密钥错误" for every failure.
[[nodiscard]] std::expected<Bytes, std::string> open_with_key(std::span<const uint8_t> blob,
                                                              std::span<const uint8_t> key);
// encrypt, with the size hint message for a failure.
[[nodiscard]] std::expected<Bytes, std::string> seal_with_key(std::span<const uint8_t> plaintext,
                                                              std::span<const uint8_t> key);

// Buffer-reusing forms for the packer and the restore: the result replaces `out`'s content.
// False on failure (`out` is then empty).
[[nodiscard]] bool seal_into(std::span<const uint8_t> plaintext, std::span<const uint8_t> key,
                             Bytes& out);
[[nodiscard]] bool open_into(std::span<const uint8_t> blob, std::span<const uint8_t> key,
                             Bytes& out);

// Raw forms for pipelines with their own buffers: `out` must hold plaintext + 33 bytes (sealing)
// or blob - 33 bytes (opening). On a failed open `out` is wiped.
[[nodiscard]] bool seal_to(std::span<const uint8_t> plaintext, std::span<const uint8_t> key,
                           uint8_t* out);
[[nodiscard]] bool open_to(std::span<const uint8_t> blob, std::span<const uint8_t> key,
                           uint8_t* out);

namespace detail {
// Seals with a given nonce, or an empty result as `encrypt`; for known-answer checks only (a nonce
// must never repeat under a key).
[[nodiscard]] Bytes encrypt_with_nonce(std::span<const uint8_t> plaintext,
                                       std::span<const uint8_t> key,
                                       std::span<const uint8_t, 12> nonce);
}  // namespace detail

}  // namespace vault_engine
