#pragma once
// Keys of a container: the password rule, random salts and data keys, the recovery code,
// Argon2id key derivation, wrapping the data key with its verifiers, and unwrapping it again.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault_engine/sealed_blob.h"

namespace vault_engine {

// Sealed as every verifier (containers and the unified password) and expected back on opening.
inline constexpr std::string_view VERIFIER_TEXT = "BCVAULT-KEY1";
static_assert(VERIFIER_TEXT.size() == 12);

inline constexpr std::string_view kRecoveryAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Argon2id parameters; the program always uses the fixed ones.
struct KdfParams {
  uint32_t memory_kib = 65536;
  uint32_t iterations = 3;
  uint32_t parallelism = 1;
};
inline constexpr KdfParams kFixedKdf{};

// The keys a re-lock reuses (fields as the header stores them).
struct KeyMaterial {
  std::string salt_p;
  std::string salt_r;
  std::string wrapped_dek_p;
  std::string verifier_p;
  std::string wrapped_dek_r;
  std::string verifier_r;
  std::string recovery_code;  // displayed form
  std::array<uint8_t, 32> dek{};
  uint32_t kdf_memory_kib = 65536;
  uint32_t kdf_iterations = 3;
  uint32_t kdf_parallelism = 1;
  uint64_t lock_counter = 0;  // of the container these keys come from (0: not known)
};

// 8 to 15 bytes of UTF-8: else "{label}至少 8 位" / "{label}最多 15 位".
[[nodiscard]] std::expected<void, std::string> check_password_length(std::string_view password,
                                                                     std::string_view label);
[[nodiscard]] std::expected<void, std::string> check_password_length(size_t byte_len,
                                                                     std::string_view label);

Bytes random_bytes(size_t n);
Bytes random_salt();
// 21 symbols in groups 5-5-5-5-1 joined by "-".
std::string generate_recovery_code();
// From 16 random bytes (the deterministic part of generate_recovery_code).
std::string recovery_code_from_bytes(std::span<const uint8_t, 16> bytes);
std::string strip_dashes(std::string_view text);

// 64 hex digits that name a data key without telling anything about it. A re-lock keeps the key
// and draws a new id, so the profiles of one vault are found by this; no header field can stand
// in for it, as the header is not sealed.
std::string key_fingerprint(std::span<const uint8_t, 32> dek);

// Argon2id (v1.3, 64 MiB, 3 passes, 1 lane) to 32 bytes; "密码派生失败: {}".
[[nodiscard]] std::expected<std::array<uint8_t, 32>, std::string> derive_kek(
    std::span<const uint8_t> secret, std::span<const uint8_t> salt);

// Fresh keys of a first lock: data key, salts, recovery code, both wraps and verifiers.
[[nodiscard]] std::expected<KeyMaterial, std::string> make_fresh_keys(std::string_view password);
// Checks that the six texts of reused key material decode (the first failure's message).
[[nodiscard]] std::expected<void, std::string> check_key_material(const KeyMaterial& km);

// header.json of the container -> the 32-byte data key ("读取 header 失败: {}", "解析 header 失败:
// {}", decode_salt's texts, "解密失败：数据损坏或密钥错误", "密码错误", "DEK 长度错误").
[[nodiscard]] std::expected<std::array<uint8_t, 32>, std::string> unwrap_dek_with_password(
    std::string_view container_dir, std::string_view password);

namespace detail {
// The same operations with given Argon2id parameters; only tests pass anything but kFixedKdf.
[[nodiscard]] std::expected<std::array<uint8_t, 32>, std::string> derive_kek_with(
    std::span<const uint8_t> secret, std::span<const uint8_t> salt, const KdfParams& params);
[[nodiscard]] std::expected<KeyMaterial, std::string> make_fresh_keys_with(
    std::string_view password, const KdfParams& params);
// A first lock in two halves: the random part (data key, salts, recovery code) at once, the
// derivations and wraps later, so they can run while the folder is packed.
KeyMaterial new_key_seed(const KdfParams& params);
[[nodiscard]] std::expected<void, std::string> wrap_new_keys(KeyMaterial& km,
                                                             std::string_view password,
                                                             const KdfParams& params);
[[nodiscard]] std::expected<std::array<uint8_t, 32>, std::string> unwrap_dek_with_password_with(
    std::string_view container_dir, std::string_view password, const KdfParams& params);
// Opens a verifier and a wrapped key with a derived key (shared by the password and code paths).
[[nodiscard]] std::expected<std::array<uint8_t, 32>, std::string> unwrap_with_kek(
    std::span<const uint8_t, 32> kek, std::string_view verifier_b64, std::string_view wrapped_b64,
    std::string_view wrong_text);
}  // namespace detail

}  // namespace vault_engine
