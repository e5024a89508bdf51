/*
 * Decodes, cleans, trims, compares and escapes text, and converts bytes to and from hex and
 * Base64. Two decoders carry the UTF-8 half: decode_utf8 reports a broken sequence as one bad
 * byte, while decode_utf8_lossy consumes the whole broken prefix. Both advance by at least one
 * byte and never past the end, so a loop that adds the returned length finishes on any input; both
 * need an index inside the text. Base64 decoding splits by policy into a strict form and one that
 * takes padding in any group. Nothing here keeps state between calls.
 */
#include "common/text.h"

#include <array>
#include <string>

namespace common {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
}  // namespace

// ---- UTF-8 ----------------------------------------------------------------------------------

Utf8Char decode_utf8(std::string_view s, size_t i, Utf8Policy policy) {
  // Needs i < s.size(). Without the cast, a signed char such as 0xE2 would be negative and pass
  // the ASCII test below.
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  const Utf8Char bad{b0, 1, false};
  size_t len;
  char32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return bad;
  }
  // A sequence cut off by the end of the text counts as one bad byte, and its remaining bytes are
  // then judged on their own.
  if (i + len > s.size()) return bad;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return bad;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (policy == Utf8Policy::Strict) {
    // Smallest code point for each sequence length, indexed by len. C0 80 decodes to 0, below the
    // 0x80 for two bytes, so this overlong form is refused.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
  }
  return {cp, len, true};
}

// On failure the length covers the lead byte and the continuation bytes accepted so far, so a
// broken sequence yields a single U+FFFD.
Utf8Char decode_utf8_lossy(std::string_view s, size_t i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t n;  // continuation bytes
  char32_t cp;
  // C0 and C1 could only start overlong forms, and leads above F4 only values past U+10FFFF, so
  // they fail as single bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 1, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 3, cp = b0 & 0x07;
  } else {
    return {0xFFFD, 1, false};
  }
  size_t j = i + 1;
  for (size_t k = 0; k < n; ++k, ++j) {
    // E2 82 followed by 'A' returns length 2, and the 'A' is decoded next as itself.
    if (j >= s.size() || (static_cast<uint8_t>(s[j]) & 0xC0) != 0x80) return {0xFFFD, j - i, false};
    cp = (cp << 6) | (static_cast<uint8_t>(s[j]) & 0x3F);
    // The second byte already rules out overlong forms, surrogates and values above U+10FFFF:
    // it is then not part of the invalid sequence.
    if (k == 0 && n == 2 && ((b0 == 0xE0 && cp < 0x20) || (b0 == 0xED && cp >= 0x360)))
      return {0xFFFD, j - i, false};
    // Only the second byte has been added here: F4 90 gives 0x110, which the last 12 bits would
    // turn into 0x110000.
    if (k == 0 && n == 3 && ((b0 == 0xF0 && cp < 0x10) || (b0 == 0xF4 && cp >= 0x110)))
      return {0xFFFD, j - i, false};
  }
  return {cp, j - i, true};
}

// Walks back over at most four bytes, the longest UTF-8 sequence, to a byte that is not a
// continuation. Returns `end` itself when there is none, which callers must test for.
size_t utf8_char_start_before(std::string_view s, size_t end) {
  size_t i = end;
  for (int k = 0; k < 4 && i > 0; ++k) {
    --i;
    if ((static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) return i;
  }
  return end;
}

bool is_valid_utf8(std::string_view s, Utf8Policy policy) {
  for (size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i, policy);
    if (!c.valid) return false;
    i += c.len;
  }
  return true;
}

// Each bad byte gets its own U+FFFD: E2 82 before an 'A' gives two here, but one in utf8_lossy.
std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i);
    if (c.valid)
      out.append(s.substr(i, c.len));
    else
      out += "\xEF\xBF\xBD";
    i += c.len;
  }
  return out;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8_lossy(s, i);
    append_utf8(out, c.cp);
    i += c.len;
  }
  return out;
}

// A bad byte counts as one character. The cut falls between decoded units, so no valid character
// is split.
std::string_view utf8_prefix(std::string_view s, size_t max_chars) {
  size_t i = 0;
  for (size_t chars = 0; i < s.size() && chars < max_chars; ++chars) i += decode_utf8(s, i).len;
  return s.substr(0, i);
}

