// What a picture's decode may hold, judged before it decodes: GIF and WebP headers built here,
// crafted the way a small file claims a huge picture, and pictures libvips writes, each decoded as
// the program's callers decode them (whole, or fitted inside a bound).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "icon_images/image_codec.h"
#include "icon_images/picture_bounds.h"
#include "images_fixture.h"
#include "test_support/huge_pictures.h"

namespace {

using icon_images::DecodeOptions;
using icon_images::ImageFormat;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMiB = 1 << 20;

// Little-endian bit packing, as GIF's codes and WebP's lossless stream are stored.
class Bits {
 public:
  void put(uint32_t value, int width) {
    acc_ |= uint64_t{value} << n_;
    n_ += width;
    for (; n_ >= 8; n_ -= 8, acc_ >>= 8) out_.push_back(uint8_t(acc_));
  }
  Bytes done() {
    if (n_ > 0) out_.push_back(uint8_t(acc_));
    return out_;
  }

 private:
  Bytes out_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

void le16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes sub_blocks(const Bytes& data) {
  Bytes out;
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
  }
  out.push_back(0);
  return out;
}

// Image data of `n` zero bytes: a pixel a code, nearly all the frame left unpainted.
Bytes zero_data(size_t n) {
  Bytes out = {2};
  const Bytes blocks = sub_blocks(Bytes(n, 0));
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

struct Frame {
  uint32_t left = 0, top = 0, w = 0, h = 0;
  Bytes data;
  bool restores = false;  // disposal: put back the canvas the frame found
};
// A GIF89a: a screen with a global table of two colours, then the frames.
Bytes gif(uint32_t screen_w, uint32_t screen_h, const std::vector<Frame>& frames) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  le16(b, screen_w);
  le16(b, screen_h);
  b.insert(b.end(), {0x80, 0, 0, 0x33, 0x66, 0x99, 0xFF, 0xFF, 0xFF});
  for (const auto& f : frames) {
    if (f.restores) b.insert(b.end(), {0x21, 0xF9, 4, 3 << 2, 0, 0, 0, 0});
    b.push_back(',');
    le16(b, f.left);
    le16(b, f.top);
    le16(b, f.w);
    le16(b, f.h);
    b.push_back(0);
    b.insert(b.end(), f.data.begin(), f.data.end());
  }
  b.push_back(';');
  return b;
}
Frame full_frame(uint32_t left, uint32_t top, uint32_t w, uint32_t h) {
  return {left, top, w, h, test_support::gif_one_colour_data(uint64_t{w} * h)};
}

// A lossless WebP of one colour whose five prefix codes hold one symbol each: no pixel costs a
// bit, so any size fits in 30 bytes.
Bytes webp_lossless(uint32_t w, uint32_t h) {
  Bits b;
  b.put(0x2F, 8);
  b.put(w - 1, 14);
  b.put(h - 1, 14);
  b.put(0, 1 + 3 + 1 + 1 + 1);  // no alpha, version 0, no transform, no colour cache, no meta codes
  for (uint32_t symbol : {0x66u, 0x33u, 0x99u, 0xFFu}) {  // green, red, blue, alpha
    b.put(1 | 0 << 1 | 1 << 2, 3);                        // simple, one symbol, eight bits
    b.put(symbol, 8);
  }
  b.put(1, 4);  // distance: simple, one symbol of one bit, 0
  Bytes data = b.done();
  if (data.size() % 2) data.push_back(0);
  Bytes out = {'R', 'I', 'F', 'F'};
  le32(out, uint32_t(12 + data.size()));
  out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  le32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes encoded(int w, int h, const char* suffix, int bands = 3) {
  const std::string s = images_test::make_picture(
      w, h, bands, suffix, [](int x, int y, int b) { return unsigned(x * 7 + y * 3 + b * 50); });
  return Bytes(s.begin(), s.end());
}

DecodeOptions limit(uint64_t max_bytes, std::optional<uint32_t> fit = std::nullopt) {
  DecodeOptions o;
  o.max_bytes = max_bytes;
  o.fit_within = fit;
  return o;
}

struct Case {
  const char* label;
  Bytes bytes;
  ImageFormat format;
  DecodeOptions options;
  const char* error;  // nullptr: decodes, to `width` x `height`
  uint32_t width = 0, height = 0;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto pic = icon_images::decode_image(c.bytes, c.format, c.options);
    if (c.error && pic) {
      ADD_FAILURE() << "decoded to " << pic->width() << " x " << pic->height();
    } else if (c.error) {
      EXPECT_NE(pic.error().find(c.error), std::string::npos) << pic.error();
    } else if (!pic) {
      ADD_FAILURE() << pic.error();
    } else {
      EXPECT_EQ(pic->width(), c.width);
      EXPECT_EQ(pic->height(), c.height);
    }
  }
}

const char* const kOverLimit = "的内存上限";
const char* const kGifShort = "GIF 数据不完整";

// Small files that claim pictures far larger than the program's limit lets a decode hold: each is
// refused before decoding, whole and fitted as the ICO maker and the share image fit them.
TEST(DecodePeak, SmallFilesClaimingHugePicturesAreRefusedBeforeDecoding) {
  const Bytes webp = webp_lossless(16383, 10900);  // 178 million pixels in 30 bytes
  // 2730 x 65521 with 43,716 zero bytes of data, as many as one byte per 4096 pixels asks.
  const Bytes gif_zeros = gif(2730, 65521, {{0, 0, 2730, 65521, zero_data(43716)}});
  // The same picture with data that really paints it: its RGB picture alone is within 512 MiB,
  // but not beside the loader's RGBA canvas.
  const Bytes gif_full = gif(2730, 65521, {full_frame(0, 0, 2730, 65521)});
  ASSERT_LT(gif_full.size(), 100'000u);
  std::vector<Case> cases;
  for (std::optional<uint32_t> fit : {std::optional<uint32_t>(), std::optional<uint32_t>(256)}) {
    const DecodeOptions o = limit(icon_images::kDecodeMemoryLimit, fit);
    cases.push_back({"lossless WebP 16383 x 10900", webp, ImageFormat::WebP, o, kOverLimit});
    cases.push_back({"GIF 2730 x 65521, zero data", gif_zeros, ImageFormat::Gif, o, kGifShort});
    cases.push_back({"GIF 2730 x 65521, painted", gif_full, ImageFormat::Gif, o, kOverLimit});
  }
  run(cases);
}

// The limit holds for what a decode holds at its peak, beside the picture it hands out: the
// loader's own buffers, and what resampling to a fitted size holds. Each limit below lets the
// picture itself through.
TEST(DecodePeak, LoadersBuffersCountTowardsTheLimit) {
  const uint64_t n = 400 * 1200;  // tall: the strips in flight stay small beside it
  const Bytes gif_plain = gif(400, 1200, {full_frame(0, 0, 400, 1200)});
  Frame restoring = full_frame(0, 0, 400, 1200);
  restoring.restores = true;
  const Bytes gif_restoring = gif(400, 1200, {restoring});
  // 5 x 4093 (a prime): the loader hands it out a row at a time.
  const Bytes gif_narrow = gif(5, 4093, {full_frame(0, 0, 5, 4093)});
  const Bytes lossy = encoded(400, 1200, ".webp");
  const Bytes lossless = encoded(400, 1200, ".webp[lossless]");
  // Grey: one component, two bytes a coefficient.
  const Bytes baseline = encoded(1024, 1024, ".jpg", 1);
  const Bytes progressive = encoded(1024, 1024, ".jpg[interlace]", 1);
  const Bytes png = encoded(400, 1200, ".png");
  const Bytes png_interlaced = encoded(400, 1200, ".png[interlace]");
  const Bytes bmp = encoded(400, 1200, ".bmp");
  const uint64_t big_n = 1024 * 1024;
  run({
      // The GIF loader holds an RGBA canvas; a second one when a frame restores what it found.
      {"GIF beside its canvas", gif_plain, ImageFormat::Gif, limit(8 * n), nullptr, 400, 1200},
      {"GIF, canvas not counted", gif_plain, ImageFormat::Gif, limit(6 * n), kOverLimit},
      {"GIF restoring, one canvas", gif_restoring, ImageFormat::Gif, limit(8 * n), kOverLimit},
      {"GIF restoring", gif_restoring, ImageFormat::Gif, limit(12 * n), nullptr, 400, 1200},
      {"GIF of prime height", gif_narrow, ImageFormat::Gif, limit(2 * kMiB), kOverLimit},
      {"GIF of prime height", gif_narrow, ImageFormat::Gif, limit(8 * kMiB), nullptr, 5, 4093},
      // The WebP loader holds a canvas and a frame as RGBA; a lossless one libwebp's own buffer.
      {"lossy WebP", lossy, ImageFormat::WebP, limit(12 * n), nullptr, 400, 1200},
      {"lossy WebP, frames not counted", lossy, ImageFormat::WebP, limit(10 * n), kOverLimit},
      {"lossless WebP", lossless, ImageFormat::WebP, limit(17 * n), nullptr, 400, 1200},
      {"lossless WebP, libwebp not counted", lossless, ImageFormat::WebP, limit(12 * n),
       kOverLimit},
      // Fitted, a lossy WebP is shrunk on load and the frames are small.
      {"lossy WebP fitted", lossy, ImageFormat::WebP, limit(3 * n, 64), nullptr, 21, 64},
      // A progressive JPEG is held as coefficients however far it is shrunk on load; a baseline
      // one is not.
      {"baseline JPEG", baseline, ImageFormat::Jpeg, limit(2 * big_n), nullptr, 1024, 1024},
      {"progressive JPEG", progressive, ImageFormat::Jpeg, limit(2 * big_n), kOverLimit},
      {"progressive JPEG", progressive, ImageFormat::Jpeg, limit(4 * big_n), nullptr, 1024, 1024},
      {"baseline JPEG fitted", baseline, ImageFormat::Jpeg, limit(big_n * 3 / 2, 128), nullptr, 128,
       128},
      {"progressive JPEG fitted", progressive, ImageFormat::Jpeg, limit(big_n * 3 / 2, 128),
       kOverLimit},
      // An interlaced PNG is read whole before its first row.
      {"PNG", png, ImageFormat::Png, limit(4 * n), nullptr, 400, 1200},
      {"interlaced PNG", png_interlaced, ImageFormat::Png, limit(4 * n), kOverLimit},
      {"interlaced PNG", png_interlaced, ImageFormat::Png, limit(7 * n), nullptr, 400, 1200},
      // The BMP loader holds its whole pixel cache, 8 bytes a pixel, beside the RGB picture.
      {"BMP, pixel cache not counted", bmp, ImageFormat::Bmp, limit(8 * n), kOverLimit},
      {"BMP", bmp, ImageFormat::Bmp, limit(12 * n), nullptr, 400, 1200},
  });
}

// Decoded straight to RGBA, a picture's rows go from the loader into the RGBA copy: the same
// pixels as the picture decoded and then converted, and the loader's buffers are counted beside
// the RGBA copy instead of the (smaller) picture. An interlaced PNG's loader holds the whole
// picture: 3 bytes a pixel, beside 4 of RGBA.
TEST(DecodePeak, RowsIntoRgbaCountTheLoaderBesideTheRgbaCopy) {
  const uint64_t n = 400 * 1200;
  for (const char* suffix : {".png", ".png[interlace]", ".jpg", ".webp[lossless]"}) {
    SCOPED_TRACE(suffix);
    const Bytes bytes = encoded(400, 1200, suffix);
    const auto format = *icon_images::format_from_content(bytes);
    auto direct = icon_images::decode_rgba8(bytes, format);
    ASSERT_TRUE(direct) << direct.error();
    auto whole = icon_images::decode_image(bytes, format);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(direct->width, 400u);
    EXPECT_EQ(direct->height, 1200u);
    EXPECT_TRUE(direct->rgba == *icon_images::to_rgba8(*whole));
  }
  const Bytes interlaced = encoded(400, 1200, ".png[interlace]");
  ASSERT_TRUE(icon_images::decode_image(interlaced, ImageFormat::Png, limit(7 * n)));
  auto refused = icon_images::decode_rgba8(interlaced, ImageFormat::Png, limit(7 * n));
  ASSERT_FALSE(refused) << "taken within a limit below the loader beside the RGBA copy";
  EXPECT_NE(refused.error().find(kOverLimit), std::string::npos) << refused.error();
  EXPECT_TRUE(icon_images::decode_rgba8(interlaced, ImageFormat::Png, limit(8 * n)));
}

// Pictures still decode to their pixels through the row-by-row paths: the WebP shrunk on load,
// the RGBA conversion without a second copy.
TEST(DecodePeak, FittedAndConvertedPicturesKeepTheirColours) {
  const Bytes lossy = encoded(1200, 900, ".webp");
  auto fitted = icon_images::decode_image(lossy, ImageFormat::WebP, limit(64 * kMiB, 256));
  ASSERT_TRUE(fitted) << fitted.error();
  EXPECT_EQ(fitted->width(), 256u);
  EXPECT_EQ(fitted->height(), 192u);
  const Bytes one_colour = webp_lossless(70, 30);
  auto whole = icon_images::decode_image(one_colour, ImageFormat::WebP);
  ASSERT_TRUE(whole) << whole.error();
  auto rgba = icon_images::to_rgba8(*whole);
  ASSERT_TRUE(rgba) << rgba.error();
  ASSERT_EQ(rgba->size(), 70u * 30 * 4);
  for (size_t i = 0; i < rgba->size(); i += 4)
    ASSERT_EQ((Bytes{(*rgba)[i], (*rgba)[i + 1], (*rgba)[i + 2], (*rgba)[i + 3]}),
              (Bytes{0x33, 0x66, 0x99, 0xFF}))
        << i / 4;
}

// A GIF's canvas is the screen grown to hold every frame where it lies; it may not be much larger
// than what the frames' data paints. Headers that place a frame far out, or ask for a canvas their
// data leaves blank, are refused before decoding; those whose data paints them decode.
TEST(GifBounds, CanvasIsJudgedByWhereFramesLieAndWhatTheirDataPaints) {
  const DecodeOptions o = limit(icon_images::kDecodeMemoryLimit);
  // An animation whose frames cover only part of the screen: 2 million pixels, 8 frames of
  // 400 x 200 painting 640,000.
  std::vector<Frame> moving;
  for (uint32_t i = 0; i < 8; ++i) moving.push_back(full_frame(i * 200, i * 100, 400, 200));
  Bytes truncated = gif(1100, 1000, {full_frame(0, 0, 1100, 1000)});
  truncated.resize(truncated.size() / 6);
  run({
      {"frame at row 30000", gif(1, 1, {full_frame(0, 30000, 2000, 1)}), ImageFormat::Gif, o,
       kGifShort},
      {"frame at row 0", gif(1, 1, {full_frame(0, 0, 2000, 1)}), ImageFormat::Gif, o, nullptr, 2000,
       1},
      {"frame at column 30000", gif(1, 1, {full_frame(30000, 0, 1, 2000)}), ImageFormat::Gif, o,
       kGifShort},
      {"frame at column 0", gif(1, 1, {full_frame(0, 0, 1, 2000)}), ImageFormat::Gif, o, nullptr, 1,
       2000},
      {"frame without data at row 30000", gif(1, 1, {{0, 30000, 2000, 1, zero_data(0)}}),
       ImageFormat::Gif, o, kGifShort},
      {"large screen, small frame", gif(4000, 4000, {full_frame(0, 0, 10, 10)}), ImageFormat::Gif,
       o, kGifShort},
      {"second frame far out",
       gif(100, 100, {full_frame(0, 0, 100, 100), full_frame(0, 40000, 60, 1)}), ImageFormat::Gif,
       o, kGifShort},
      {"picture larger than its free allowance, painted",
       gif(1100, 1000, {full_frame(0, 0, 1100, 1000)}), ImageFormat::Gif, o, nullptr, 1100, 1000},
      {"the same, data cut short", truncated, ImageFormat::Gif, o, kGifShort},
      {"animation over part of its screen", gif(2000, 1000, moving), ImageFormat::Gif, o, nullptr,
       2000, 1000},
      // Below a million pixels a small frame may sit on a larger screen, as long as its bytes
      // could paint the screen.
      {"small screen, small frame", gif(300, 300, {full_frame(0, 0, 100, 100)}), ImageFormat::Gif,
       o, nullptr, 300, 300},
      {"small screen, no data", gif(300, 300, {{0, 0, 300, 300, zero_data(0)}}), ImageFormat::Gif,
       o, kGifShort},
      // WebP has no such bound (a lossless one of one colour costs no bits a pixel): its size is
      // judged by what its decode holds.
      {"lossless WebP 16383 x 10900", webp_lossless(16383, 10900), ImageFormat::WebP, o,
       kOverLimit},
      {"lossless WebP 64 x 64", webp_lossless(64, 64), ImageFormat::WebP, o, nullptr, 64, 64},
  });
}

// A WebP's size comes from its first chunk, before libvips (which makes the canvas as it reads
// the header) sees it: simple lossy and lossless streams and the extended header.
TEST(WebpBounds, SizeIsReadFromTheFirstChunk) {
  const Bytes with_alpha = encoded(70, 30, ".webp", 4);  // libvips writes the extended form
  // The simple form: the lossy picture's chunk alone.
  const Bytes written = encoded(70, 30, ".webp");
  const auto chunk =
      std::search(written.begin(), written.end(), std::begin("VP8 "), std::begin("VP8 ") + 4);
  ASSERT_NE(chunk, written.end());
  Bytes body = {'W', 'E', 'B', 'P'};
  body.insert(body.end(), chunk, written.end());
  Bytes lossy = {'R', 'I', 'F', 'F'};
  le32(lossy, uint32_t(body.size()));
  lossy.insert(lossy.end(), body.begin(), body.end());
  Bytes extended = webp_lossless(70, 30);
  const Bytes vp8x = {'V', 'P', '8', 'X', 10, 0, 0, 0, 0x10, 0, 0, 0, 0x0F, 0x27, 0, 0x1F, 0x4E, 0};
  extended.insert(extended.begin() + 12, vp8x.begin(), vp8x.end());  // 10000 x 20000 canvas
  Bytes not_a_frame = lossy;
  not_a_frame[20 + 3] = 0;  // the key frame's start code
  const struct {
    const char* label;
    Bytes bytes;
    std::optional<std::pair<uint64_t, uint64_t>> size;
  } cases[] = {
      {"lossy", lossy, std::pair<uint64_t, uint64_t>{70, 30}},
      {"lossless", webp_lossless(70, 30), std::pair<uint64_t, uint64_t>{70, 30}},
      {"with alpha", with_alpha, std::pair<uint64_t, uint64_t>{70, 30}},
      {"extended header's canvas", extended, std::pair<uint64_t, uint64_t>{10000, 20000}},
      {"extended header and nothing after it", Bytes(extended.begin(), extended.begin() + 30),
       std::pair<uint64_t, uint64_t>{10000, 20000}},
      {"no key frame", not_a_frame, std::nullopt},
      {"cut", Bytes(lossy.begin(), lossy.begin() + 29), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(icon_images::webp_size(c.bytes), c.size);
  }
  auto pic = icon_images::decode_image(not_a_frame, ImageFormat::WebP);
  ASSERT_FALSE(pic);
  EXPECT_EQ(pic.error(), "WebP 数据无效");
}

// The facts a GIF header gives before decoding, as the limit and the data bound use them.
TEST(GifBounds, FactsFollowTheCodesWithoutPainting) {
  const struct {
    const char* label;
    Bytes bytes;
    uint64_t width, height, painted;
    bool restores;
  } cases[] = {
      {"one frame painted", gif(40, 30, {full_frame(0, 0, 40, 30)}), 40, 30, 1200, false},
      {"frame placed past the screen", gif(10, 10, {full_frame(5, 7, 20, 6)}), 25, 13, 120, false},
      {"zero data: a pixel a code", gif(100, 100, {{0, 0, 100, 100, zero_data(3)}}), 100, 100, 6,
       false},
      {"restoring frame", gif(8, 8, {[] {
                                Frame f = full_frame(0, 0, 8, 8);
                                f.restores = true;
                                return f;
                              }()}),
       8, 8, 64, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto f = icon_images::gif_facts(c.bytes);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, c.width);
    EXPECT_EQ(f->height, c.height);
    EXPECT_EQ(f->painted, c.painted);
    EXPECT_EQ(f->restores, c.restores);
  }
}

// A road's whole cost is judged before a pixel is decoded: what it holds after the decode (here
// the RGBA copy beside the picture), the pixels it goes over, and the scans of a progressive
// A w x h Radiance picture of one colour in old-style run-length rows: a pixel, then repeat
// codes, each next one counting in units 256 times larger.
Bytes radiance(uint32_t w, uint32_t h) {
  const std::string head = fmt::format("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {} +X {}\n", h, w);
  Bytes row = {128, 64, 32, 129};
  for (uint32_t left = w - 1; left; left >>= 8) row.insert(row.end(), {1, 1, 1, uint8_t(left)});
  Bytes out(head.begin(), head.end());
  for (uint32_t y = 0; y < h; ++y) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// JPEG, each refused with a text that names its limit; ordinary pictures pass.
TEST(RoadBudget, LaterCopiesPixelsAndScansAreJudgedBeforeDecoding) {
  using test_support::grey_jpeg;
  using test_support::progressive_jpeg;
  using test_support::zero_png;
  DecodeOptions with_rgba;
  with_rgba.road = [](uint64_t w, uint64_t h, uint64_t picture) {
    return icon_images::saturating_sum(picture, icon_images::rgba8_bytes(w, h));
  };
  const DecodeOptions fitted = limit(icon_images::kDecodeMemoryLimit, 256);
  run({
      // Both decode within the limit as grey; their RGBA copies take four times as much.
      {"grey JPEG 30000 x 17000 and its RGBA copy", grey_jpeg(30000, 17000), ImageFormat::Jpeg,
       with_rgba, kOverLimit},
      {"1-bit PNG 90000 x 5000 and its RGBA copy", zero_png(90000, 5000, 1), ImageFormat::Png,
       with_rgba, kOverLimit},
      {"101 scans", progressive_jpeg(1024, 1024, 101, false), ImageFormat::Jpeg, fitted,
       "JPEG 扫描次数过多（101 次），超过 100 次的上限"},
      {"30 scans of 164 million pixels", progressive_jpeg(16384, 10000, 30), ImageFormat::Jpeg,
       fitted, "JPEG 解码工作量过大（30 次扫描 × 163840000 像素），超过上限"},
      {"PNG of more pixels than a road goes over", zero_png(7072, 7071, 8), ImageFormat::Png,
       fitted, "图片像素过多（50006112 像素），超过 50000000 像素的上限"},
      {"Radiance picture of more float pixels than a road goes over", radiance(2450, 2450),
       ImageFormat::Hdr, fitted, "图片像素过多（6002500 像素），超过 6000000 像素的上限"},
      {"Radiance picture just within", radiance(2449, 2449), ImageFormat::Hdr, fitted, nullptr, 256,
       256},
      {"progressive JPEG of 10 scans", progressive_jpeg(1024, 768, 10, false), ImageFormat::Jpeg,
       with_rgba, nullptr, 1024, 768},
      {"1024 x 768 PNG and its RGBA copy", encoded(1024, 768, ".png"), ImageFormat::Png, with_rgba,
       nullptr, 1024, 768},
      {"PNG of 50 million pixels fitted", zero_png(7071, 7071, 8), ImageFormat::Png, fitted,
       nullptr, 256, 256},
  });
}

// The same stream with `junk` put before its first scan, as a decoder skips it (with a warning).
Bytes before_first_scan(Bytes jpeg, const Bytes& junk) {
  const Bytes sos = {0xFF, 0xDA};
  const auto at = std::search(jpeg.begin(), jpeg.end(), sos.begin(), sos.end());
  jpeg.insert(at, junk.begin(), junk.end());
  return jpeg;
}

// A JPEG's scans and coefficients are counted as its decoder reads the stream: what lies between
// markers (a stray byte, fill bytes, entropy-coded data) is skipped to the next marker, and every
// scan counts; a stream the walk cannot follow is refused.
TEST(RoadBudget, JpegStreamIsWalkedAsItsDecoderReadsIt) {
  using test_support::progressive_jpeg;
  const DecodeOptions fitted = limit(icon_images::kDecodeMemoryLimit, 256);
  const char* const kScans = "JPEG 扫描次数过多（101 次），超过 100 次的上限";
  const Bytes scans_101 = progressive_jpeg(1024, 1024, 101, false);
  Bytes reserved = progressive_jpeg(64, 64, 3, false);
  const Bytes marker = {0xFF, 0x02, 0, 4, 0, 0};  // a reserved marker with a length
  reserved.insert(reserved.begin() + 2, marker.begin(), marker.end());
  const uint64_t big_n = 1024 * 1024;
  run({
      {"a stray byte before the first scan", before_first_scan(scans_101, {0}), ImageFormat::Jpeg,
       fitted, kScans},
      {"stray bytes and fill bytes", before_first_scan(scans_101, {'x', 'y', 0xFF, 0xFF}),
       ImageFormat::Jpeg, fitted, kScans},
      {"a stuffed zero before the first scan", before_first_scan(scans_101, {0xFF, 0x00}),
       ImageFormat::Jpeg, fitted, kScans},
      // Coefficients of every component, held by the loader, counted past the stray byte.
      {"progressive JPEG, stray byte",
       before_first_scan(progressive_jpeg(1024, 1024, 3, false), {0}), ImageFormat::Jpeg,
       limit(2 * big_n), kOverLimit},
      {"a reserved marker", reserved, ImageFormat::Jpeg, fitted,
       "JPEG 数据结构无法识别（第 2 字节）"},
      {"10 scans, stray byte", before_first_scan(progressive_jpeg(1024, 768, 10, false), {0}),
       ImageFormat::Jpeg, limit(icon_images::kDecodeMemoryLimit), nullptr, 1024, 768},
  });
}

// An icon of many entries costs its checks no more than its bytes: at most 256 entries, and at
// most 4096 chunks in a PNG picture.
TEST(RoadBudget, IconEntriesAndTheirChunksAreBounded) {
  using test_support::zero_png;
  using test_support::huge_detail::png_chunk;
  // Entries that all point at one picture.
  const auto icon = [](const Bytes& png, uint32_t entries) {
    Bytes b = {0, 0, 1, 0};
    le16(b, entries);
    for (uint32_t i = 0; i < entries; ++i) {
      b.insert(b.end(), {16, 16, 0, 0, 1, 0, 32, 0});
      le32(b, uint32_t(png.size()));
      le32(b, 6 + 16 * entries);
    }
    b.insert(b.end(), png.begin(), png.end());
    return b;
  };
  const auto with_chunks = [](Bytes png, int chunks) {
    Bytes empty;
    for (int i = 0; i < chunks; ++i) png_chunk(empty, "prVt", {});
    png.insert(png.end() - 12, empty.begin(), empty.end());  // before the end chunk
    return png;
  };
  const Bytes png = zero_png(16, 16, 8);
  const DecodeOptions o = limit(icon_images::kDecodeMemoryLimit);
  run({
      {"256 entries", icon(png, 256), ImageFormat::Ico, o, nullptr, 16, 16},
      {"257 entries", icon(png, 257), ImageFormat::Ico, o,
       "ICO 图片数量过多（257 张），超过 256 张的上限"},
      {"65535 entries", icon(png, 65535), ImageFormat::Ico, o,
       "ICO 图片数量过多（65535 张），超过 256 张的上限"},
      {"a PNG of 4000 chunks", icon(with_chunks(png, 4000), 2), ImageFormat::Ico, o, nullptr, 16,
       16},
      {"a PNG of 5000 chunks", icon(with_chunks(png, 5000), 2), ImageFormat::Ico, o,
       "ICO 中 PNG 图片的数据块过多，超过 4096 个的上限"},
  });
  EXPECT_EQ(icon_images::ico_entries(icon(png, 300)).size(), 256u);
}

// A WebP animation of `frames` frames of one pixel on a w x h canvas.
Bytes webp_animation(uint32_t w, uint32_t h, uint32_t frames) {
  const Bytes pixel = webp_lossless(1, 1);
  const Bytes bitstream(pixel.begin() + 12, pixel.end());  // its VP8L chunk
  const auto le24 = [](Bytes& b, uint32_t v) {
    for (int i = 0; i < 3; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  Bytes frame = {'A', 'N', 'M', 'F'};
  le32(frame, uint32_t(16 + bitstream.size()));
  for (uint32_t v : {0u, 0u, 0u, 0u, 100u}) le24(frame, v);
  frame.push_back(0);
  frame.insert(frame.end(), bitstream.begin(), bitstream.end());
  Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0x02, 0, 0, 0};
  le24(body, w - 1);
  le24(body, h - 1);
  body.insert(body.end(), {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (uint32_t i = 0; i < frames; ++i) body.insert(body.end(), frame.begin(), frame.end());
  Bytes out = {'R', 'I', 'F', 'F'};
  le32(out, uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An animated PNG of 1 x 1 with `frames` frame controls.
Bytes apng(uint32_t frames) {
  using test_support::huge_detail::be32;
  using test_support::huge_detail::png_chunk;
  Bytes png = test_support::zero_png(1, 1, 8);
  Bytes more;
  Bytes actl;
  be32(actl, frames);
  be32(actl, 0);
  png_chunk(more, "acTL", actl);
  for (uint32_t n = 0; n < frames; ++n) {
    Bytes fctl;
    for (uint32_t v : {n, 1u, 1u, 0u, 0u}) be32(fctl, v);
    fctl.insert(fctl.end(), {0, 1, 0, 10, 0, 0});
    png_chunk(more, "fcTL", fctl);
  }
  png.insert(png.begin() + 33, more.begin(), more.end());  // after the header chunk
  return png;
}

// An animation's frames are counted from its blocks or chunks before the loader opens it (which
// goes over every frame): at most 10,000, and frames x canvas pixels at most 4 billion.
TEST(RoadBudget, AnimationFramesAreCountedBeforeTheLoader) {
  std::vector<Frame> gif_frames(10'001, full_frame(0, 0, 1, 1));
  const DecodeOptions o = limit(icon_images::kDecodeMemoryLimit);
  const DecodeOptions fitted = limit(icon_images::kDecodeMemoryLimit, 256);
  run({
      {"WebP of 10,001 frames", webp_animation(1, 1, 10'001), ImageFormat::WebP, o,
       "动画帧数过多（10001 帧），超过 10000 帧的上限"},
      {"WebP of 3 frames", webp_animation(1, 1, 3), ImageFormat::WebP, o, nullptr, 1, 1},
      {"WebP of 400 frames on 10000 x 1001", webp_animation(10000, 1001, 400), ImageFormat::WebP,
       fitted, "动画解码工作量过大（400 帧 × 10010000 像素），超过上限"},
      {"GIF of 10,001 frames", gif(1, 1, gif_frames), ImageFormat::Gif, o,
       "动画帧数过多（10001 帧），超过 10000 帧的上限"},
      {"animated PNG of 10,001 frames", apng(10'001), ImageFormat::Png, o,
       "动画帧数过多（10001 帧），超过 10000 帧的上限"},
      {"animated PNG of 3 frames", apng(3), ImageFormat::Png, o, nullptr, 1, 1},
  });
}

// A BMP's loader fills its pixel cache as it opens the file: 8 bytes a pixel and, for a palette
// picture, 2 more for its indexes, judged with the picture and the road before it opens.
TEST(RoadBudget, BmpLoaderCacheCountsItsIndexes) {
  const uint64_t n = 400 * 1200;
  const Bytes rgb = encoded(400, 1200, ".bmp");
  // An 8-bit run-length BMP: runs of 200 pixels of one colour.
  Bytes palette_bmp = {'B', 'M'};
  Bytes data;
  for (int y = 0; y < 1200; ++y) data.insert(data.end(), {200, 0, 200, 0, 0, 0});
  data.insert(data.end(), {0, 1});
  const uint32_t at = 14 + 40 + 1024;
  le32(palette_bmp, uint32_t(at + data.size()));
  le32(palette_bmp, 0);
  le32(palette_bmp, at);
  for (uint32_t v : {40u, 400u, 1200u}) le32(palette_bmp, v);
  le16(palette_bmp, 1);
  le16(palette_bmp, 8);
  for (uint32_t v : {1u, uint32_t(data.size()), 2835u, 2835u, 256u, 0u}) le32(palette_bmp, v);
  palette_bmp.insert(palette_bmp.end(), {0x90, 0x60, 0x30, 0});
  palette_bmp.resize(at, 0);
  palette_bmp.insert(palette_bmp.end(), data.begin(), data.end());
  DecodeOptions with_rgba = limit(14 * n);
  with_rgba.road = [](uint64_t w, uint64_t h, uint64_t picture) {
    return icon_images::saturating_sum(picture, icon_images::rgba8_bytes(w, h));
  };
  run({
      {"24-bit BMP", rgb, ImageFormat::Bmp, limit(12 * n), nullptr, 400, 1200},
      {"palette BMP, indexes not counted", palette_bmp, ImageFormat::Bmp, limit(12 * n),
       kOverLimit},
      {"palette BMP", palette_bmp, ImageFormat::Bmp, limit(14 * n), nullptr, 400, 1200},
      {"palette BMP and its RGBA copy", palette_bmp, ImageFormat::Bmp, with_rgba, nullptr, 400,
       1200},
  });
}

// What a road keeps of each picture adds up: the third of three pictures that each fit alone
// passes the budget.
TEST(RoadBudget, AccountAddsUpWhatItKeeps) {
  icon_images::PictureAccount account(100, 1000);
  ASSERT_TRUE(account.keep(40, 10, 100));
  ASSERT_TRUE(account.keep(40, 5, 100));
  EXPECT_EQ(account.kept(), 80u);
  EXPECT_EQ(account.pixels(), 200u);
  EXPECT_EQ(account.needs(10, 0), 20u);  // beside the most any one needs for a while
  const auto third = account.keep(40, 0, 100);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), icon_images::memory_limit_text(130, 100));
  EXPECT_EQ(account.kept(), 80u);
}

}  // namespace

// An icon's directory as the folder-icon store takes it: each entry's picture lies wholly in the
// file after the directory, judged by what follows the entry's offset, never by the file's size.
// The bytes after the file (here `tail`, still in the buffer) are never read.
TEST(IcoDirectory, EveryPictureLiesAfterTheDirectoryAndWithinTheFile) {
  struct Case {
    const char* label;
    uint32_t size, offset;
    size_t total;                                 // the file's length
    std::vector<std::pair<size_t, uint8_t>> set;  // bytes put in, at positions in the buffer
    bool ok;
  };
  // One entry of a 40 x 40 picture (40 x 256 where the height byte is 0): its width byte reads
  // as a bitmap header's size (40) to a check that starts a picture inside the directory.
  const Case cases[] = {
      {"a bitmap right after the directory", 40, 22, 62, {{22, 40}}, true},
      {"running past the end", 60, 22, 62, {{22, 40}}, false},
      {"starting in the last 3 bytes", 40, 59, 62, {{59, 40}}, false},
      {"starting on the directory's entry", 40, 6, 62, {{7, 0}}, false},
      {"starting in the directory's last byte", 256, 21, 277, {{22, 1}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes b = {0, 0, 1, 0, 1, 0, 40, 40, 0, 0, 1, 0, 32, 0};
    for (uint32_t v : {c.size, c.offset})
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    b.resize(c.total + 8, 0);  // the file, then what lies after it in memory
    for (auto [at, v] : c.set) b[at] = v;
    auto r = icon_images::check_ico_directory(std::span<const uint8_t>(b).first(c.total));
    EXPECT_EQ(r ? std::string() : r.error(), c.ok ? "" : "ICO 图片数据不完整");
  }
}
