/*
 * Converts text between UTF-8, UTF-16 units, UTF-16LE bytes and UTF-32. Readers of UTF-8 decode
 * one character at a time and move an index on by its length. Both UTF-16 writers share put_utf16,
 * and the UTF-16 readers share from_utf16, whose flag decides whether an unpaired surrogate fails
 * the conversion or becomes U+FFFD. Little-endian bytes are first joined into units.
 */
#include "platform/wide_text.h"

#include <cstdint>

#include "common/text.h"

namespace platform {

namespace {

// One character at s[i], U+FFFD for an invalid sequence; advances i.
char32_t next_scalar(std::string_view s, size_t& i) {
  // The callers' loops advance only by this length, so they rely on it being at least 1.
  const common::Utf8Char c = common::decode_utf8_lossy(s, i);
  i += c.len;
  return c.cp;
}

// One code point as UTF-16 code units (a surrogate pair above U+FFFF).
template <class Put>
void put_utf16(char32_t cp, Put put) {
  if (cp >= 0x10000) {
    // U+1F600 less 0x10000 is 0xF600: the top ten bits 0x3D give 0xD83D, the low ten 0x200 give
    // 0xDE00.
    put(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
    put(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  } else {
    put(char16_t(cp));
  }
}

template <bool Strict>
[[nodiscard]] std::optional<std::string> from_utf16(std::u16string_view w) {
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t u = w[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
        w[i + 1] <= 0xDFFF) {
      // The reverse sum: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra ++i
      // then skips the low half, which would otherwise count as unpaired.
      u = 0x10000 + ((u - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Reached by a high surrogate with no low one after it, also at the end of the text, and by
      // a low one with no high one before it.
      if (Strict) return std::nullopt;
      u = 0xFFFD;
    }
    common::append_utf8(out, u);
  }
  return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for the whole result: a character of 1 to 3 bytes becomes one unit, and one of 4 bytes
  // becomes two.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) put_utf16(next_scalar(s, i), [&](char16_t u) { out += u; });
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view w) {
  // Only the strict form answers nullopt, so there is always a value to dereference.
  return *from_utf16<false>(w);
}

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view w) {
  return from_utf16<true>(w);
}

std::u32string utf8_to_utf32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out += next_scalar(s, i);
  return out;
}

std::string utf32_to_utf8(std::u32string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char32_t c : t) common::append_utf8(out, c);
  return out;
}

std::string utf8_to_utf16le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto put = [&](char16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  for (size_t i = 0; i < utf8.size();) {
    // Each invalid byte on its own becomes U+FFFD, unlike utf8_to_utf16.
    const common::Utf8Char c = common::decode_utf8(utf8, i, common::Utf8Policy::Strict);
    i += c.len;
    put_utf16(c.valid ? c.cp : 0xFFFD, put);
  }
  return out;
}

namespace {
std::u16string units_of(std::string_view bytes) {
  // Bytes 0x3D 0xD8 become the unit 0xD83D. The uint8_t casts matter where char is signed: a
  // negative low byte would otherwise set all the high bits.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t k = 0; k < units.size(); ++k)
    units[k] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * k]) |
                                     (static_cast<uint8_t>(bytes[2 * k + 1]) << 8));
  return units;
}
}  // namespace

std::string utf16le_to_utf8_lossy(std::string_view bytes) {
  // The temporary units live until the full expression ends, and the returned string owns its
  // text.
  return *from_utf16<false>(units_of(bytes));
}

std::optional<std::string> utf16le_to_utf8_strict(std::string_view bytes) {
  return from_utf16<true>(units_of(bytes));
}

}  // namespace platform
