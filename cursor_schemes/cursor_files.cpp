/*
 * Turns pictures into .cur and .ani files and brings existing ones up to date. For a .cur the
 * picture is trimmed to its content, shrunk to fit 256 and drawn into one square per size; .ani
 * frames arrive as finished squares. Resizing works on premultiplied colours, and the hotspot
 * travels along as a fraction that becomes pixels only when an image is written. The rebuild
 * functions feed the same writers from the pictures kept beside the cursor, or from a .cur file's
 * own widest image, and replace the file only when the bytes differ.
 */
#include "cursor_schemes/cursor_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/text.h"
#include "common/try.h"
#include "cursor_schemes/cursor_registry.h"
#include "icon_images/image_codec.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/wide_text.h"

namespace cursor_schemes {

namespace {

using Bytes = std::vector<uint8_t>;

// Copies exactly four bytes, so a tag must be at least that long; "seq " carries its space for
// this reason.
void put_tag(Bytes& out, std::string_view tag) {
  out.insert(out.end(), tag.begin(), tag.begin() + 4);
}

// A float to an unsigned 32-bit integer, saturating at both ends (NaN gives 0).
uint32_t to_u32(float v) {
  // Written as a negated test because NaN fails every comparison and so ends here too.
  if (!(v > 0.0f)) return 0;
  // 2^32 is exact as a float, while 2^32 - 1 would round up to it.
  if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}
int32_t to_i32(float v) {
  // NaN would pass both range tests below and reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// Source-over of `top` onto `bottom` with top's corner at (ox, oy), clipped to `bottom`.
void composite(RgbaImage& bottom, const RgbaImage& top, int64_t ox, int64_t oy) {
  for (uint32_t y = 0; y < top.height; ++y) {
    // Signed 64-bit positions let the corner lie above or left of the bottom picture, as it does
    // when cut_to trims a margin.
    const int64_t ty = oy + y;
    if (ty < 0 || ty >= bottom.height) continue;
    for (uint32_t x = 0; x < top.width; ++x) {
      const int64_t tx = ox + x;
      if (tx < 0 || tx >= bottom.width) continue;
      const uint8_t* s = top.at(x, y);
      uint8_t* d = bottom.at(static_cast<uint32_t>(tx), static_cast<uint32_t>(ty));
      if (s[3] == 0) continue;
      // An opaque source or an empty target needs no blending, and the copy keeps the colours
      // exact.
      if (s[3] == 255 || d[3] == 0) {
        std::memcpy(d, s, 4);
        continue;
      }
      const float sa = s[3] / 255.0f, da = d[3] / 255.0f;
      // The divisor that turns the weighted sum back into a plain colour; it is above 0 because
      // s[3] is at least 1 here. Colour 200 at alpha 128 over an opaque 100 gives oa = 1 and 100.4
      // + 49.8, stored as 150.
      const float oa = sa + da * (1.0f - sa);
      for (int c = 0; c < 3; ++c) {
        const float v = (s[c] * sa + d[c] * da * (1.0f - sa)) / oa;
        d[c] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
      }
      d[3] = static_cast<uint8_t>(std::clamp(std::round(oa * 255.0f), 0.0f, 255.0f));
    }
  }
}

// Catmull-Rom: the cubic with B = 0, C = 0.5, support 2.
float catmull_rom(float x) {
  x = std::fabs(x);
  if (x < 1.0f) return (1.5f * x - 2.5f) * x * x + 1.0f;
  // Weights between 1 and 2 are negative, -0.0625 at 1.5, so a filtered sum can leave 0..255 and
  // has to be clamped.
  if (x < 2.0f) return ((-0.5f * x + 2.5f) * x - 4.0f) * x + 2.0f;
  return 0.0f;
}

// weights[k] belongs to source position first + k.
struct Taps {
  uint32_t first = 0;
  std::vector<float> weights;
};

// The filter taps of every output position along one axis. When shrinking, the filter is
// stretched by the shrink factor so that every source pixel contributes.
std::vector<Taps> axis_taps(uint32_t in_len, uint32_t out_len) {
  const float ratio = static_cast<float>(in_len) / static_cast<float>(out_len);
  // Stays 1 when enlarging, so the filter keeps its reach of 2 source pixels to each side;
  // shrinking 4 to 1 widens that to 8.
  const float stretch = std::max(ratio, 1.0f);
  const float support = 2.0f * stretch;
  std::vector<Taps> taps(out_len);
  for (uint32_t o = 0; o < out_len; ++o) {
    // Pixel centres lie at half positions. From 4 to 2 pixels the ratio is 2 and the support 4:
    // output 0 has its centre at 1, and its range of -3 to 5 is cut to 0 to 4.
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(std::floor(centre - support)));
    const int64_t right =
        std::min<int64_t>(in_len, static_cast<int64_t>(std::ceil(centre + support)));
    Taps& t = taps[o];
    t.first = static_cast<uint32_t>(left);
    float sum = 0.0f;
    for (int64_t i = left; i < right; ++i) {
      const float w = catmull_rom((static_cast<float>(i) + 0.5f - centre) / stretch);
      t.weights.push_back(w);
      sum += w;
    }
    // Taps cut off at the border change the sum; dividing by it keeps an even area at the same
    // level right to the edge.
    if (sum != 0.0f)
      for (float& w : t.weights) w /= sum;
  }
  return taps;
}

// Separable Catmull-Rom resize of 4-channel samples, vertical pass first.
RgbaImage resize_catmull_rom(const RgbaImage& in, uint32_t width, uint32_t height) {
  const auto vt = axis_taps(in.height, height);
  const auto ht = axis_taps(in.width, width);
  // Each output row sums whole source rows, tap after tap: every sample gets its terms in the
  // same order as one sample at a time would, and the source is read row by row.
  const size_t row = size_t(in.width) * 4;
  // Source width by target height, kept as floats so that rounding happens once, after the second
  // pass.
  std::vector<float> mid(row * height);
  for (uint32_t y = 0; y < height; ++y) {
    const Taps& t = vt[y];
    float* acc = &mid[size_t(y) * row];
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const float w = t.weights[k];
      const uint8_t* s = in.at(0, t.first + static_cast<uint32_t>(k));
      for (size_t i = 0; i < row; ++i) acc[i] += w * s[i];
    }
  }
  RgbaImage out = RgbaImage::transparent(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const Taps& t = ht[x];
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const float* s = &mid[(size_t(y) * in.width + t.first + k) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * s[c];
      }
      uint8_t* d = out.at(x, y);
      for (int c = 0; c < 4; ++c)
        d[c] = static_cast<uint8_t>(std::clamp(std::round(acc[c]), 0.0f, 255.0f));
    }
  }
  return out;
}

