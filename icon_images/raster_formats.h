#pragma once
// Readers for the picture formats libvips has no loader for: TGA, DDS, QOI, farbfeld (our own,
// they are small) and OpenEXR (through the OpenEXR library). Each checks the sizes the header
// claims against what the bytes can hold and against a memory limit before allocating, and each
// reads its header alone first, so that a road can judge the whole cost before anything is decoded.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace icon_images {

enum class SampleType { U8, U16, F32 };

// Decoded samples, row after row from the top, in host byte order. bands: 1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA.
struct RasterImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int bands = 0;
  SampleType type = SampleType::U8;
  std::vector<uint8_t> samples;
};

using RasterResult = std::expected<RasterImage, std::string>;

// What a header says the decode will give, once the bytes can hold that many pixels and the
// samples fit max_bytes: the same checks the decode makes, without decoding a pixel.
struct RasterHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bands = 0;
  SampleType type = SampleType::U8;
};
using RasterHeaderResult = std::expected<RasterHeader, std::string>;

[[nodiscard]] RasterHeaderResult read_tga_header(std::span<const uint8_t> bytes,
                                                 uint64_t max_bytes);
[[nodiscard]] RasterHeaderResult read_dds_header(std::span<const uint8_t> bytes,
                                                 uint64_t max_bytes);
[[nodiscard]] RasterHeaderResult read_qoi_header(std::span<const uint8_t> bytes,
                                                 uint64_t max_bytes);
[[nodiscard]] RasterHeaderResult read_farbfeld_header(std::span<const uint8_t> bytes,
                                                      uint64_t max_bytes);
// Reads the header and the chunk table through the OpenEXR library; max_bytes bounds the samples
// and the library's buffer together.
[[nodiscard]] RasterHeaderResult read_openexr_header(std::span<const uint8_t> bytes,
                                                     uint64_t max_bytes);
// What the OpenEXR reader holds beside the samples it hands out while it decodes a w x h picture
// (the library's half-float RGBA buffer, and its buffers of the chunk being read).
[[nodiscard]] uint64_t openexr_reader_bytes(std::span<const uint8_t> bytes, uint64_t width,
                                            uint64_t height);

// max_bytes bounds the decoded samples.
[[nodiscard]] RasterResult decode_tga(std::span<const uint8_t> bytes, uint64_t max_bytes);
[[nodiscard]] RasterResult decode_dds(std::span<const uint8_t> bytes, uint64_t max_bytes);
[[nodiscard]] RasterResult decode_qoi(std::span<const uint8_t> bytes, uint64_t max_bytes);
[[nodiscard]] RasterResult decode_farbfeld(std::span<const uint8_t> bytes, uint64_t max_bytes);
// Half and full float channels come back as 32-bit floats (RGB or RGBA, linear light).
[[nodiscard]] RasterResult decode_openexr(std::span<const uint8_t> bytes, uint64_t max_bytes);

}  // namespace icon_images
