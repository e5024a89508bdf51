#pragma once
// Classifies picture bytes by their first bytes (magic numbers).
#include <cstdint>
#include <span>
#include <string_view>

namespace icon_images {

// One of "image/x-icon", "image/png", "image/jpeg", "image/bmp", "image/gif", "image/webp",
// "image/svg+xml", "image/icns", "application/octet-stream". Looks at 200 bytes at most.
std::string_view sniff_image_mime(std::span<const uint8_t> bytes);

}  // namespace icon_images