// Sides of a picture fitted inside 256 x 256, each cut to an integer and at least 1; nothing when
// it already fits.
[[nodiscard]] std::optional<std::pair<uint32_t, uint32_t>> fit_256(uint32_t w, uint32_t h) {
  if (w <= 256 && h <= 256) return std::nullopt;
  // The smaller factor keeps the proportions. 1024 x 3 gives 0.25, so 256 x 0.75; the 0.75 is cut
  // to 0 and raised to 1.
  const float f = std::min(256.0f / static_cast<float>(w), 256.0f / static_cast<float>(h));
  return std::pair{std::max(1u, to_u32(static_cast<float>(w) * f)),
                   std::max(1u, to_u32(static_cast<float>(h) * f))};
}

// (k, l): the picture's sides scaled to fit an m x m square, rounded, each at least 1.
std::pair<uint32_t, uint32_t> fit_sides(uint32_t w, uint32_t h, uint32_t m) {
  // Enlarges as well: 16 x 8 in a square of 32 gives t = 2 and 32 x 16. Both sides must be above
  // 0, which the callers of centred_in_square see to.
  const float t = std::min(static_cast<float>(m) / static_cast<float>(w),
                           static_cast<float>(m) / static_cast<float>(h));
  return {std::max(1u, to_u32(std::round(static_cast<float>(w) * t))),
          std::max(1u, to_u32(std::round(static_cast<float>(h) * t)))};
}

