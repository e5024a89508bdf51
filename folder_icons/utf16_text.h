#pragma once
// UTF-16LE encoding and strict decoding for desktop.ini files.
#include <optional>
#include <string>
#include <string_view>

namespace folder_icons {

// UTF-8 text as UTF-16LE bytes (characters above U+FFFF as surrogate pairs). Invalid UTF-8
// sequences become U+FFFD.
std::string utf8_to_utf16le(std::string_view utf8);
// UTF-16LE bytes as UTF-8; nothing when a surrogate is unpaired. A last odd byte is ignored.
std::optional<std::string> utf16le_to_utf8(std::string_view bytes);
// "\\?\" removed when the text begins with exactly these four characters; "\\?\UNC\" (any
// letter case) becomes the "\\" of a share path.
std::string strip_long_prefix(std::string_view path);

}  // namespace folder_icons
