#pragma once
// The ICO container with PNG images: a 6-byte header, one 16-byte directory entry per picture,
// then the PNG streams back to back. Little-endian throughout.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace icon_images {

struct IcoPicture {
  uint32_t size = 0;         // edge length; 256 and above are recorded as 0
  std::vector<uint8_t> png;  // the picture's PNG stream
};

inline constexpr size_t kIcoHeaderSize = 6;
inline constexpr size_t kIcoEntrySize = 16;

// The image offsets of a file whose pictures have these PNG lengths; fails when the count does not
// fit the 16-bit field or an offset or length does not fit 32 bits.
[[nodiscard]] std::expected<std::vector<uint32_t>, std::string> ico_image_offsets(
    std::span<const uint64_t> lengths);

// Fails when the count does not fit the 16-bit field or an offset or length does not fit 32 bits.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> build_ico(
    std::span<const IcoPicture> pictures);

// A one-picture icon around a PNG stream.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> wrap_png_as_ico(
    uint32_t size, std::span<const uint8_t> png);

}  // namespace icon_images