// The picture scaled into an m x m transparent square, centred.
RgbaImage centred_in_square(const RgbaImage& base, uint32_t m) {
  const auto [k, l] = fit_sides(base.width, base.height, m);
  RgbaImage canvas = RgbaImage::transparent(m, m);
  // An odd leftover pixel goes below or to the right: a height of 15 in 32 leaves 17, 8 above and
  // 9 below.
  composite(canvas, resize_premultiplied(base, k, l), (int64_t(m) - k) / 2, (int64_t(m) - l) / 2);
  return canvas;
}

void put_chunk(Bytes& out, std::string_view tag, std::span<const uint8_t> data) {
  put_tag(out, tag);
  common::append_le32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // RIFF chunks are padded to an even length, but the size field does not count the pad: 5 bytes
  // of data record 5 and take up 6.
  if (data.size() % 2) out.push_back(0);
}

// A list is a chunk whose data begins with its type, so its size includes those four bytes.
void put_list(Bytes& out, std::string_view type, std::span<const uint8_t> chunks) {
  Bytes data;
  put_tag(data, type);
  data.insert(data.end(), chunks.begin(), chunks.end());
  put_chunk(out, "LIST", data);
}

bool is_picture_extension(std::string_view lower_ext) {
  return lower_ext == "png" || lower_ext == "jpg" || lower_ext == "jpeg" || lower_ext == "bmp" ||
         lower_ext == "gif" || lower_ext == "webp";
}

[[nodiscard]] std::optional<RgbaImage> decode_file(std::string_view path) {
  // The extension alone picks the decoder. An unknown extension, an unreadable file and a failed
  // decode all give nothing, and the callers carry on without that picture.
  const auto format = icon_images::format_from_extension(path);
  if (!format) return std::nullopt;
  auto bytes = platform::read_file(path);
  if (!bytes) return std::nullopt;
  // At most what a render keeps of a frame; the rebuild holds three RGBA copies at once (the
  // picture, the copy trimmed to its content and the premultiplied copy its resize makes).
  icon_images::DecodeOptions options;
  options.max_pixels = icon_images::kFullSizePixels;
  // The product saturates, so enormous sides give an enormous need instead of wrapping round to a
  // small one.
  options.road = [](uint64_t w, uint64_t h, uint64_t) {
    return icon_images::saturating_product(icon_images::rgba8_bytes(w, h), 3);
  };
  auto pic = decode_picture(
      std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), *format, options);
  if (!pic) return std::nullopt;
  return std::move(*pic);
}

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

RgbaImage RgbaImage::transparent(uint32_t width, uint32_t height) {
  // Widening the first factor carries the whole product in size_t; in 32 bits 32768 x 32768 x 4
  // would wrap to 0.
  return RgbaImage{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 0)};
}

std::expected<RgbaImage, std::string> decode_picture(std::span<const uint8_t> bytes,
                                                     icon_images::ImageFormat format,
                                                     const icon_images::DecodeOptions& options) {
  icon_images::DecodeOptions own = options;
  // Reports the larger of two needs: the conversion, with the decoded picture and its RGBA copy
  // side by side, and the caller's own estimate if it gave one. A million pixels decoded to
  // 3,000,000 bytes need 7,000,000 to convert, but decode_file asks for 12,000,000, so that
  // counts.
  own.road = [road = options.road](uint64_t w, uint64_t h, uint64_t picture) {
    const uint64_t converting =
        icon_images::saturating_sum(picture, icon_images::rgba8_bytes(w, h));
    return road ? std::max(converting, road(w, h, picture)) : converting;
  };
  auto pic = BC_TRY(icon_images::decode_rgba8(bytes, format, own));
  return RgbaImage{pic.width, pic.height, std::move(pic.rgba)};
}

