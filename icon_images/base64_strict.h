#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding). The decoder is strict: canonical padding
// only, no characters outside the alphabet (white space inside the text included), and no
// non-zero bits left over in the last character.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace folder_icons {

std::string base64_encode(std::span<const uint8_t> data);
std::string base64_encode(std::string_view data);

// The error is the decoder's own text, which callers put after their fixed prefix.
std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

// What every command that takes picture data as text does: trim Unicode white space at both ends,
// then decode strictly.
std::expected<std::vector<uint8_t>, std::string> decode_data_argument(std::string_view text);

// "data:{mime};base64,{base64}"
std::string data_url(std::string_view mime, std::span<const uint8_t> data);

}  // namespace folder_icons
