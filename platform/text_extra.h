#pragma once
// Unicode white space, as the program trims user texts and paths.
#include <string>
#include <string_view>

namespace platform {

// True for a code point with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// The text without leading and trailing White_Space characters. Invalid UTF-8 is kept as it is.
std::string_view trim_white_space(std::string_view s);
// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);
// ASCII A-Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace platform