std::pair<uint16_t, uint16_t> scale_hotspot(Hotspot hotspot, uint32_t size) {
  // The last pixel is size - 1: at size 32 a fraction of 0.5 gives 16, while 1.0 gives 32 and is
  // held at 31. The further limit of 0xFFFF keeps the 16-bit cast from wrapping.
  const int64_t top = std::max<int64_t>(0, int64_t(size) - 1);
  auto one = [&](float f) {
    const int64_t v = to_i32(std::round(f * static_cast<float>(size)));
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, std::min<int64_t>(top, 0xFFFF)));
  };
  return {one(hotspot.x), one(hotspot.y)};
}

RgbaImage resize_premultiplied(RgbaImage picture, uint32_t width, uint32_t height) {
  // An empty picture has nothing to sample and gives a transparent one of the asked size.
  if (picture.width == 0 || picture.height == 0) return RgbaImage::transparent(width, height);
  RgbaImage pre = std::move(picture);
  // Weighting colours by alpha keeps the hidden colour of transparent pixels from bleeding into
  // the edges. The 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
  for (size_t i = 0; i < pre.pixels.size(); i += 4) {
    const uint32_t a = pre.pixels[i + 3];
    for (int c = 0; c < 3; ++c)
      pre.pixels[i + c] = static_cast<uint8_t>((pre.pixels[i + c] * a + 127) / 255);
  }
  RgbaImage out = (width == pre.width && height == pre.height)
                      ? std::move(pre)
                      : resize_catmull_rom(pre, width, height);
  // Undoes the weighting: 100 at alpha 128 gives 25564 / 128 = 199, one off the 200 it began as,
  // so even an unchanged size can shift a colour. The limit of 255 is needed because the filter
  // can leave a colour above its alpha; alpha 0 is kept out of the division.
  for (size_t i = 0; i < out.pixels.size(); i += 4) {
    const uint32_t a = out.pixels[i + 3];
    for (int c = 0; c < 3; ++c) {
      uint8_t& v = out.pixels[i + c];
      v = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (v * 255u + a / 2) / a));
    }
  }
  return out;
}

namespace {

// The square trim_to_content cuts out: its side and where the picture's corner goes on it; none
// when the picture stays as it is.
struct ContentSquare {
  uint32_t side = 0;
  int64_t ox = 0, oy = 0;
};
std::optional<ContentSquare> content_square(const RgbaImage& picture) {
  const uint32_t w = picture.width, h = picture.height;
  if (w == 0 || h == 0) return std::nullopt;
  // The limits start inside out, so the first visible pixel sets all four. Alpha up to 8 counts as
  // empty, which keeps a faint haze from widening the box.
  uint32_t min_x = w, max_x = 0, min_y = h, max_y = 0;
  bool any = false;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (picture.at(x, y)[3] > 8) {
        any = true;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
      }
  if (!any) return std::nullopt;
  const uint32_t box = std::max(max_x - min_x + 1, max_y - min_y + 1);
  // Leaves about 6 percent of margin on each side: a box of 100 gives a square of 112. If that is
  // not smaller than the picture's shorter side, there is nothing to trim.
  const uint32_t side = to_u32(std::ceil(static_cast<float>(box) * 1.12f));
  if (side >= std::min(w, h)) return std::nullopt;
  // Puts the middle of the box on the middle of the square. Content in columns 40 to 139 has its
  // middle at 89, so with side 112 ox is 56 - 89 = -33 and the content lands in columns 7 to 106.
  return ContentSquare{side, int64_t(side / 2) - int64_t((uint64_t(max_x) + min_x) / 2),
                       int64_t(side / 2) - int64_t((uint64_t(max_y) + min_y) / 2)};
}

// The picture cut to its content square, the hotspot moved with it.
std::pair<RgbaImage, Hotspot> cut_to(const RgbaImage& picture, const ContentSquare& square,
                                     Hotspot hotspot) {
  const uint32_t w = picture.width, h = picture.height, side = square.side;
  const int64_t ox = square.ox, oy = square.oy;
  RgbaImage out = RgbaImage::transparent(side, side);
  composite(out, picture, ox, oy);
  const float fs = static_cast<float>(side);
  // Goes from a fraction of the picture to pixels, shifts them and divides by the new side: 0.5 of
  // width 200 with ox = -33 and side 112 gives 67 / 112, about 0.6. A hotspot in the margin cut
  // away is held at the edge.
  Hotspot moved{
      std::clamp((static_cast<float>(ox) + hotspot.x * static_cast<float>(w)) / fs, 0.0f, 1.0f),
      std::clamp((static_cast<float>(oy) + hotspot.y * static_cast<float>(h)) / fs, 0.0f, 1.0f)};
  return {std::move(out), moved};
}

}  // namespace

