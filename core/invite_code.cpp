#include "core/invite_code.h"

#include <cstdint>

#include "core/utf8_text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace core {

namespace {

// Decodes one code point of valid UTF-8 at `i`; returns its length.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

// Start of the code point that ends at `end` (exclusive).
size_t back(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    char32_t c;
    size_t n = decode(s, b, c);
    if (!is_white_space(c)) break;
    b += n;
  }
  while (e > b) {
    size_t start = back(s, e);
    char32_t c;
    decode(s, start, c);
    if (!is_white_space(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Full upper-casing, as far as it can matter here: ASCII letters, and the characters whose upper
// case is made only of ASCII letters. Every other character stays as it is, which the
// character-set check then refuses, as it would refuse its upper case.
std::string upper_case(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t n = decode(s, i, c);
    const char* ascii = nullptr;
    switch (c) {
      case 0x00DF:
        ascii = "SS";
        break;  // sharp s
      case 0x017F:
        ascii = "S";
        break;  // long s
      case 0x0131:
        ascii = "I";
        break;  // dotless i
      case 0xFB00:
        ascii = "FF";
        break;
      case 0xFB01:
        ascii = "FI";
        break;
      case 0xFB02:
        ascii = "FL";
        break;
      case 0xFB03:
        ascii = "FFI";
        break;
      case 0xFB04:
        ascii = "FFL";
        break;
      case 0xFB05:
        ascii = "ST";
        break;
      case 0xFB06:
        ascii = "ST";
        break;
      default:
        break;
    }
    if (ascii) {
      out += ascii;
    } else if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

bool in_code_alphabet(char c) {
  return (c >= 'A' && c <= 'Z' && c != 'I' && c != 'O') || (c >= '2' && c <= '9');
}

}  // namespace

std::optional<std::string> read_install_invite_code(std::string_view program_path) {
  if (program_path.empty()) return std::nullopt;
  std::string folder = platform::parent(program_path);
  if (folder.empty()) return std::nullopt;
  auto text = platform::read_file(platform::join(folder, "invite.dat"));
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::string code = upper_case(trim_white_space(*text));
  if (code.size() != 8) return std::nullopt;
  for (char c : code)
    if (!in_code_alphabet(c)) return std::nullopt;
  return code;
}

std::optional<std::string> get_install_invite_code() {
  return read_install_invite_code(platform::current_exe());
}

}  // namespace core
