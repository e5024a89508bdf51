/*
 * Converts between bytes and padded base64 text, three bytes to four characters. Both directions
 * gather a group in a 24-bit number, first byte highest, and cut it into 6-bit or 8-bit pieces.
 * Empty input gives empty output either way.
 */
#include "vault_management/base64_text.h"

namespace vault_management {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The ranges follow the order of kAlphabet, so the two must change together; -1 marks a character
// outside it.
int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 0;  // padding
  return -1;
}
}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One leftover byte fills two symbols: 4D gives 19 and 16, so "TQ==".
  if (rest == 1) {
    uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  // This also keeps text[i + 3] within the text in the loop below.
  if (text.size() % 4 != 0) return std::unexpected("base64 长度错误");
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = value_of(text[i + k]);
      if (d < 0) return std::unexpected("base64 非法字符");
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    // Padding decides how many bytes the group holds: "TQ==" yields only 4D, while a single "=" at
    // the end yields two bytes.
    size_t n = text[i + 2] == '=' ? 1 : text[i + 3] == '=' ? 2 : 3;
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (n > 1) out.push_back(static_cast<uint8_t>(v >> 8));
    if (n > 2) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace vault_management