// Never resizes, so the content keeps its pixels; an untrimmed picture is returned as a copy.
std::pair<RgbaImage, Hotspot> trim_to_content(const RgbaImage& picture, Hotspot hotspot) {
  if (const auto square = content_square(picture)) return cut_to(picture, *square, hotspot);
  return {picture, hotspot};
}

RgbaImage fit_square(RgbaImage picture, uint32_t n) {
  if (picture.width == 0 || picture.height == 0) return RgbaImage::transparent(n, n);
  // A large picture is shrunk in two steps, first to fit 256 and then to n, the same way
  // write_cursor_file treats it.
  if (auto sides = fit_256(picture.width, picture.height))
    picture = resize_premultiplied(std::move(picture), sides->first, sides->second);
  return centred_in_square(picture, n);
}

std::vector<uint8_t> cursor_dib(const RgbaImage& picture) {
  const uint32_t w = picture.width, h = picture.height;
  // The mask has one bit per pixel and rows padded to 4 bytes: a width of 48 gives 79 / 32 = 2
  // words, so 8 bytes.
  const uint32_t mask_row = (w + 31) / 32 * 4;
  const uint32_t colour_size = w * h * 4, mask_size = mask_row * h;
  Bytes out;
  out.reserve(40 + size_t(colour_size) + mask_size);
  common::append_le32(out, 40);
  common::append_le32(out, w);
  // The height field counts the colour rows and the mask rows together; rebuild_cur_file tests for
  // this doubling.
  common::append_le32(out, 2 * h);
  common::append_le16(out, 1);
  common::append_le16(out, 32);
  common::append_le32(out, 0);
  common::append_le32(out, colour_size + mask_size);
  for (int i = 0; i < 4; ++i) common::append_le32(out, 0);
  // Rows are stored bottom first. Testing before the decrement lets the unsigned counter end at
  // row 0 without wrapping.
  for (uint32_t row = h; row-- > 0;)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = picture.at(x, row);
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  // A mask of zeros hides no pixel, so transparency rests on the alpha bytes alone.
  out.resize(out.size() + mask_size, 0);
  return out;
}

