// The banded PNG writer when a band's memory runs out: the writer reports the failure instead of
// a broken file. Operator new is replaced here (hence a program of its own) so that the blocks a
// band deflates into can be refused while a test asks for it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "icon_images/image_codec.h"
#include "test_support/replaced_new.h"

namespace {

// The size of the blocks a band deflates into (one IDAT chunk's worth).
constexpr size_t kBandPiece = size_t{1} << 18;
// While set, that many more band blocks are given, and every one after is refused.
std::atomic<bool> g_refusing{false};
std::atomic<int> g_pieces_left{0};

}  // namespace

namespace test_support::replaced_new {

void* take(size_t n) {
  if (n == kBandPiece && g_refusing.load() && g_pieces_left.fetch_sub(1) <= 0)
    throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void give(void* p) noexcept {
  std::free(p);
}

}  // namespace test_support::replaced_new

namespace {

// 1200 x 1000 of noise: over a million pixels, so written in bands, each needing blocks of its
// own.
std::vector<uint8_t> noise() {
  std::vector<uint8_t> rgba(size_t{1200} * 1000 * 4);
  uint32_t x = 12345;
  for (auto& v : rgba) v = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  return rgba;
}

TEST(PngBands, ABandWhoseMemoryRunsOutFailsTheWrite) {
  const auto rgba = noise();
  ASSERT_TRUE(icon_images::encode_png_rgba8(rgba, 1200, 1000));
  for (int given : {0, 3}) {
    SCOPED_TRACE(given);
    g_pieces_left = given;
    g_refusing = true;
    auto png = icon_images::encode_png_rgba8(rgba, 1200, 1000);
    g_refusing = false;
    ASSERT_FALSE(png) << "a PNG of " << png->size() << " bytes reported as written";
    EXPECT_EQ(png.error(), "PNG 压缩失败");
  }
}

}  // namespace
