#pragma once
// Text forms of binary values in the vault's records: standard base64 with padding and
// lower-case hex.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vault_engine {

std::string base64_encode(std::span<const uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
// "base64 长度错误" when the length is not a multiple of 4, "base64 非法字符" for a character
// outside the alphabet.
std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

std::string hex_lower(std::span<const uint8_t> bytes);
inline std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace vault_engine
