#pragma once
// Picture data as the interface sends and receives it: Base64 text (common/text.h, canonical
// policy) and data URLs.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace icon_images {

// What every command that takes picture data as text does: trim Unicode white space at both ends,
// then decode strictly. The error is the decoder's own text, which callers put after their fixed
// prefix.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> decode_data_argument(
    std::string_view text);

// "data:{mime};base64,{base64}"
std::string data_url(std::string_view mime, std::span<const uint8_t> data);

}  // namespace icon_images
