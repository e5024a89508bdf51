#pragma once
// UTF-8 and UTF-16 (Windows' wide strings) in both directions.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// UTF-8 as UTF-16; characters beyond U+FFFF become surrogate pairs and every invalid sequence
// becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);
// UTF-16 as UTF-8 with every unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view utf16);
// UTF-16 as UTF-8, or nothing when a surrogate is unpaired.
[[nodiscard]] std::optional<std::string> utf16_to_utf8_strict(std::u16string_view utf16);
// The Unicode scalar values of UTF-8 text (invalid sequences as U+FFFD), and back.
std::u32string utf8_to_utf32(std::string_view utf8);
std::string utf32_to_utf8(std::u32string_view text);

// UTF-16LE as bytes, the form of registry strings and desktop.ini files.
// UTF-8 text as UTF-16LE bytes; every invalid byte becomes one U+FFFD.
std::string utf8_to_utf16le(std::string_view utf8);
// UTF-16LE bytes as UTF-8 (a last odd byte is ignored): every unpaired surrogate becomes U+FFFD,
// or, strictly, nothing is answered.
std::string utf16le_to_utf8_lossy(std::string_view bytes);
[[nodiscard]] std::optional<std::string> utf16le_to_utf8_strict(std::string_view bytes);

}  // namespace platform