std::vector<uint8_t> write_cursor_file(RgbaImage picture, Hotspot hotspot) {
  // A picture that stays as it is goes on without a copy.
  const auto square = content_square(picture);
  auto [cut, spot] = square ? cut_to(picture, *square, hotspot)
                            : std::pair<RgbaImage, Hotspot>{std::move(picture), hotspot};
  picture = RgbaImage{};  // cut out: the whole goes before the resize
  RgbaImage base;
  // A single transparent pixel stands in for an empty picture, so that fit_sides never divides by
  // a side of 0.
  if (cut.width == 0 || cut.height == 0)
    base = RgbaImage::transparent(1, 1);
  else if (auto sides = fit_256(cut.width, cut.height))
    base = resize_premultiplied(std::move(cut), sides->first, sides->second);
  else
    base = std::move(cut);

  std::vector<Bytes> images;
  Bytes dir;
  // Offsets count from the start of the file, so kCurDataStart must equal the 6 header bytes plus
  // 16 for each entry of CURSOR_IMAGE_SIZES. Changing the list of sizes means changing it too.
  uint32_t offset = kCurDataStart;
  for (const uint32_t m : CURSOR_IMAGE_SIZES) {
    // Every size is drawn from the same base, not from the size before it, so blur does not build
    // up.
    images.push_back(cursor_dib(centred_in_square(base, m)));
    const auto [hx, hy] = scale_hotspot(spot, m);
    dir.push_back(static_cast<uint8_t>(m));  // 256 wraps to 0, as the format records it
    dir.push_back(static_cast<uint8_t>(m));
    dir.push_back(0);
    dir.push_back(0);
    common::append_le16(dir, hx);
    common::append_le16(dir, hy);
    common::append_le32(dir, static_cast<uint32_t>(images.back().size()));
    common::append_le32(dir, offset);
    offset += static_cast<uint32_t>(images.back().size());
  }
  Bytes out;
  out.reserve(offset);
  common::append_le16(out, 0);
  // Type 2 marks a cursor, in which the two 16-bit fields of each entry hold the hotspot.
  common::append_le16(out, 2);
  common::append_le16(out, static_cast<uint32_t>(images.size()));
  out.insert(out.end(), dir.begin(), dir.end());
  for (const Bytes& img : images) out.insert(out.end(), img.begin(), img.end());
  return out;
}

std::vector<uint8_t> write_ani_file(std::span<const RgbaImage> frames, Hotspot hotspot,
                                    uint32_t rate, std::string_view name) {
  const uint32_t n = static_cast<uint32_t>(frames.size());
  // The rate is the time per step in sixtieths of a second, so 8 shows a frame for about 133 ms; 0
  // is raised to the shortest step.
  if (rate == 0) rate = 1;
  Bytes body;
  put_tag(body, "ACON");

  Bytes inam;
  const std::string utf16 = platform::utf8_to_utf16le(name);
  inam.insert(inam.end(), utf16.begin(), utf16.end());
  common::append_le16(inam, 0);
  Bytes info;
  put_chunk(info, "INAM", inam);
  put_list(body, "INFO", info);

  Bytes anih;
  // Nine 32-bit fields, hence the size of 36: frames and steps are both n, the rate is the default
  // for each step, and the flags of 3 announce icon-format frames and a sequence chunk.
  for (uint32_t v : {36u, n, n, 0u, 0u, 0u, 0u, rate, 3u}) common::append_le32(anih, v);
  put_chunk(body, "anih", anih);

  Bytes rates, seq;
  // Each frame is shown once, in the order given and for the same time: three frames give the
  // sequence 0, 1, 2.
  for (uint32_t i = 0; i < n; ++i) {
    common::append_le32(rates, rate);
    common::append_le32(seq, i);
  }
  put_chunk(body, "rate", rates);
  put_chunk(body, "seq ", seq);

  Bytes icons;
  for (const RgbaImage& frame : frames) {
    const Bytes dib = cursor_dib(frame);
    const auto [hx, hy] = scale_hotspot(hotspot, frame.width);
    Bytes icon;
    common::append_le16(icon, 0);
    common::append_le16(icon, 1);
    common::append_le16(icon, 1);
    icon.push_back(static_cast<uint8_t>(frame.width));
    icon.push_back(static_cast<uint8_t>(frame.height));
    icon.push_back(0);
    icon.push_back(0);
    // The frames are square: both coordinates scale with the width.
    common::append_le16(icon, hx);
    common::append_le16(icon, hy);
    common::append_le32(icon, static_cast<uint32_t>(dib.size()));
    // The image follows the 6-byte header and the single 16-byte entry, 22 bytes into the chunk.
    common::append_le32(icon, 22);
    icon.insert(icon.end(), dib.begin(), dib.end());
    put_chunk(icons, "icon", icon);
  }
  put_list(body, "fram", icons);

  Bytes out;
  put_tag(out, "RIFF");
  // The body already begins with "ACON", so its size covers everything after this field, as RIFF
  // wants.
  common::append_le32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::expected<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& picture) {
  auto png = icon_images::encode_png_rgba8(picture.pixels, picture.width, picture.height);
  if (!png) return std::unexpected(fmt::format("PNG 编码失败: {}", png.error()));
  return std::move(*png);
}

