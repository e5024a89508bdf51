#pragma once
// Decoding, resampling and PNG encoding of pictures, on libvips. Pictures stay in their decoded
// pixel format (grey, grey+alpha, RGB, RGBA; 8 or 16 bits or floating point) until converted.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "icon_images/picture_bounds.h"

struct _VipsImage;

namespace icon_images {

enum class ImageFormat {
  Png,
  Jpeg,
  Gif,
  WebP,
  Tiff,
  Bmp,
  Ico,
  Hdr,
  Pnm,
  Tga,
  Dds,
  OpenExr,
  Farbfeld,
  Qoi,
  Avif,
};

// The format a file name's extension names (case-insensitive), or none.
[[nodiscard]] std::optional<ImageFormat> format_from_extension(std::string_view path);
// The format the first bytes show, or none.
[[nodiscard]] std::optional<ImageFormat> format_from_content(std::span<const uint8_t> bytes);

// The most a decode may hold: the picture budget (picture_bounds.h), 512 MiB.
inline constexpr uint64_t kDecodeMemoryLimit = kPictureBudget;

// A decoded picture, held in memory. Copies share the pixels (they are never changed in place).
class Picture {
 public:
  Picture() = default;
  explicit Picture(_VipsImage* adopted) : img_(adopted) {}
  Picture(const Picture& o);
  Picture& operator=(const Picture& o);
  Picture(Picture&& o) noexcept : img_(o.img_) { o.img_ = nullptr; }
  Picture& operator=(Picture&& o) noexcept;
  ~Picture();

  uint32_t width() const;
  uint32_t height() const;
  int bands() const;
  bool is_float() const;
  _VipsImage* get() const { return img_; }
  explicit operator bool() const { return img_ != nullptr; }

 private:
  _VipsImage* img_ = nullptr;
};

struct DecodeOptions {
  // When set, a picture larger than fit_within x fit_within on either side comes back fitted
  // inside it with Lanczos3, keeping its aspect ratio (see fit_dimensions). A JPEG is then
  // decoded already reduced by 2, 4 or 8, a WebP to twice the fitted size, where that leaves at
  // least a factor of two for the Lanczos3 step.
  std::optional<uint32_t> fit_within;
  // An icon file: the picture whose size is nearest to this (a larger one on a tie, as scaling
  // down looks better) instead of the largest.
  std::optional<uint32_t> icon_size = std::nullopt;
  // The most the decode may hold at its peak (the loader's own buffers beside the picture it
  // hands out, then the picture beside what fitting it holds), and the largest picture as
  // stored; both judged from the header before any pixel is decoded.
  uint64_t max_bytes = kDecodeMemoryLimit;
  // What the caller's road holds after the decode (its RGBA copy, resize buffers, the copies of
  // a render), from the size the decode hands out; held to max_bytes with the decode's own peak,
  // before any pixel is decoded.
  RoadBytes road = {};
  // Bytes the caller holds already, and pixels it went over already (earlier pictures of the same
  // road), counted with the rest.
  uint64_t held = 0;
  uint64_t held_pixels = 0;
  // The most pixels the loader may hand out (after any shrink on load), and the work a JPEG's
  // scans may ask for (check_jpeg_work), are held to the picture budget too.
  uint64_t max_pixels = kPicturePixels;
};

// Decodes with the given format's decoder only: bytes of another format fail. Errors are the
// decoder's text.
[[nodiscard]] std::expected<Picture, std::string> decode_image(std::span<const uint8_t> bytes,
                                                               ImageFormat format,
                                                               const DecodeOptions& options = {});

// An icon file's directory as the ICO decoder reads it, without decoding a picture: the header,
// at least one entry, the whole directory, every entry's picture inside the file and starting as
// a PNG stream or a bitmap header does, its PNG pictures the size the directory lists
// (check_ico_listed_sizes), and the pictures held to the memory limit (check_ico_size). Errors:
// "不是 ICO 文件", "ICO 文件中没有图片", "ICO 目录不完整", "ICO 图片数据不完整",
// "ICO 中 PNG 图片的尺寸与目录不符", memory_limit_text.
[[nodiscard]] std::expected<void, std::string> check_ico_directory(
    std::span<const uint8_t> bytes, uint64_t max_bytes = kDecodeMemoryLimit);

// Lanczos3 to exactly width x height (each at least 1), separable, vertical pass first.
[[nodiscard]] std::expected<Picture, std::string> resize_lanczos3(const Picture& in, uint32_t width,
                                                                  uint32_t height);
// The dimensions a w x h picture gets when fitted inside bound x bound (single precision, halves
// away from zero, at least 1); nothing when it already fits.
[[nodiscard]] std::optional<std::pair<uint32_t, uint32_t>> fit_dimensions(uint32_t w, uint32_t h,
                                                                          uint32_t bound);

[[nodiscard]] std::expected<Picture, std::string> crop(const Picture& in, uint32_t x, uint32_t y,
                                                       uint32_t w, uint32_t h);

// A picture as 8-bit RGBA (to_rgba8), row after row.
struct Rgba8Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};
// decode_image, then to_rgba8; a picture libvips reads whole is converted as its loader reads it,
// without holding it in its own format beside the RGBA copy.
[[nodiscard]] std::expected<Rgba8Picture, std::string> decode_rgba8(
    std::span<const uint8_t> bytes, ImageFormat format, const DecodeOptions& options = {});

// 8-bit RGBA, row by row: grey spreads to the colour channels, missing alpha becomes 255, 16-bit
// and floating-point channels are scaled to 0..255.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> to_rgba8(const Picture& in);

// An 8-bit RGBA PNG with only IHDR, IDAT and IEND chunks; fast deflate, adaptive row filters
// (one filter, deflated on several threads, from a million pixels on).
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> encode_png_rgba8(
    std::span<const uint8_t> rgba, uint32_t width, uint32_t height);
// A PNG in the picture's own format (grey, grey+alpha, RGB, RGBA at 8 or 16 bits). Floating-point
// and other formats PNG cannot hold fail.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> encode_png(const Picture& in);

// The error text libvips collected for the failed call (and clears it); "图片数据无效" when it
// collected none.
std::string vips_error_text();

// A picture file read whole (at most 1 GiB) from a regular file opened and checked, never a
// folder or a device; failures read "图片加载失败: …".
[[nodiscard]] std::expected<std::string, std::string> read_picture_file(const std::string& path);

// Keeps only the IHDR, IDAT and IEND chunks of a PNG stream.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> keep_critical_png_chunks(
    std::span<const uint8_t> png);

}  // namespace icon_images
