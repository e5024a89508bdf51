// libvips starts without its loadable modules; the BMP and ICO readers still work, their module
// coming in on first use, and the environment is left as a plain start leaves it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <cstdint>
#include <string>
#include <vector>

#include "icon_images/image_codec.h"
#include "icon_images/vips_start.h"

namespace {

using icon_images::ImageFormat;

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// A 2 x 1 24-bit BMP: red, then blue (stored bottom-up, BGR, rows padded to 4 bytes).
std::vector<uint8_t> two_pixel_bmp() {
  std::vector<uint8_t> b = {'B', 'M'};
  put32(b, 14 + 40 + 8);
  put32(b, 0);
  put32(b, 14 + 40);
  put32(b, 40);
  put32(b, 2);
  put32(b, 1);
  put16(b, 1);
  put16(b, 24);
  for (uint32_t v : {0u, 8u, 2835u, 2835u, 0u, 0u}) put32(b, v);
  for (uint8_t v : {0, 0, 255, 255, 0, 0, 0, 0}) b.push_back(v);
  return b;
}

// An icon with one 2 x 1 PNG frame: green, then half-transparent white.
std::vector<uint8_t> two_pixel_ico() {
  const std::vector<uint8_t> rgba = {0, 255, 0, 255, 255, 255, 255, 128};
  auto png = icon_images::encode_png_rgba8(rgba, 2, 1);
  EXPECT_TRUE(png) << png.error();
  std::vector<uint8_t> b;
  put16(b, 0);
  put16(b, 1);
  put16(b, 1);
  b.push_back(2);
  b.push_back(1);
  b.push_back(0);
  b.push_back(0);
  put16(b, 1);
  put16(b, 32);
  put32(b, static_cast<uint32_t>(png->size()));
  put32(b, 6 + 16);
  b.insert(b.end(), png->begin(), png->end());
  return b;
}

bool has_operation(const char* name) {
  return vips_type_find("VipsOperation", name) != 0;
}

TEST(VipsStart, ModulesLoadOnlyWhenAFormatNeedsThem) {
  // Every case of this program starts libvips as the program does, so whichever ran first, no
  // module a plain start maps in is there; only whether a BMP or ICO was read yet depends on the
  // order the cases run in.
  const bool first_start = vips_get_argv0() == nullptr;
  if (first_start && g_getenv("VIPSHOME"))
    GTEST_SKIP() << "VIPSHOME is set: libvips starts from there";

  icon_images::start_vips();
  EXPECT_TRUE(has_operation("jpegload_buffer"));  // built in
  for (const char* op : {"heifload_buffer", "pdfload_buffer", "openslideload", "jxlload_buffer"})
    EXPECT_FALSE(has_operation(op)) << op;
  if (first_start) {
    EXPECT_FALSE(has_operation("magickload_buffer"));
  }
  // Left pointing at the real installation, as libvips itself leaves it.
  const char* home = g_getenv("VIPSHOME");
  ASSERT_NE(home, nullptr);
  struct stat st {};
  EXPECT_EQ(::stat(home, &st), 0) << home;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ImageFormat format;
    std::vector<uint8_t> rgba;
  } cases[] = {
      {"BMP", two_pixel_bmp(), ImageFormat::Bmp, {255, 0, 0, 255, 0, 0, 255, 255}},
      {"ICO", two_pixel_ico(), ImageFormat::Ico, {0, 255, 0, 255, 255, 255, 255, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pic = icon_images::decode_image(c.bytes, c.format);
    ASSERT_TRUE(pic) << pic.error();
    EXPECT_EQ(pic->width(), 2u);
    EXPECT_EQ(pic->height(), 1u);
    auto rgba = icon_images::to_rgba8(*pic);
    ASSERT_TRUE(rgba) << rgba.error();
    EXPECT_EQ(*rgba, c.rgba);
  }
  EXPECT_TRUE(has_operation("magickload_buffer"));
  EXPECT_FALSE(has_operation("heifload_buffer"));
}

}  // namespace
