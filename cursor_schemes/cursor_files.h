#pragma once
// The two cursor file formats the program writes (".cur" with one picture at every cursor size,
// RIFF ".ani" animated cursors), the picture steps that prepare their images, and the rebuilding
// of stored scheme files from the source pictures kept beside them.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "icon_images/image_codec.h"
#include "platform/error.h"

namespace cursor_schemes {

// 8-bit RGBA, rows top-down, R G B A per pixel, not premultiplied.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  // A fully transparent picture.
  static RgbaImage transparent(uint32_t width, uint32_t height);
  uint8_t* at(uint32_t x, uint32_t y) { return &pixels[(size_t(y) * width + x) * 4]; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return &pixels[(size_t(y) * width + x) * 4]; }
  bool operator==(const RgbaImage&) const = default;
};

// Fractions of the picture's width and height, x first; 0 is the left/top edge, 1 the right/bottom.
struct Hotspot {
  float x = 0;
  float y = 0;
  bool operator==(const Hotspot&) const = default;
};

// Bytes before the image data of a ".cur" file: the 6-byte header and 15 directory entries.
inline constexpr uint32_t kCurDataStart = 6 + 16 * 15;

// Decodes a picture of the given format to 8-bit RGBA; the error is the decoder's text. The
// picture and its RGBA copy are counted at once (icon_images::decode_rgba8 holds less), with what
// `options` adds, within its limit.
[[nodiscard]] std::expected<RgbaImage, std::string> decode_picture(
    std::span<const uint8_t> bytes, icon_images::ImageFormat format,
    const icon_images::DecodeOptions& options = {});

// Pixel position of a hotspot in an m x m image: round(f x m), clamped to 0..m-1.
std::pair<uint16_t, uint16_t> scale_hotspot(Hotspot hotspot, uint32_t size);

// Premultiplies, resizes with Catmull-Rom and un-premultiplies, so that transparent pixels do not
// bleed their colour into the edges. A picture handed over (moved) is premultiplied in place.
RgbaImage resize_premultiplied(RgbaImage picture, uint32_t width, uint32_t height);

// Cuts a picture with a small subject in a large transparent margin down to a square around the
// subject (12% margin), moving the hotspot with it; anything else comes back unchanged.
std::pair<RgbaImage, Hotspot> trim_to_content(const RgbaImage& picture, Hotspot hotspot);

// The picture scaled to fit an n x n square, centred on a transparent canvas. A picture handed
// over (moved) is shrunk without a copy of it.
RgbaImage fit_square(RgbaImage picture, uint32_t n);

// The BMP header, the colour rows bottom-up as B G R A, and an all-zero AND mask.
std::vector<uint8_t> cursor_dib(const RgbaImage& picture);

// A ".cur" file holding the picture at every cursor size. Never fails. A picture handed over
// (moved) is shrunk without a copy of it.
std::vector<uint8_t> write_cursor_file(RgbaImage picture, Hotspot hotspot);

// A RIFF "ACON" file with one icon-format frame per picture, all shown `rate` jiffies (1/60 s;
// 0 counts as 1), named `name`. Never fails.
std::vector<uint8_t> write_ani_file(std::span<const RgbaImage> frames, Hotspot hotspot,
                                    uint32_t rate, std::string_view name);

// An 8-bit RGBA PNG; the error is "PNG 编码失败: {}".
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& picture);

// Writes the target atomically through "<name>.tmp" beside it (the extension replaced).
[[nodiscard]] platform::Status write_file_via_tmp(std::string_view path,
                                                  std::span<const uint8_t> bytes);

// The source picture that the render kept for a cursor file in its "src" folder, or none.
[[nodiscard]] std::optional<RgbaImage> load_cursor_image(std::string_view cursor_path);

// Rewrites a stored ".cur" file with the current writer, from its source picture or else its own
// largest image. With `keep_full`, a file that already holds 15 or more images is left alone.
// True only when a new, different file was written.
[[nodiscard]] bool rebuild_cur_file(std::string_view path, bool keep_full);

// Rewrites a stored ".ani" file from the frames in "src\frames" beside it. True only when a new,
// different file was written.
[[nodiscard]] bool rebuild_ani_file(std::string_view path);

}  // namespace cursor_schemes
