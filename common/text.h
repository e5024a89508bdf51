#pragma once
// Text helpers shared by every layer: UTF-8 decoding under one explicit policy, Unicode white
// space, ASCII case, hex and Base64.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// ---- UTF-8 ----------------------------------------------------------------------------------

// How much a decoder checks.
//  Strict:     RFC 3629. Overlong forms, surrogates (U+D800..U+DFFF) and code points above
//              U+10FFFF are invalid.
//  Structural: a lead byte of the 2-, 3- or 4-byte pattern followed by enough continuation
//              bytes; the value is not checked. For code that walks text which was already
//              valid (JSON, paths the program made) and must never refuse a character.
enum class Utf8Policy { Strict, Structural };

// One decoded character. An invalid sequence is one byte long; `cp` then holds that byte.
struct Utf8Char {
  char32_t cp = 0;
  size_t len = 1;
  bool valid = true;
};

// The character starting at s[i] (i < s.size()).
Utf8Char decode_utf8(std::string_view s, size_t i, Utf8Policy policy = Utf8Policy::Strict);
// The character starting at s[i] as the usual lossy converters read it: an invalid sequence is
// its longest prefix that could still begin a valid character (at least one byte), read as
// U+FFFD with `valid` false, so that "\xE4\xB8" followed by "a" is one U+FFFD, then "a".
Utf8Char decode_utf8_lossy(std::string_view s, size_t i);
// Start of the character that ends just before `end`: steps back over at most three
// continuation bytes. Answers `end` when there is nothing before it.
size_t utf8_char_start_before(std::string_view s, size_t end);

bool is_valid_utf8(std::string_view s, Utf8Policy policy = Utf8Policy::Strict);
// Replaces every invalid byte with U+FFFD (strict policy), so the text can be stored and sent
// as JSON.
std::string sanitize_utf8(std::string_view s);
// Replaces every invalid sequence with U+FFFD as decode_utf8_lossy reads it (one U+FFFD for a
// truncated character), the way the usual lossy converters do.
std::string utf8_lossy(std::string_view s);
// The first `max_chars` characters (an invalid byte counts as one).
std::string_view utf8_prefix(std::string_view s, size_t max_chars);
// Appends one code point as UTF-8 (no check of the value).
void append_utf8(std::string& out, char32_t cp);

// ---- white space and case --------------------------------------------------------------------

// True for a code point with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// Without leading and trailing White_Space characters. Invalid UTF-8 stops the trim where it
// stands and is kept as it is.
std::string_view trim_white_space(std::string_view s);
// Without leading and trailing ASCII blanks (space, \t, \n, \v, \f, \r).
std::string_view trim_ascii_space(std::string_view s);

constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// ASCII A-Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// Equal when ASCII letters are compared without case; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b);

// Text in the debug form logs and parser messages show: in double quotes, with \" \\ \n \r \t
// \0 escaped and other control characters (below U+0020, U+007F) as \u{hex}. An invalid UTF-8
// byte shows as U+FFFD.
std::string debug_quoted(std::string_view s);

// ---- hex and Base64 --------------------------------------------------------------------------

// The value of one hexadecimal digit (either case), or -1 for any other byte.
constexpr int hex_digit_value(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}
constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }
// True when every byte is a hexadecimal digit (either case); true for empty text.
bool is_hex_text(std::string_view s);

std::string hex_lower(std::span<const uint8_t> bytes);
inline std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::span<const uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
// Appends the encoding to `out` with one allocation (pictures of tens of megabytes pass here).
void append_base64(std::string& out, std::span<const uint8_t> bytes);

// Two decoders, because stored records and the interface have always answered differently:
//  Canonical: "=" only at the end (at most two), a length that is a multiple of four, no
//             character outside the alphabet (white space included) and no set bits left over
//             in the last character. Errors: "Invalid symbol {byte}, offset {i}.",
//             "Invalid padding", "Invalid last symbol {byte}, offset {i}.". Empty text is empty.
//  Records:   what the vault's records hold: "base64 长度错误" for a length that is not a
//             multiple of four, "base64 非法字符" for a character outside the alphabet; "="
//             marks the end of a group.
enum class Base64Policy { Canonical, Records };
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> base64_decode(
    std::string_view text, Base64Policy policy = Base64Policy::Canonical);

}  // namespace common
