#pragma once
// A stand-in machine with a data drive and a driven clock, and pictures made with libvips, for
// the icon-image tests.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_paths.h"
#include "icon_images/vips_start.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/test_machine.h"

namespace images_test {

inline std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string text_of(std::span<const uint8_t> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Encodes a picture whose pixels come from `pixel(x, y, band)`, in the format of `suffix`
// (".png", ".jpg", ".tif", ".webp", ".gif", ".ppm", ".bmp").
// libvips is started as the program starts it, whichever case runs first: a plain start would
// load every module and let the code under test find loaders the program never has.
template <class F>
std::string make_picture(int w, int h, int bands, const char* suffix, F pixel,
                         VipsBandFormat format = VIPS_FORMAT_UCHAR) {
  icon_images::start_vips();
  // The BMP encoder is ImageMagick's, a module the program loads only to read BMP and ICO.
  if (std::string_view(suffix) == ".bmp") {
    EXPECT_TRUE(icon_images::load_magick_loaders());
  }
  const size_t sample = format == VIPS_FORMAT_USHORT ? 2 : 1;
  std::vector<uint8_t> mem(static_cast<size_t>(w) * h * bands * sample);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < bands; ++b) {
        const size_t i = (static_cast<size_t>(y) * w + x) * bands + b;
        const unsigned v = pixel(x, y, b);
        if (sample == 2)
          std::memcpy(&mem[i * 2], &v, 2);
        else
          mem[i] = static_cast<uint8_t>(v);
      }
  VipsImage* raw = vips_image_new_from_memory_copy(mem.data(), mem.size(), w, h, bands, format);
  // Tagged so that the encoder keeps 16-bit samples instead of clipping them to 8 bits.
  VipsImage* img = nullptr;
  vips_copy(raw, &img, "interpretation",
            format == VIPS_FORMAT_USHORT
                ? (bands <= 2 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)
                : (bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB),
            nullptr);
  g_object_unref(raw);
  void* buf = nullptr;
  size_t len = 0;
  const int rc = vips_image_write_to_buffer(img, suffix, &buf, &len, nullptr);
  g_object_unref(img);
  EXPECT_EQ(rc, 0) << vips_error_buffer();
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// A smooth RGB picture.
inline std::string gradient(int w, int h, const char* suffix = ".png", int bands = 3) {
  return make_picture(w, h, bands, suffix, [&](int x, int y, int b) {
    return static_cast<unsigned>(b == 3 ? 255 : (x * 255 / std::max(w - 1, 1) + y + b * 40) % 256);
  });
}

struct PngInfo {
  uint32_t width = 0, height = 0;
  int depth = 0, colour_type = -1;
  std::vector<std::string> chunks;
};
inline uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}
inline PngInfo png_info(std::span<const uint8_t> png) {
  PngInfo info;
  if (png.size() < 33) return info;
  info.width = be32(png, 16);
  info.height = be32(png, 20);
  info.depth = png[24];
  info.colour_type = png[25];
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = be32(png, at);
    info.chunks.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    at += size_t{len} + 12;
  }
  return info;
}

// RGBA pixels of a PNG decoded by libvips (an independent read-back of what we encoded).
struct Rgba {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
};
inline Rgba decode_rgba(std::span<const uint8_t> png) {
  icon_images::start_vips();
  Rgba out;
  VipsImage* img = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
  if (!img) return out;
  out.w = vips_image_get_width(img);
  out.h = vips_image_get_height(img);
  size_t len = 0;
  void* mem = vips_image_write_to_memory(img, &len);
  out.px.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + len);
  g_free(mem);
  g_object_unref(img);
  return out;
}

class ImagesTest : public ::testing::Test {
 protected:
  ImagesTest() : machine_({drive('D', "Data")}) {}

  static platform::DriveConfig drive(char letter, const char* label) {
    platform::DriveConfig d;
    d.letter = letter;
    d.label = label;
    return d;
  }
  void SetUp() override { platform::set_clock(&clock_); }
  void TearDown() override { platform::set_clock(nullptr); }

  static std::string write(std::string_view path, std::string_view bytes) {
    EXPECT_TRUE(platform::create_dir_all(platform::parent(path))) << path;
    EXPECT_TRUE(platform::write_file(path, bytes)) << path;
    return std::string(path);
  }
  static std::string read(std::string_view path) { return platform::read_file(path).value_or(""); }
  static uint32_t attrs(std::string_view path) {
    return platform::get_attributes(path).value_or(platform::kInvalidFileAttributes);
  }
  static std::filesystem::path host(std::string_view path) {
    return platform::to_host(path).value_or(std::filesystem::path());
  }
  static std::string profile() { return platform::get_env("USERPROFILE").value_or(""); }
  int64_t now() { return clock_.now_unix_ms(); }

  platform::TestMachine machine_;
  platform::ManualClock clock_{1'700'000'000'123};
};

}  // namespace images_test
