/*
 * Converts bytes to padded base64 and back, and to lower-case hex, working on groups of three
 * bytes against four characters.
 */
#include "vault_store/text_codec.h"

namespace vault_engine {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::span<const uint8_t> in) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes form one 24-bit number that is cut into four sextets: "Man" is 0x4D616E, giving
    // 19, 22, 5, 46 and so "TWFu".
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t(in[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("base64 长度错误"));
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t g = 0; g < text.size(); g += 4) {
    std::string_view q = text.substr(g, 4);
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int s = 0;
      // Padding adds six zero bits, so the byte shifts below are the same for full and short
      // groups: "TQ==" becomes 0x4D0000, and only its top byte, 0x4D, is kept.
      if (q[k] != '=') {
        s = sextet(q[k]);
        if (s < 0) return std::unexpected(std::string("base64 非法字符"));
      }
      v = v << 6 | uint32_t(s);
    }
    out.push_back(uint8_t(v >> 16));
    if (q[2] == '=') continue;  // one byte
    out.push_back(uint8_t(v >> 8));
    if (q[3] == '=') continue;  // two bytes
    out.push_back(uint8_t(v));
  }
  return out;
}

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high half goes first, so 0x1F becomes "1f".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace vault_engine