// Does not check for surrogates or the upper limit. U+20AC takes the three-byte branch and becomes
// E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// ---- white space and case --------------------------------------------------------------------

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Returns a view into `s`, so the text must outlive it. Structural decoding means that even the
// overlong C0 A0 reads as a space and is trimmed.
std::string_view trim_white_space(std::string_view s) {
  // Structural decoding: the trim has always looked only at the shape of each sequence.
  auto space_at = [&](size_t i, size_t& len) {
    const Utf8Char c = decode_utf8(s, i, Utf8Policy::Structural);
    len = c.len;
    return c.valid && is_unicode_white_space(c.cp);
  };
  size_t begin = 0;
  size_t len = 0;
  while (begin < s.size() && space_at(begin, len)) begin += len;
  size_t end = s.size();
  while (end > begin) {
    const size_t start = utf8_char_start_before(s, end);
    // Stray continuation bytes at `begin` can send the backward walk into the white space already
    // trimmed, as with a space followed by 0x80.
    if (start == end || start < begin) break;
    if (!space_at(start, len) || start + len != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string_view trim_ascii_space(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const size_t b = s.find_first_not_of(kBlanks);
  // All-blank input gives an empty view at the end of `s`, still inside the same buffer.
  if (b == std::string_view::npos) return s.substr(s.size());
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = ascii_lower(ch);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = ascii_upper(ch);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Works on the lossy decoding, so broken input still gives valid UTF-8. Characters beyond ASCII
// are copied unescaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8_lossy(s, i);
    switch (c.cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        // An invalid sequence carries U+FFFD, which matches no case above, so it always arrives
        // here.
        if (!c.valid) {
          out += "\xEF\xBF\xBD";
        } else if (c.cp < 0x20 || c.cp == 0x7F) {
          out += "\\u{";
          if (c.cp >= 0x10) out += kHexDigits[c.cp >> 4];
          out += kHexDigits[c.cp & 15];
          out += '}';
        } else {
          out.append(s.substr(i, c.len));
        }
    }
    i += c.len;
  }
  return out + "\"";
}

// ---- hex and Base64 --------------------------------------------------------------------------

bool is_hex_text(std::string_view s) {
  // Empty text passes, so a caller that needs digits must check the length too.
  for (char c : s)
    if (!is_hex_digit(c)) return false;
  return true;
}

std::string hex_lower(std::span<const uint8_t> bytes) {
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
  return out;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time. Every byte outside the alphabet maps to -1, '=' included, so padding
// needs handling before or beside the lookup.
constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

int sextet(char c) {
  return kTable[static_cast<uint8_t>(c)];
}

std::string symbol_error(std::string_view what, size_t offset, char c) {
  // Shows the byte as a number from 0 to 255, so unprintable symbols stay readable in the message.
  return std::string(what) + " " + std::to_string(static_cast<unsigned>(static_cast<uint8_t>(c))) +
         ", offset " + std::to_string(offset) + ".";
}

// Accepts just one spelling for each byte sequence: padding only at the very end, full groups of
// four, and no leftover bits set.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> decode_canonical(
    std::string_view text) {
  std::vector<uint8_t> out;
  if (text.empty()) return out;
  // Counting stops at three, enough to tell too much padding from the legal two. Any '=' further
  // left falls in the body and is reported as an invalid symbol.
  size_t pad = 0;
  while (pad < text.size() && pad < 3 && text[text.size() - 1 - pad] == '=') ++pad;
  const size_t body = text.size() - pad;
  const char* const s = text.data();
  // A stray character is reported before a length problem: it is the more useful of the two.
  for (size_t i = 0; i < body; ++i)
    if (sextet(s[i]) < 0) return std::unexpected(symbol_error("Invalid symbol", i, s[i]));
  if (text.size() % 4 != 0 || pad > 2) return std::unexpected("Invalid padding");

  // Eight characters with one '=' give 8 / 4 * 3 - 1 = 5 bytes.
  out.resize(text.size() / 4 * 3 - pad);
  uint8_t* o = out.data();
  const size_t full = body / 4 * 4;  // groups without padding
  for (size_t i = 0; i < full; i += 4, o += 3) {
    const uint32_t v = (uint32_t(sextet(s[i])) << 18) | (uint32_t(sextet(s[i + 1])) << 12) |
                       (uint32_t(sextet(s[i + 2])) << 6) | uint32_t(sextet(s[i + 3]));
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
  }
  if (pad > 0) {
    const size_t i = full;
    uint32_t v = (uint32_t(sextet(s[i])) << 18) | (uint32_t(sextet(s[i + 1])) << 12);
    if (pad == 1) v |= uint32_t(sextet(s[i + 2])) << 6;
    o[0] = static_cast<uint8_t>(v >> 16);
    if (pad == 1) o[1] = static_cast<uint8_t>(v >> 8);
    // Canonical form: the bits below the last encoded byte must be zero.
    if ((pad == 2 && (v & 0xFFFF) != 0) || (pad == 1 && (v & 0xFF) != 0)) {
      // Names the last symbol before the padding. "QQ==" leaves v at 0x410000 and passes; "QR=="
      // leaves 0x411000 and is refused at offset 1.
      const size_t at = i + 3 - pad;
      return std::unexpected(symbol_error("Invalid last symbol", at, s[at]));
    }
  }
  return out;
}

// Decodes each group by itself, so separately encoded pieces may be joined: "QQ==Qg==" gives "AB".
// Leftover bits below the last byte are dropped unchecked, so "QR==" also gives "A".
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> decode_records(
    std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("base64 长度错误"));
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t g = 0; g < text.size(); g += 4) {
    std::string_view q = text.substr(g, 4);
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int s = 0;
      if (q[k] != '=') {
        s = sextet(q[k]);
        if (s < 0) return std::unexpected(std::string("base64 非法字符"));
      }
      // A '=' adds six zero bits, which keeps the other symbols in their places.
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

}  // namespace

// Adds to what `out` already holds. `data` must not point into `out`, because the resize may move
// its buffer.
void append_base64(std::string& out, std::span<const uint8_t> data) {
  const size_t start = out.size();
  // Rounds up to whole groups, so 4 bytes take 8 characters. Filling with '=' puts the padding in
  // place before any symbol is written.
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
    // One or two bytes remain. A single 0x41 becomes 0x410000, giving symbols 16 and 16, and the
    // prefilled '=' complete "QQ==".
    const uint32_t v = (uint32_t{p[0]} << 16) | (rest == 2 ? uint32_t{p[1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text,
                                                               Base64Policy policy) {
  // Every policy other than Canonical takes the group-by-group decoder.
  return policy == Base64Policy::Canonical ? decode_canonical(text) : decode_records(text);
}

}  // namespace common
