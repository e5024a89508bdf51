#include "core/invite_code.h"

#include <cstdint>

#include "common/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace core {

namespace {

// Full upper-casing, as far as it can matter here: ASCII letters, and the characters whose upper
// case is made only of ASCII letters. Every other character stays as it is, which the
// character-set check then refuses, as it would refuse its upper case.
std::string upper_case(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const common::Utf8Char ch = common::decode_utf8(s, i);
    const char32_t c = ch.cp;
    const size_t n = ch.len;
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
  if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
  std::string code = upper_case(common::trim_white_space(*text));
  if (code.size() != 8) return std::nullopt;
  for (char c : code)
    if (!in_code_alphabet(c)) return std::nullopt;
  return code;
}

std::optional<std::string> get_install_invite_code() {
  return read_install_invite_code(platform::current_exe());
}

}  // namespace core
