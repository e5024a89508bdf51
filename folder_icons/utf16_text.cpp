#include "folder_icons/utf16_text.h"

#include <cstdint>

#include "common/text.h"

namespace folder_icons {
namespace {

void put_unit(std::string& out, uint16_t u) {
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

// Next code point of UTF-8 text; an invalid sequence yields U+FFFD and skips one byte.
char32_t next_utf8(std::string_view s, size_t& i) {
  const common::Utf8Char c = common::decode_utf8(s, i, common::Utf8Policy::Strict);
  i += c.len;
  return c.valid ? c.cp : 0xFFFD;
}

}  // namespace

std::string utf8_to_utf16le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (size_t i = 0; i < utf8.size();) {
    const char32_t c = next_utf8(utf8, i);
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      put_unit(out, static_cast<uint16_t>(0xD800 + (v >> 10)));
      put_unit(out, static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      put_unit(out, static_cast<uint16_t>(c));
    }
  }
  return out;
}

std::optional<std::string> utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const size_t n = bytes.size() / 2;
  auto unit = [&](size_t k) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < n; ++k) {
    const uint16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 >= n) return std::nullopt;
      const uint16_t lo = unit(k + 1);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      common::append_utf8(out,
                          0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      common::append_utf8(out, u);
    }
  }
  return out;
}

std::string strip_long_prefix(std::string_view path) {
  // "\\?\UNC\server\share" is the share "\\server\share": dropping only the four characters
  // would leave the relative text "UNC\server\share".
  if (path.size() >= 8 && path.starts_with("\\\\?\\") && (path[4] == 'U' || path[4] == 'u') &&
      (path[5] == 'N' || path[5] == 'n') && (path[6] == 'C' || path[6] == 'c') && path[7] == '\\')
    return "\\\\" + std::string(path.substr(8));
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  return std::string(path);
}

}  // namespace folder_icons