platform::Status write_file_via_tmp(std::string_view path, std::span<const uint8_t> bytes) {
  // The temporary file sits beside its target, so both are on one volume: arrow.cur is written by
  // way of arrow.tmp.
  const std::string tmp =
      platform::join(platform::parent(path), platform::file_stem(path) + ".tmp");
  return platform::write_file_atomic_via(
      path, tmp, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Finds the picture a cursor was made from in the "src" folder beside it. A name equal to the
// cursor's, case aside, wins; failing that, a lone picture is taken whatever its name. Several
// pictures without a match give nothing, as none can be told to be the right one.
std::optional<RgbaImage> load_cursor_image(std::string_view cursor_path) {
  const std::string src = platform::join(platform::parent(cursor_path), "src");
  if (!platform::is_directory(src)) return std::nullopt;
  const std::string wanted = platform::to_lower(platform::file_stem(cursor_path));
  auto entries = platform::list_dir(src);
  if (!entries) return std::nullopt;
  std::vector<std::string> candidates;
  for (const auto& e : *entries) {
    if (e.info.is_dir() || e.info.is_link()) continue;
    if (is_picture_extension(platform::to_lower(platform::extension(e.name))))
      candidates.push_back(e.name);
  }
  std::optional<std::string> chosen;
  for (const auto& name : candidates)
    if (platform::to_lower(platform::file_stem(name)) == wanted) {
      chosen = name;
      break;
    }
  if (!chosen && candidates.size() == 1) chosen = candidates.front();
  if (!chosen) return std::nullopt;
  // If the chosen picture does not decode, no other candidate is tried.
  return decode_file(platform::join(src, *chosen));
}

// True only when the file was replaced; false covers an unsuitable file, one already up to date
// and a failed write alike.
bool rebuild_cur_file(std::string_view path, bool keep_full) {
  if (common::ascii_lower(platform::extension(path)) != "cur") return false;
  auto text = platform::read_file(path);
  if (!text) return false;
  const std::span<const uint8_t> b = as_bytes(*text);
  if (b.size() < 6 || common::read_le16(b, 2) != 2) return false;
  const uint32_t count = common::read_le16(b, 4);
  // The whole directory must lie inside the file before its entries are read.
  if (count == 0 || b.size() < 6 + 16ull * count) return false;
  if (keep_full && count >= 15) return false;

  size_t best = 0;
  uint32_t best_width = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = 6 + 16 * size_t(i);
    // A width byte of 0 stands for 256. As each width is therefore at least 1, the first entry
    // always replaces the starting value, and of equal widths the first one stays.
    const uint32_t w = b[e] ? b[e] : 256;
    if (w > best_width) {
      best = e;
      best_width = w;
    }
  }
  const uint32_t n = best_width;
  const float hx = common::read_le16(b, best + 4), hy = common::read_le16(b, best + 6);
  const uint64_t offset = common::read_le32(b, best + 12);
  const Hotspot own{hx / static_cast<float>(n), hy / static_cast<float>(n)};

  RgbaImage picture;
  Hotspot hotspot;
  if (auto source = load_cursor_image(path)) {
    // The stored hotspot is a fraction of the file's own image. It fits the source only if nothing
    // is trimmed from it; otherwise the same fraction would mean another spot, and the middle is
    // taken.
    const bool untouched = !content_square(*source);
    hotspot = untouched ? own : Hotspot{0.5f, 0.5f};
    picture = std::move(*source);
  } else {
    if (b.size() < offset + 40) return false;
    // Only the layout cursor_dib writes is read back: 32 bits per pixel and a doubled height. An
    // image stored as PNG fails this test.
    if (common::read_le16(b, offset + 14) != 32 || common::read_le32(b, offset + 8) != 2 * n)
      return false;
    if (b.size() < offset + 40 + uint64_t(n) * n * 4) return false;
    picture = RgbaImage::transparent(n, n);
    const uint8_t* colour = b.data() + offset + 40;
    for (uint32_t row = 0; row < n; ++row) {
      const uint32_t y = n - 1 - row;  // bottom row first
      for (uint32_t x = 0; x < n; ++x) {
        const uint8_t* s = colour + (size_t(row) * n + x) * 4;
        uint8_t* d = picture.at(x, y);
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = s[3];
      }
    }
    hotspot = own;
  }

  const Bytes fresh = write_cursor_file(std::move(picture), hotspot);
  // Equal bytes mean no write, so repeated runs leave the file and its time stamp alone.
  if (std::equal(fresh.begin(), fresh.end(), b.begin(), b.end())) return false;
  return write_file_via_tmp(path, fresh).has_value();
}

bool rebuild_ani_file(std::string_view path) {
  if (common::ascii_lower(platform::extension(path)) != "ani") return false;
  const std::string stem = platform::file_stem(path);
  const bool stem_ok = common::is_valid_utf8(stem);
  // A stem that is not valid UTF-8 leaves the prefix empty, and then every picture in the folder
  // counts as a frame.
  const std::string prefix = stem_ok ? common::ascii_lower(stem) : std::string();
  const std::string frames_dir = platform::join(platform::parent(path), "src", "frames");
  if (!platform::is_directory(frames_dir)) return false;
  auto entries = platform::list_dir(frames_dir);
  if (!entries) return false;

  std::vector<std::string> names;
  for (const auto& e : *entries) {
    if (e.info.is_dir() || !common::is_valid_utf8(e.name)) continue;
    const std::string ext = common::ascii_lower(platform::extension(e.name));
    if (ext != "png" && ext != "jpg" && ext != "jpeg") continue;
    if (common::ascii_lower(platform::file_stem(e.name)).starts_with(prefix))
      names.push_back(e.name);
  }
  // Byte order of the names sets the order of the frames, so walk10.png comes before walk2.png;
  // numbers must be padded to run in sequence.
  std::sort(names.begin(), names.end());

  std::vector<RgbaImage> frames;
  // A picture that does not decode is left out and the animation goes on with the rest. Each frame
  // becomes a 96-pixel square, since write_ani_file scales both hotspot coordinates by the width.
  for (const auto& name : names)
    if (auto pic = decode_file(platform::join(frames_dir, name)))
      frames.push_back(fit_square(std::move(*pic), 96));
  if (frames.empty()) return false;

  // The hotspot and rate of the existing file are not read: a rebuilt animation gets the middle
  // and 8 ticks per frame.
  const Bytes fresh = write_ani_file(frames, Hotspot{0.5f, 0.5f}, 8, stem_ok ? stem : "");
  // A cursor file that is missing or cannot be read is simply written afresh.
  if (auto current = platform::read_file(path); current) {
    const auto cur = as_bytes(*current);
    if (std::equal(fresh.begin(), fresh.end(), cur.begin(), cur.end())) return false;
  }
  return write_file_via_tmp(path, fresh).has_value();
}

}  // namespace cursor_schemes
