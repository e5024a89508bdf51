// What rendering a cursor from a large picture holds at once: the frame and what fitting it
// takes, not copies of it. Operator new and delete are replaced here (hence a program of its own)
// so that the bytes the render keeps alive at once can be counted.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/text.h"
#include "cursor_schemes/cursor_files.h"
#include "cursor_schemes/cursor_render.h"
#include "test_support/replaced_new.h"
#include "test_support/test_machine.h"

namespace {

std::atomic<int64_t> g_live{0}, g_peak{0};

}  // namespace

namespace test_support::replaced_new {

void* take(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const int64_t live = g_live += static_cast<int64_t>(malloc_usable_size(p));
  for (int64_t peak = g_peak.load(); live > peak && !g_peak.compare_exchange_weak(peak, live);) {
  }
  return p;
}
void give(void* p) noexcept {
  if (!p) return;
  g_live -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace test_support::replaced_new

namespace {

using cursor_schemes::RgbaImage;

// Opaque, so that trimming leaves it as it is: 3000 x 2000 of one colour.
constexpr uint32_t kWidth = 3000, kHeight = 2000;
constexpr int64_t kPictureBytes = int64_t{kWidth} * kHeight * 4;

RgbaImage opaque() {
  RgbaImage p{kWidth, kHeight, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4)};
  for (size_t i = 0; i < p.pixels.size(); i += 4) {
    p.pixels[i] = 40;
    p.pixels[i + 1] = 120;
    p.pixels[i + 2] = 200;
    p.pixels[i + 3] = 255;
  }
  return p;
}

// The most bytes held at once while `work` runs, beyond what was held before it.
template <class Work>
int64_t peak_during(Work&& work) {
  const int64_t before = g_live.load();
  g_peak = before;
  work();
  return g_peak.load() - before;
}

// Shrinking a picture handed over holds no copy of it: only the rows of the vertical pass (a
// picture's width by 256 rows of four floats) and the small results.
TEST(PictureCopies, ShrinkingAHandedOverPictureHoldsNoCopyOfIt) {
  RgbaImage for_cursor = opaque(), for_frame = opaque();
  const int64_t cursor = peak_during([&] {
    cursor_schemes::write_cursor_file(std::move(for_cursor), {0.5f, 0.5f});
  });
  EXPECT_LT(cursor, kPictureBytes * 3 / 4) << "bytes held at once beyond the picture";
  const int64_t frame = peak_during([&] { cursor_schemes::fit_square(std::move(for_frame), 96); });
  EXPECT_LT(frame, kPictureBytes * 3 / 4) << "bytes held at once beyond the picture";
}

// A role rendered from one large frame holds the decoded frame and what shrinking it takes; the
// frame is not copied for a working copy, a trimmed copy and a premultiplied copy on the way.
TEST(PictureCopies, ARenderHoldsTheFrameOnce) {
  platform::TestMachine machine;
  auto png = cursor_schemes::encode_png(opaque());
  ASSERT_TRUE(png) << png.error();
  cursor_schemes::CursorAsset asset;
  asset.role = "wait";
  asset.hotspot = {0.5f, 0.5f};
  asset.frames.push_back(common::base64_encode(std::span<const uint8_t>(*png)));
  png->clear();
  png->shrink_to_fit();
  const int64_t held = peak_during([&] {
    auto r = cursor_schemes::render_cursor({{asset}});
    ASSERT_TRUE(r) << r.error();
  });
  EXPECT_LT(held, kPictureBytes * 2) << "bytes held at once by the render";
}

}  // namespace
