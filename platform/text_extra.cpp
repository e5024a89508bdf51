/*
 * Trims Unicode white space from both ends of UTF-8 text, and offers ASCII lowering and UTF-8
 * encoding beside it. Trimming decodes forward from the start, then steps back from the end one
 * lead byte at a time, and stops at the first character that is not white space or does not
 * decode. The trimmed result is a view into the caller's bytes, which must outlive it.
 */
#include "platform/text_extra.h"

#include <cstdint>

namespace platform {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Decodes the code point starting at s[i]; 0xFFFFFFFF and a length of 1 for an invalid lead.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto b = static_cast<uint8_t>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  // The lead byte's high bits give the length: 0xE3 means 3 bytes, while a stray continuation byte
  // such as 0x80 gives 0.
  size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0xFFFFFFFF;
  // Keeps the lead's payload bits. For 0xE3 0x80 0x80 the mask is 0x7F >> 3 = 0x0F, and c goes
  // 0x3, 0xC0, 0x3000, the ideographic space.
  char32_t c = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    auto cb = static_cast<uint8_t>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0xFFFFFFFF;
    c = (c << 6) | (cb & 0x3F);
  }
  len = n;
  return c;
}

// Start of the code point that ends just before `end`, or `end` when the bytes there are not a
// complete sequence.
size_t prev_start(std::string_view s, size_t end) {
  size_t i = end;
  // Four steps are enough, as no UTF-8 sequence is longer than 4 bytes.
  for (int k = 0; k < 4 && i > 0; ++k) {
    --i;
    if ((static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) return i;
  }
  return end;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    char32_t c = decode_at(s, begin, len);
    if (!is_unicode_white_space(c)) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = prev_start(s, end);
    // The step back can pass begin: in a space followed by a stray 0x80, begin is 1 but the lead
    // byte found is the space at 0.
    if (start == end || start < begin) break;
    size_t len;
    char32_t c = decode_at(s, start, len);
    // The character must end exactly at end; otherwise stray bytes after a space would be cut off
    // along with it.
    if (start + len != end || !is_unicode_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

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

}  // namespace platform
