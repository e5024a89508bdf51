#pragma once
// CryptProtectData / CryptUnprotectData: AES-256-GCM under a random per-user key kept with mode
// 0600 in the machine root. The optional entropy is authenticated with the data.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.h"

namespace platform {

constexpr uint32_t kCryptProtectUiForbidden = 0x1;

[[nodiscard]] Result<std::vector<uint8_t>> crypt_protect(std::span<const uint8_t> data,
                                                         std::span<const uint8_t> entropy = {},
                                                         uint32_t flags = kCryptProtectUiForbidden);
// Fails with 13 (invalid data) for a blob of another user or machine, the wrong entropy or any
// changed byte.
[[nodiscard]] Result<std::vector<uint8_t>> crypt_unprotect(
    std::span<const uint8_t> blob, std::span<const uint8_t> entropy = {},
    uint32_t flags = kCryptProtectUiForbidden);

}  // namespace platform
