#pragma once
// Small UTF-8 helpers: validity, repair, and cutting by characters rather than bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace core {

bool is_valid_utf8(std::string_view s);
// Replaces every invalid sequence with U+FFFD, so the text can be stored and sent as JSON.
std::string sanitize_utf8(std::string_view s);
// The first `max_chars` characters of valid UTF-8 text (the whole text when it is shorter).
std::string_view utf8_prefix(std::string_view s, size_t max_chars);

}  // namespace core
