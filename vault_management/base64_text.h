#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding) for the key texts of the vault files.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vault_management {

std::string base64_encode(std::span<const uint8_t> bytes);
// "base64 长度错误" when the length is not a multiple of 4, "base64 非法字符" for a character
// outside the alphabet.
std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace vault_management
