#include "icon_images/base64_strict.h"

#include <array>

#include <fmt/format.h>

#include "platform/text_extra.h"

namespace folder_icons {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_byte(size_t offset, char c) {
  return fmt::format("Invalid symbol {}, offset {}.",
                     static_cast<unsigned>(static_cast<uint8_t>(c)), offset);
}

// Appends the encoding of `data` to `out`. Pictures of tens of megabytes pass through here:
// one allocation, no per-character appends.
void append_base64(std::string& out, std::span<const uint8_t> data) {
  const size_t start = out.size();
  out.resize(start + (data.size() + 2) / 3 * 4, '=');
  char* o = out.data() + start;
  const uint8_t* p = data.data();
  const uint8_t* const end = p + data.size() / 3 * 3;
  for (; p != end; p += 3, o += 4) {
    const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  const size_t rest = data.size() % 3;
  if (rest != 0) {
    const uint32_t v = (uint32_t{p[0]} << 16) | (rest == 2 ? uint32_t{p[1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> data) {
  std::string out;
  append_base64(out, data);
  return out;
}

std::string base64_encode(std::string_view data) {
  return base64_encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  std::vector<uint8_t> out;
  if (text.empty()) return out;
  // "=" only at the end, at most two of them, and a length that is a multiple of four.
  size_t pad = 0;
  while (pad < text.size() && pad < 3 && text[text.size() - 1 - pad] == '=') ++pad;
  const size_t body = text.size() - pad;
  const char* const s = text.data();
  // A stray character is reported before a length problem: it is the more useful of the two.
  for (size_t i = 0; i < body; ++i)
    if (kTable[static_cast<uint8_t>(s[i])] < 0) return std::unexpected(invalid_byte(i, s[i]));
  if (text.size() % 4 != 0 || pad > 2) return std::unexpected("Invalid padding");

  out.resize(text.size() / 4 * 3 - pad);
  uint8_t* o = out.data();
  const size_t full = body / 4 * 4;  // quads without padding
  for (size_t i = 0; i < full; i += 4, o += 3) {
    const uint32_t v = (uint32_t(kTable[static_cast<uint8_t>(s[i])]) << 18) |
                       (uint32_t(kTable[static_cast<uint8_t>(s[i + 1])]) << 12) |
                       (uint32_t(kTable[static_cast<uint8_t>(s[i + 2])]) << 6) |
                       uint32_t(kTable[static_cast<uint8_t>(s[i + 3])]);
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
  }
  if (pad > 0) {
    const size_t i = full;
    uint32_t v = (uint32_t(kTable[static_cast<uint8_t>(s[i])]) << 18) |
                 (uint32_t(kTable[static_cast<uint8_t>(s[i + 1])]) << 12);
    if (pad == 1) v |= uint32_t(kTable[static_cast<uint8_t>(s[i + 2])]) << 6;
    o[0] = static_cast<uint8_t>(v >> 16);
    if (pad == 1) o[1] = static_cast<uint8_t>(v >> 8);
    // Canonical form: the bits below the last encoded byte must be zero.
    if ((pad == 2 && (v & 0xFFFF) != 0) || (pad == 1 && (v & 0xFF) != 0)) {
      const size_t at = i + 3 - pad;
      return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                         static_cast<unsigned>(static_cast<uint8_t>(s[at])), at));
    }
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> decode_data_argument(std::string_view text) {
  return base64_decode(platform::trim_white_space(text));
}

std::string data_url(std::string_view mime, std::span<const uint8_t> data) {
  std::string out;
  out.reserve(5 + mime.size() + 8 + (data.size() + 2) / 3 * 4);
  out += "data:";
  out += mime;
  out += ";base64,";
  append_base64(out, data);
  return out;
}

}  // namespace folder_icons
