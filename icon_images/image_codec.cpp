#include "icon_images/image_codec.h"

#include <tuple>

#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/text.h"
#include "common/try.h"
#include "icon_images/picture_bounds.h"
#include "icon_images/raster_formats.h"
#include "icon_images/vips_start.h"
#include "platform/allocator.h"
#include "platform/fs_extra.h"

namespace icon_images {

namespace {

std::unexpected<std::string> vips_failure() {
  return std::unexpected(vips_error_text());
}

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

size_t sample_size(VipsBandFormat f) {
  switch (f) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR:
      return 1;
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
      return 2;
    case VIPS_FORMAT_UINT:
    case VIPS_FORMAT_INT:
    case VIPS_FORMAT_FLOAT:
      return 4;
    case VIPS_FORMAT_DOUBLE:
    case VIPS_FORMAT_COMPLEX:
      return 8;
    case VIPS_FORMAT_DPCOMPLEX:
      return 16;
    default:
      return 8;
  }
}

bool is_float_format(VipsBandFormat f) {
  return f == VIPS_FORMAT_FLOAT || f == VIPS_FORMAT_DOUBLE || f == VIPS_FORMAT_COMPLEX ||
         f == VIPS_FORMAT_DPCOMPLEX;
}

bool has_prefix(std::span<const uint8_t> b, std::string_view magic, size_t at = 0) {
  return b.size() >= at + magic.size() &&
         std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// The picture an icon decoder shows, by the sizes the pictures really have (their own headers,
// not the directory's one byte a side): the largest, then the deepest; with `near`, the one whose
// size is nearest to it, a larger one on a tie, then the deepest; with `fit`, the smallest that
// still fills it (fitted, it gives what any larger one gives), else the largest.
[[nodiscard]] std::expected<IcoEntry, std::string> best_ico_entry(
    std::span<const uint8_t> b, std::optional<uint32_t> near = {},
    std::optional<uint32_t> fit = {}) {
  if (b.size() < 6 || common::read_le16(b, 0) != 0 || common::read_le16(b, 2) != 1)
    return std::unexpected("不是 ICO 文件");
  const size_t count = common::read_le16(b, 4);
  if (count == 0) return std::unexpected("ICO 文件中没有图片");
  BC_TRY(check_ico_entry_count(b));
  if (b.size() < 6 + 16 * count) return std::unexpected("ICO 目录不完整");
  // Smaller ranks better.
  auto rank = [&](const IcoEntry& e) {
    const uint64_t area = saturating_product(e.width, e.height);
    const uint64_t off = near ? (e.width > *near ? e.width - *near : *near - e.width) : 0;
    const bool fills = !near && fit && std::max(e.width, e.height) >= *fit;
    return std::tuple{off, fills ? 0 : 1, fills ? area : ~area, uint16_t(~e.bit_count)};
  };
  const auto entries = ico_entries(b);
  return *std::min_element(entries.begin(), entries.end(),
                           [&](const IcoEntry& x, const IcoEntry& y) { return rank(x) < rank(y); });
}

// An icon file of the one entry: a loader that reads every entry on its way to the one asked
// for reads no other.
std::vector<uint8_t> lone_ico_entry(std::span<const uint8_t> b, const IcoEntry& entry) {
  constexpr size_t kHeader = 6, kEntry = 16;
  std::vector<uint8_t> out(b.begin(), b.begin() + kHeader);
  out[4] = 1;
  out[5] = 0;
  const auto listed = b.subspan(kHeader + kEntry * entry.index, kEntry);
  out.insert(out.end(), listed.begin(), listed.begin() + 8);
  common::append_le32(out, static_cast<uint32_t>(entry.bytes.size()));
  common::append_le32(out, static_cast<uint32_t>(kHeader + kEntry));
  out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
  return out;
}

// The libvips band format and interpretation of our own readers' samples.
std::pair<VipsBandFormat, VipsInterpretation> raster_vips_type(int bands, SampleType type) {
  if (type == SampleType::U16)
    return {VIPS_FORMAT_USHORT,
            bands >= 3 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_GREY16};
  if (type == SampleType::F32)
    return {VIPS_FORMAT_FLOAT, bands >= 3 ? VIPS_INTERPRETATION_scRGB : VIPS_INTERPRETATION_B_W};
  return {VIPS_FORMAT_UCHAR, bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W};
}

// A picture our own readers decoded, as a libvips image around the decoded samples (no copy:
// the image frees them when it closes).
[[nodiscard]] std::expected<Picture, std::string> from_raster(RasterResult raster) {
  if (!raster) return std::unexpected(raster.error());
  const auto [format, interp] = raster_vips_type(raster->bands, raster->type);
  auto samples = std::make_unique<std::vector<uint8_t>>(std::move(raster->samples));
  VipsImage* made =
      vips_image_new_from_memory(samples->data(), samples->size(), static_cast<int>(raster->width),
                                 static_cast<int>(raster->height), raster->bands, format);
  if (!made) return vips_failure();
  g_signal_connect(made, "postclose", G_CALLBACK(+[](VipsImage*, gpointer owned) {
                     delete static_cast<std::vector<uint8_t>*>(owned);
                   }),
                   samples.release());
  made->Type = interp;  // the image is ours alone until it is returned
  return Picture(made);
}

// What our own reader's header promises, as an image of that size and type with no pixels
// behind it: the whole cost is judged on it before the reader decodes (decode_raster).
[[nodiscard]] std::expected<Picture, std::string> from_raster_header(RasterHeaderResult header) {
  if (!header) return std::unexpected(header.error());
  const auto [format, interp] = raster_vips_type(header->bands, header->type);
  Picture promised(vips_image_new());
  if (!promised.get()) return vips_failure();
  vips_image_init_fields(promised.get(), static_cast<int>(header->width),
                         static_cast<int>(header->height), header->bands, format, VIPS_CODING_NONE,
                         interp, 1.0, 1.0);
  return promised;
}

bool is_raster_format(ImageFormat format) {
  return format == ImageFormat::Tga || format == ImageFormat::Dds || format == ImageFormat::Qoi ||
         format == ImageFormat::Farbfeld || format == ImageFormat::OpenExr;
}

// An animation's frames, counted before its loader opens it (check_frames); a still picture and
// other formats pass.
[[nodiscard]] std::expected<void, std::string> check_animation(std::span<const uint8_t> bytes,
                                                               ImageFormat format) {
  uint64_t frames = 0, canvas = 0;
  if (format == ImageFormat::Gif) {
    if (const auto f = gif_facts(bytes)) {
      frames = f->frames;
      canvas = saturating_product(f->width, f->height);
    }
  } else if (format == ImageFormat::WebP) {
    frames = webp_frames(bytes);
    if (const auto size = webp_size(bytes)) canvas = saturating_product(size->first, size->second);
  } else if (format == ImageFormat::Png) {
    frames = png_frames(bytes);
    if (bytes.size() >= 24)
      canvas = saturating_product(common::read_be32(bytes, 16), common::read_be32(bytes, 20));
  }
  return check_frames(frames, canvas);
}

// How far a loader reduces the picture while decoding it (JPEG and WebP can).
struct Reduce {
  int jpeg_shrink = 1;
  double webp_scale = 1.0;
};

// The reduction on load for a w x h picture to be fitted inside `fit_within`: as far as leaves
// at least a factor of two for the Lanczos3 step that follows.
Reduce reduce_on_load(ImageFormat format, uint64_t w, uint64_t h,
                      std::optional<uint32_t> fit_within) {
  Reduce r;
  if (!fit_within || w == 0 || h == 0) return r;
  const double bound = std::max<double>(*fit_within, 1.0);
  const double shrink = std::min(static_cast<double>(w) / bound, static_cast<double>(h) / bound);
  if (format == ImageFormat::Jpeg)
    r.jpeg_shrink = shrink >= 16 ? 8 : shrink >= 8 ? 4 : shrink >= 4 ? 2 : 1;
  if (format == ImageFormat::WebP && shrink >= 4) r.webp_scale = 2.0 / shrink;
  return r;
}

// The RGBA canvas libvips makes for a w x h WebP opened at `scale` (its sides rounded as it
// rounds them).
uint64_t webp_canvas_bytes(uint64_t w, uint64_t h, double scale) {
  const auto side = [&](uint64_t v) {
    return static_cast<uint64_t>(std::max(1.0, std::rint(static_cast<double>(v) * scale)));
  };
  return saturating_product(saturating_product(side(w), side(h)), 4);
}

// Loads the header only (pixels come later, on demand).
[[nodiscard]] std::expected<Picture, std::string> load_lazy(std::span<const uint8_t> bytes,
                                                            ImageFormat format, Reduce reduce,
                                                            std::optional<uint32_t> icon_size,
                                                            uint64_t max_bytes) {
  VipsImage* out = nullptr;
  void* data = const_cast<uint8_t*>(bytes.data());
  const size_t len = bytes.size();
  int rc = -1;
  switch (format) {
    case ImageFormat::Png:
      rc = vips_pngload_buffer(data, len, &out, "fail_on", VIPS_FAIL_ON_ERROR, "access",
                               VIPS_ACCESS_SEQUENTIAL, nullptr);
      break;
    case ImageFormat::Jpeg:
      rc = vips_jpegload_buffer(data, len, &out, "fail_on", VIPS_FAIL_ON_ERROR, "access",
                                VIPS_ACCESS_SEQUENTIAL, "shrink", reduce.jpeg_shrink, nullptr);
      break;
    case ImageFormat::Gif:
      BC_TRY(check_gif_size(bytes));
      rc = vips_gifload_buffer(data, len, &out, "fail_on", VIPS_FAIL_ON_ERROR, "access",
                               VIPS_ACCESS_SEQUENTIAL, nullptr);
      break;
    case ImageFormat::WebP:
      rc = vips_webpload_buffer(data, len, &out, "fail_on", VIPS_FAIL_ON_ERROR, "access",
                                VIPS_ACCESS_SEQUENTIAL, "scale", reduce.webp_scale, nullptr);
      break;
    case ImageFormat::Tiff:
      rc = vips_tiffload_buffer(data, len, &out, "fail_on", VIPS_FAIL_ON_ERROR, "access",
                                VIPS_ACCESS_SEQUENTIAL, nullptr);
      break;
    case ImageFormat::Hdr:
      if (!has_prefix(bytes, "#?")) return std::unexpected("不是 HDR 文件");
      rc = vips_radload_buffer(data, len, &out, "fail_on", VIPS_FAIL_ON_ERROR, "access",
                               VIPS_ACCESS_SEQUENTIAL, nullptr);
      break;
    case ImageFormat::Pnm: {
      if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7')
        return std::unexpected("不是 PNM 文件");
      VipsSource* source = vips_source_new_from_memory(data, len);
      if (!source) return vips_failure();
      rc = vips_ppmload_source(source, &out, "fail_on", VIPS_FAIL_ON_ERROR, "access",
                               VIPS_ACCESS_SEQUENTIAL, nullptr);
      g_object_unref(source);
      if (rc != 0 || !out) return vips_failure();
      Picture header(out);
      BC_TRY(check_pnm_size(bytes, header.width(), header.height(),
                            static_cast<uint64_t>(header.bands()),
                            VIPS_IMAGE_SIZEOF_ELEMENT(header.get())));
      return header;
    }
    case ImageFormat::Bmp:
      // The general-purpose loader guesses formats by itself: hand it only what is a BMP.
      if (!has_prefix(bytes, "BM")) return std::unexpected("不是 BMP 文件");
      BC_TRY(check_bmp_size(bytes, max_bytes));
      load_magick_loaders();
      rc = vips_magickload_buffer(data, len, &out, "fail_on", VIPS_FAIL_ON_ERROR, "access",
                                  VIPS_ACCESS_SEQUENTIAL, nullptr);
      break;
    case ImageFormat::Ico: {
      auto entry = BC_TRY(best_ico_entry(bytes, icon_size));
      BC_TRY(check_ico_size(bytes, max_bytes));
      load_magick_loaders();
      rc = vips_magickload_buffer(data, len, &out, "fail_on", VIPS_FAIL_ON_ERROR, "access",
                                  VIPS_ACCESS_SEQUENTIAL, "page", static_cast<int>(entry.index),
                                  "n", 1, nullptr);
      break;
    }
    // Our own readers: the header only; decode_raster decodes once the cost is judged.
    case ImageFormat::Tga:
      return from_raster_header(read_tga_header(bytes, max_bytes));
    case ImageFormat::Dds:
      return from_raster_header(read_dds_header(bytes, max_bytes));
    case ImageFormat::Qoi:
      return from_raster_header(read_qoi_header(bytes, max_bytes));
    case ImageFormat::Farbfeld:
      return from_raster_header(read_farbfeld_header(bytes, max_bytes));
    case ImageFormat::OpenExr:
      return from_raster_header(read_openexr_header(bytes, max_bytes));
    default:
      return std::unexpected("不支持的图片格式");
  }
  if (rc != 0 || !out) return vips_failure();
  return Picture(out);
}

// The pixels of a picture our own readers read the header of (load_lazy).
[[nodiscard]] std::expected<Picture, std::string> decode_raster(std::span<const uint8_t> bytes,
                                                                ImageFormat format,
                                                                uint64_t max_bytes) {
  switch (format) {
    case ImageFormat::Tga:
      return from_raster(decode_tga(bytes, max_bytes));
    case ImageFormat::Dds:
      return from_raster(decode_dds(bytes, max_bytes));
    case ImageFormat::Qoi:
      return from_raster(decode_qoi(bytes, max_bytes));
    case ImageFormat::Farbfeld:
      return from_raster(decode_farbfeld(bytes, max_bytes));
    case ImageFormat::OpenExr:
      return from_raster(decode_openexr(bytes, max_bytes));
    default:
      return std::unexpected("不支持的图片格式");
  }
}

// Brings what a decoder gave to plain pixels: coded (packed) images unpacked, CMYK and other
// colour spaces to RGB, so every picture is grey or RGB, with or without alpha.
[[nodiscard]] std::expected<Picture, std::string> normalise_decoded(Picture pic) {
  VipsImage* in = pic.get();
  VipsImage* out = nullptr;
  if (in->Coding != VIPS_CODING_NONE) {
    if (vips_image_decode(in, &out)) return vips_failure();
    pic = Picture(out);
    in = pic.get();
  }
  const VipsInterpretation interp = vips_image_get_interpretation(in);
  switch (interp) {
    case VIPS_INTERPRETATION_CMYK:
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABQ:
    case VIPS_INTERPRETATION_LABS:
    case VIPS_INTERPRETATION_LCH:
    case VIPS_INTERPRETATION_CMC:
    case VIPS_INTERPRETATION_XYZ:
    case VIPS_INTERPRETATION_YXY:
    case VIPS_INTERPRETATION_HSV: {
      if (vips_colourspace(in, &out, VIPS_INTERPRETATION_sRGB, nullptr)) return vips_failure();
      pic = Picture(out);
      break;
    }
    default:
      break;
  }
  return pic;
}

// A picture's samples, packed row after row.
struct Pixels {
  std::vector<uint8_t> data;
  int width = 0, height = 0, bands = 0;
  VipsBandFormat format = VIPS_FORMAT_UCHAR;
  VipsInterpretation interpretation = VIPS_INTERPRETATION_MULTIBAND;
};

// Computes every pixel on the calling thread, top to bottom, and hands each row to `take(y, row)`.
// On this thread for two reasons: the decoders are opened for sequential access, and libvips'
// thread pool can lose a decoder's error (a truncated file then comes back as a picture with a
// blank part) while a region prepared here reports it every time; and the pictures are small
// enough that starting pool threads for each step costs more than the step. A strip at a time, so
// that each step of the pipeline holds one strip instead of a whole copy of the picture.
constexpr int kStripRows = 64;
template <class Take>
[[nodiscard]] std::expected<void, std::string> compute_rows(VipsImage* in, Take&& take,
                                                            int strip_rows = kStripRows) {
  VipsRegion* region = vips_region_new(in);
  if (!region) return vips_failure();
  std::unique_ptr<VipsRegion, void (*)(VipsRegion*)> region_guard(
      region, [](VipsRegion* r) { g_object_unref(r); });
  for (int top = 0; top < in->Ysize; top += strip_rows) {
    VipsRect strip{0, top, in->Xsize, std::min(strip_rows, in->Ysize - top)};
    if (vips_region_prepare(region, &strip)) return vips_failure();
    for (int y = top; y < top + strip.height; ++y) take(y, VIPS_REGION_ADDR(region, 0, y));
  }
  return {};
}

[[nodiscard]] std::expected<Pixels, std::string> read_pixels(const Picture& pic) {
  VipsImage* in = pic.get();
  Pixels px;
  px.width = in->Xsize;
  px.height = in->Ysize;
  px.bands = in->Bands;
  px.format = in->BandFmt;
  px.interpretation = vips_image_get_interpretation(in);
  const size_t row = VIPS_IMAGE_SIZEOF_LINE(in);
  px.data.resize(row * static_cast<size_t>(in->Ysize));
  auto done = compute_rows(in, [&](int y, const VipsPel* p) {
    std::memcpy(px.data.data() + row * static_cast<size_t>(y), p, row);
  });
  if (!done) return std::unexpected(done.error());
  return px;
}

[[nodiscard]] std::expected<Picture, std::string> from_pixels(const Pixels& px) {
  VipsImage* made = vips_image_new_from_memory_copy(px.data.data(), px.data.size(), px.width,
                                                    px.height, px.bands, px.format);
  if (!made) return vips_failure();
  Picture made_pic(made);
  VipsImage* tagged = nullptr;
  if (vips_copy(made, &tagged, "interpretation", px.interpretation, nullptr)) return vips_failure();
  return Picture(tagged);
}

// The picture computed now, held in memory: the rows go straight into the new picture's buffer.
[[nodiscard]] std::expected<Picture, std::string> materialise(const Picture& lazy,
                                                              int strip_rows = kStripRows) {
  VipsImage* in = lazy.get();
  Picture held(vips_image_new_memory());
  VipsImage* out = held.get();
  if (!out) return vips_failure();
  vips_image_init_fields(out, in->Xsize, in->Ysize, in->Bands, in->BandFmt, VIPS_CODING_NONE,
                         vips_image_get_interpretation(in), 1.0, 1.0);
  if (vips_image_write_prepare(out)) return vips_failure();
  const size_t row = VIPS_IMAGE_SIZEOF_LINE(in);
  BC_TRY(compute_rows(
      in, [&](int y, const VipsPel* p) { std::memcpy(VIPS_IMAGE_ADDR(out, 0, y), p, row); },
      strip_rows));
  return held;
}

// Bytes of a w x h picture in the image's band format.
uint64_t picture_bytes(VipsImage* img, uint64_t w, uint64_t h) {
  const uint64_t pixel =
      static_cast<uint64_t>(vips_image_get_bands(img)) * sample_size(vips_image_get_format(img));
  return saturating_product(saturating_product(w, h), pixel);
}

// The Radiance loader keeps about this many rows of its packed 4-byte pixels while it reads:
// 25 MiB for a picture 6600 wide, as measured.
constexpr uint64_t kHdrLoaderRows = 1024, kHdrPackedBytes = 4;

// What a loader holds besides the picture it hands out (see picture_bounds.h).
uint64_t loader_bytes(std::span<const uint8_t> bytes, ImageFormat format, uint64_t w, uint64_t h,
                      uint64_t loaded_w, uint64_t loaded_h, uint64_t picture) {
  switch (format) {
    case ImageFormat::Gif:
      return gif_loader_bytes(bytes, w, h);
    case ImageFormat::WebP:
      return webp_loader_bytes(bytes, w, h, loaded_w, loaded_h);
    case ImageFormat::Png:
      return png_loader_bytes(bytes, picture);
    case ImageFormat::Jpeg:
      return jpeg_loader_bytes(bytes);
    case ImageFormat::OpenExr:
      return openexr_reader_bytes(bytes, w, h);
    case ImageFormat::Bmp:
      return bmp_loader_bytes(bytes);
    case ImageFormat::Hdr:
      return saturating_product(saturating_product(w, kHdrLoaderRows), kHdrPackedBytes);
    default:
      return 0;
  }
}

// Output rows the vertical Lanczos3 pass computes at a time: a strip reads its rows' share of
// the input and the kernel's reach beyond it, so the more the pass shrinks, the fewer rows.
int vertical_strip_rows(uint64_t in_h, uint64_t out_h) {
  out_h = std::max<uint64_t>(out_h, 1);
  const uint64_t shrink = std::max<uint64_t>((in_h + out_h - 1) / out_h, 1);
  return static_cast<int>(std::max<uint64_t>(kStripRows / shrink, 1));
}

// A large picture shrunk far along an axis first averages whole boxes of an integer size, as far
// as leaves Lanczos3 at least kLanczosGap for the rest. At the sizes pictures are shrunk to
// (icons, cursors, previews) it looks the same, and it is what makes a far shrink quick: libvips'
// Lanczos3 reducer is fast up to a factor of about 8 and several times slower beyond, while
// averaging boxes costs less the larger they are (one of 5 or more takes less than the reducer at
// 8). An 8000 x 8000 picture to 256 takes a fifth of the time. Nearer shrinks, and smaller
// pictures, which cost little either way, keep the plain Lanczos3.
constexpr double kLanczosGap = 3.0;
constexpr uint64_t kLeastBox = 5;
constexpr uint64_t kBoxFromPixels = 4'000'000;
struct Boxes {
  uint64_t x = 1, y = 1;
  [[nodiscard]] bool any() const { return x > 1 || y > 1; }
};
Boxes box_factors(uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h) {
  if (saturating_product(in_w, in_h) < kBoxFromPixels) return {};
  const auto factor = [](uint64_t in_len, uint64_t out_len) -> uint64_t {
    const double f =
        std::floor(static_cast<double>(in_len) /
                   (static_cast<double>(std::max<uint64_t>(out_len, 1)) * kLanczosGap));
    return f >= static_cast<double>(kLeastBox) ? static_cast<uint64_t>(f) : 1;
  };
  return {factor(in_w, out_w), factor(in_h, out_h)};
}

// What resampling a decoded picture to out_w x out_h holds besides it: the boxes' result where
// it shrinks that far first (box_factors), then the vertical pass's result, and the input rows of
// a strip, which the reducer copies where a strip meets the picture's edge (its kernel reaches
// three output rows' worth of input each way), a few strips' worth at once (three, as measured).
uint64_t fit_working_bytes(VipsImage* in, uint64_t out_w, uint64_t out_h) {
  const Boxes k =
      box_factors(static_cast<uint64_t>(in->Xsize), static_cast<uint64_t>(in->Ysize), out_w, out_h);
  const uint64_t in_h = static_cast<uint64_t>(in->Ysize) / k.y;
  const uint64_t row = static_cast<uint64_t>(in->Xsize) / k.x * VIPS_IMAGE_SIZEOF_PEL(in);
  const uint64_t boxes = k.any() ? saturating_product(in_h, row) : 0;
  out_h = std::max<uint64_t>(out_h, 1);
  const uint64_t shrink = (in_h + out_h - 1) / out_h;
  const uint64_t strip = static_cast<uint64_t>(vertical_strip_rows(in_h, out_h));
  const uint64_t rows = std::min(in_h + 6 * shrink, (strip + 7) * shrink);
  return saturating_sum(boxes, saturating_product(3 * rows + out_h, row));
}

// The strips in flight while a picture is computed: a region at each step of the pipeline,
// counted as two steps of RGBA rows.
uint64_t strip_bytes(uint64_t width) {
  return saturating_product(saturating_product(width, 2 * 4), kStripRows);
}

// The size a w x h picture is fitted to (0 x 0: kept as decoded).
std::pair<uint32_t, uint32_t> fitted_size(uint64_t w, uint64_t h, std::optional<uint32_t> fit) {
  if (fit && w > 0 && h > 0)
    if (auto fitted = fit_dimensions(static_cast<uint32_t>(w), static_cast<uint32_t>(h), *fit))
      return *fitted;
  return {0, 0};
}

// What a decode holds at its peak, judged before a pixel is decoded: the loader's own buffers
// beside the picture it hands out (`plain`, stored at w x h), then the picture beside what
// resampling it to fit_w x fit_h holds, and what the caller's road holds of the picture it gets;
// all beside what the caller holds already. Then the pixels the loader makes.
[[nodiscard]] std::expected<void, std::string> judge_decode(
    std::span<const uint8_t> bytes, ImageFormat format, uint64_t w, uint64_t h, VipsImage* plain,
    uint32_t fit_w, uint32_t fit_h, const DecodeOptions& options, bool rows_later = false) {
  const uint64_t plain_w = static_cast<uint64_t>(plain->Xsize);
  const uint64_t plain_h = static_cast<uint64_t>(plain->Ysize);
  const uint64_t picture = picture_bytes(plain, plain_w, plain_h);
  uint64_t peak = loader_bytes(bytes, format, w, h, plain_w, plain_h, picture);
  // Beside the loader: the picture it hands out, or, when its rows go straight into an RGBA
  // copy (open_or_decode), that copy.
  const uint64_t beside =
      rows_later && fit_h == 0 ? std::max(picture, rgba8_bytes(plain_w, plain_h)) : picture;
  for (const uint64_t more : {beside, strip_bytes(plain_w)}) peak = saturating_sum(peak, more);
  if (fit_h > 0)
    peak = std::max(peak, saturating_sum(picture, fit_working_bytes(plain, fit_w, fit_h)));
  if (options.road) {
    const uint64_t out_w = fit_h > 0 ? fit_w : plain_w;
    const uint64_t out_h = fit_h > 0 ? fit_h : plain_h;
    peak = std::max(peak, options.road(out_w, out_h, picture_bytes(plain, out_w, out_h)));
  }
  BC_TRY(check_budget(saturating_sum(peak, options.held), options.max_bytes));
  // The pixels the loader makes, which every later step goes over (libwebp decodes every stored
  // pixel before it scales).
  const uint64_t made =
      format == ImageFormat::WebP ? saturating_product(w, h) : saturating_product(plain_w, plain_h);
  const uint64_t most = vips_band_format_isfloat(vips_image_get_format(plain))
                            ? std::min(options.max_pixels, kFloatPicturePixels)
                            : options.max_pixels;
  return check_pixels(saturating_sum(made, options.held_pixels), most);
}

// A BMP as the loader will hand it out, from its header: an image of that size and type with no
// pixels behind it; nothing when the header cannot be read (the loader refuses it).
[[nodiscard]] std::optional<Picture> bmp_promise(std::span<const uint8_t> bytes) {
  const auto facts = bmp_facts(bytes);
  if (!facts || facts->width > INT32_MAX || facts->height > INT32_MAX) return std::nullopt;
  Picture promised(vips_image_new());
  if (!promised.get()) return std::nullopt;
  vips_image_init_fields(promised.get(), static_cast<int>(facts->width),
                         static_cast<int>(facts->height), static_cast<int>(facts->bands),
                         facts->sample_bytes == 2 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR,
                         VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
  return promised;
}

}  // namespace

// --- Picture ---------------------------------------------------------------------------------

Picture::Picture(const Picture& o) : img_(o.img_) {
  if (img_) g_object_ref(img_);
}
Picture& Picture::operator=(const Picture& o) {
  if (this != &o) {
    if (o.img_) g_object_ref(o.img_);
    if (img_) g_object_unref(img_);
    img_ = o.img_;
  }
  return *this;
}
Picture& Picture::operator=(Picture&& o) noexcept {
  if (this != &o) {
    if (img_) g_object_unref(img_);
    img_ = o.img_;
    o.img_ = nullptr;
  }
  return *this;
}
Picture::~Picture() {
  if (img_) g_object_unref(img_);
}
uint32_t Picture::width() const {
  return static_cast<uint32_t>(vips_image_get_width(img_));
}
uint32_t Picture::height() const {
  return static_cast<uint32_t>(vips_image_get_height(img_));
}
int Picture::bands() const {
  return vips_image_get_bands(img_);
}
bool Picture::is_float() const {
  return is_float_format(vips_image_get_format(img_));
}

// --- formats ---------------------------------------------------------------------------------

std::optional<ImageFormat> format_from_extension(std::string_view path) {
  const size_t sep = path.find_last_of("\\/");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string ext = common::ascii_lower(name.substr(dot + 1));
  if (ext == "png") return ImageFormat::Png;
  if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
  if (ext == "gif") return ImageFormat::Gif;
  if (ext == "webp") return ImageFormat::WebP;
  if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
  if (ext == "bmp") return ImageFormat::Bmp;
  if (ext == "ico") return ImageFormat::Ico;
  if (ext == "hdr") return ImageFormat::Hdr;
  if (ext == "pbm" || ext == "pam" || ext == "ppm" || ext == "pgm") return ImageFormat::Pnm;
  if (ext == "tga") return ImageFormat::Tga;
  if (ext == "dds") return ImageFormat::Dds;
  if (ext == "exr") return ImageFormat::OpenExr;
  if (ext == "ff" || ext == "farbfeld") return ImageFormat::Farbfeld;
  if (ext == "qoi") return ImageFormat::Qoi;
  if (ext == "avif") return ImageFormat::Avif;
  return std::nullopt;
}

std::optional<ImageFormat> format_from_content(std::span<const uint8_t> b) {
  if (has_prefix(b, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (has_prefix(b, "\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (has_prefix(b, "GIF89a") || has_prefix(b, "GIF87a")) return ImageFormat::Gif;
  if (has_prefix(b, "RIFF") && has_prefix(b, "WEBP", 8)) return ImageFormat::WebP;
  if (has_prefix(b, std::string_view("MM\x00*", 4)) ||
      has_prefix(b, std::string_view("II*\x00", 4)))
    return ImageFormat::Tiff;
  if (has_prefix(b, "DDS ")) return ImageFormat::Dds;
  if (has_prefix(b, "BM")) return ImageFormat::Bmp;
  if (has_prefix(b, std::string_view("\x00\x00\x01\x00", 4))) return ImageFormat::Ico;
  if (has_prefix(b, "#?RADIANCE")) return ImageFormat::Hdr;
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return ImageFormat::Pnm;
  if (has_prefix(b, "farbfeld")) return ImageFormat::Farbfeld;
  if (has_prefix(b, std::string_view("\x00\x00\x00 ftypavif", 12))) return ImageFormat::Avif;
  if (has_prefix(b, "\x76\x2f\x31\x01")) return ImageFormat::OpenExr;
  if (has_prefix(b, "qoif")) return ImageFormat::Qoi;
  return std::nullopt;
}

// --- decoding --------------------------------------------------------------------------------

namespace {

// decode_image; with `rows_later`, a picture libvips reads is handed out as its loader still,
// unread, when it is not fitted: the caller computes its rows into its RGBA copy at once, without
// the full-size picture in between, and the loader's buffers are counted beside that copy. Not
// for an icon (its bitmap entry is read from a copy made here) nor our own readers.
[[nodiscard]] std::expected<Picture, std::string> open_or_decode(std::span<const uint8_t> bytes,
                                                                 ImageFormat format,
                                                                 const DecodeOptions& options,
                                                                 bool rows_later) {
  start_vips();
  // Whether the rows may go to the caller unread (see above), but for the fitting.
  rows_later = rows_later && !is_raster_format(format) && format != ImageFormat::Ico;
  // An icon is decoded as the one picture it shows, chosen by the sizes the pictures really
  // have: one stored as PNG as the PNG it is (with all a PNG's decode counts), a bitmap from an
  // icon file of that entry alone, held here until the picture is decoded.
  std::vector<uint8_t> lone_icon;
  if (format == ImageFormat::Ico) {
    const IcoEntry entry = BC_TRY(best_ico_entry(bytes, options.icon_size, options.fit_within));
    BC_TRY(check_ico_size(bytes, options.max_bytes));
    if (entry.png) {
      bytes = entry.bytes;
      format = ImageFormat::Png;
    } else {
      lone_icon = lone_ico_entry(bytes, entry);
      bytes = lone_icon;
    }
  }
  // libvips allocates a WebP's RGBA canvas as it reads the header: its size is read here first,
  // so that a canvas beyond the limit is refused before that and a fitted one opens reduced.
  std::optional<std::pair<uint64_t, uint64_t>> webp;
  Reduce reduce;
  if (format == ImageFormat::WebP) {
    webp = webp_size(bytes);
    if (!webp) return std::unexpected("WebP 数据无效");
    reduce = reduce_on_load(format, webp->first, webp->second, options.fit_within);
    const uint64_t canvas = saturating_sum(
        webp_canvas_bytes(webp->first, webp->second, reduce.webp_scale), options.held);
    if (canvas > options.max_bytes)
      return std::unexpected(memory_limit_text(canvas, options.max_bytes));
  }
  // The BMP loader decodes the whole picture as it opens the file: its whole cost is judged on
  // what the header promises first.
  if (format == ImageFormat::Bmp)
    if (const auto promised = bmp_promise(bytes)) {
      const auto [fit_w, fit_h] =
          fitted_size(promised->width(), promised->height(), options.fit_within);
      BC_TRY(judge_decode(bytes, format, promised->width(), promised->height(), promised->get(),
                          fit_w, fit_h, options, rows_later));
    }
  // A progressive JPEG is gone over whole once a scan, however far it is shrunk on load; an
  // animation's loader goes over every frame.
  if (format == ImageFormat::Jpeg) BC_TRY(check_jpeg_work(bytes));
  BC_TRY(check_animation(bytes, format));
  Picture lazy = BC_TRY(load_lazy(bytes, format, reduce, options.icon_size, options.max_bytes));

  // The picture as stored is held to the limit, whatever the decoder could reduce it to.
  const uint64_t w = webp ? webp->first : lazy.width(), h = webp ? webp->second : lazy.height();
  const uint64_t stored = saturating_sum(picture_bytes(lazy.get(), w, h), options.held);
  if (stored > options.max_bytes)
    return std::unexpected(memory_limit_text(stored, options.max_bytes));

  // The fitted size follows from the picture as stored, however far the decoder reduces it.
  const auto [fit_w, fit_h] = fitted_size(w, h, options.fit_within);
  if (format == ImageFormat::Jpeg && fit_h > 0) {
    reduce = reduce_on_load(format, w, h, options.fit_within);
    if (reduce.jpeg_shrink > 1)
      lazy = BC_TRY(load_lazy(bytes, format, reduce, std::nullopt, options.max_bytes));
  }
  Picture plain = BC_TRY(normalise_decoded(std::move(lazy)));
  BC_TRY(judge_decode(bytes, format, w, h, plain.get(), fit_w, fit_h, options, rows_later));
  if (rows_later && fit_h == 0) return plain;

  // Decode now, while the bytes are certainly alive, and so that a corrupt file fails here. Our
  // own readers decode only now, into pictures of the type their headers promised.
  Picture decoded = is_raster_format(format)
                        ? BC_TRY(decode_raster(bytes, format, options.max_bytes))
                        : BC_TRY(materialise(plain));
  plain = Picture();  // the loader and its buffers go before resampling
  if (fit_h == 0) return decoded;
  return resize_lanczos3(decoded, fit_w, fit_h);
}

}  // namespace

std::expected<Picture, std::string> decode_image(std::span<const uint8_t> bytes, ImageFormat format,
                                                 const DecodeOptions& options) {
  return open_or_decode(bytes, format, options, false);
}

std::expected<Rgba8Picture, std::string> decode_rgba8(std::span<const uint8_t> bytes,
                                                      ImageFormat format,
                                                      const DecodeOptions& options) {
  const Picture pic = BC_TRY(open_or_decode(bytes, format, options, true));
  auto rgba = BC_TRY(to_rgba8(pic));
  return Rgba8Picture{pic.width(), pic.height(), std::move(rgba)};
}

// --- resampling ------------------------------------------------------------------------------

std::optional<std::pair<uint32_t, uint32_t>> fit_dimensions(uint32_t w, uint32_t h,
                                                            uint32_t bound) {
  if (w <= bound && h <= bound) return std::nullopt;
  const float s = std::min(static_cast<float>(bound) / static_cast<float>(w),
                           static_cast<float>(bound) / static_cast<float>(h));
  auto side = [](float v) -> uint32_t {
    const float r = std::round(v);  // halves away from zero
    if (!(r >= 1.0f)) return 1;
    if (r >= 4294967295.0f) return 4294967295u;
    return static_cast<uint32_t>(r);
  };
  return std::pair{side(static_cast<float>(w) * s), side(static_cast<float>(h) * s)};
}

namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= M_PI;
  return std::sin(x) / x;
}
double lanczos3(double x) {
  x = std::fabs(x);
  return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// One axis enlarged with precomputed taps: every output sample is the sum, in tap order and in
// double precision, of each tap's weight times its source sample; integer formats are then
// clamped to their range and rounded halves away from zero.
struct Taps {
  size_t at[6];  // source positions along the axis, clamped to the picture
  double w[6];
};

template <class T>
void enlarge_samples(const T* in, T* out, const std::vector<Taps>& taps, size_t w, size_t h,
                     size_t bands, size_t out_len, bool vertical) {
  constexpr bool kInteger = std::is_integral_v<T>;
  static constexpr double kLo = kInteger ? static_cast<double>(std::numeric_limits<T>::min()) : 0.0;
  static constexpr double kHi = kInteger ? static_cast<double>(std::numeric_limits<T>::max()) : 0.0;
  auto put = [](T* to, double v) {
    if constexpr (kInteger) v = std::round(std::clamp(v, kLo, kHi));
    *to = static_cast<T>(v);
  };
  const size_t row = w * bands;
  if (vertical) {
    for (size_t y = 0; y < out_len; ++y) {
      const Taps& t = taps[y];
      const T* src[6];
      for (int k = 0; k < 6; ++k) src[k] = in + t.at[k] * row;
      T* dst = out + y * row;
      for (size_t i = 0; i < row; ++i) {
        double acc = 0;
        for (int k = 0; k < 6; ++k) acc += t.w[k] * static_cast<double>(src[k][i]);
        put(dst + i, acc);
      }
    }
    return;
  }
  for (size_t y = 0; y < h; ++y) {
    const T* src = in + y * row;
    T* dst = out + y * out_len * bands;
    for (size_t x = 0; x < out_len; ++x) {
      const Taps& t = taps[x];
      for (size_t b = 0; b < bands; ++b) {
        double acc = 0;
        for (int k = 0; k < 6; ++k) acc += t.w[k] * static_cast<double>(src[t.at[k] * bands + b]);
        put(dst + x * bands + b, acc);
      }
    }
  }
}

// Enlarges one axis with Lanczos3 (libvips' reducers only shrink). Sums in double precision and
// gives back the input's band format, clamped to its range and rounded to the nearest integer.
[[nodiscard]] std::expected<Picture, std::string> enlarge_axis(const Picture& in, uint32_t out_len,
                                                               bool vertical) {
  const VipsBandFormat format = vips_image_get_format(in.get());
  if (format == VIPS_FORMAT_COMPLEX || format == VIPS_FORMAT_DPCOMPLEX)
    return std::unexpected("不支持复数像素");
  auto src = BC_TRY(read_pixels(in));
  const size_t w = src.width, h = src.height, bands = src.bands;
  const size_t in_len = vertical ? h : w;
  const size_t ow = vertical ? w : out_len, oh = vertical ? out_len : h;

  // Weights per output position: the same for every row (or column).
  std::vector<Taps> taps(out_len);
  const double scale = static_cast<double>(in_len) / out_len;
  const ptrdiff_t last = static_cast<ptrdiff_t>(in_len) - 1;
  for (size_t o = 0; o < out_len; ++o) {
    const double centre = (o + 0.5) * scale - 0.5;
    const ptrdiff_t first = static_cast<ptrdiff_t>(std::floor(centre)) - 2;
    double sum = 0;
    for (int k = 0; k < 6; ++k) sum += taps[o].w[k] = lanczos3(centre - (first + k));
    for (double& v : taps[o].w) v /= sum;
    for (int k = 0; k < 6; ++k)
      taps[o].at[k] = static_cast<size_t>(std::clamp<ptrdiff_t>(first + k, 0, last));
  }

  Pixels out;
  out.width = static_cast<int>(ow);
  out.height = static_cast<int>(oh);
  out.bands = src.bands;
  out.format = src.format;
  out.interpretation = src.interpretation;
  out.data.resize(ow * oh * bands * sample_size(format));
  auto run = [&]<class T>(T*) {
    enlarge_samples(reinterpret_cast<const T*>(src.data.data()),
                    reinterpret_cast<T*>(out.data.data()), taps, w, h, bands, out_len, vertical);
  };
  switch (format) {
    case VIPS_FORMAT_UCHAR:
      run(static_cast<uint8_t*>(nullptr));
      break;
    case VIPS_FORMAT_CHAR:
      run(static_cast<int8_t*>(nullptr));
      break;
    case VIPS_FORMAT_USHORT:
      run(static_cast<uint16_t*>(nullptr));
      break;
    case VIPS_FORMAT_SHORT:
      run(static_cast<int16_t*>(nullptr));
      break;
    case VIPS_FORMAT_UINT:
      run(static_cast<uint32_t*>(nullptr));
      break;
    case VIPS_FORMAT_INT:
      run(static_cast<int32_t*>(nullptr));
      break;
    case VIPS_FORMAT_FLOAT:
      run(static_cast<float*>(nullptr));
      break;
    default:
      run(static_cast<double*>(nullptr));
      break;
  }
  return from_pixels(out);
}

// One axis to out_len; a shrink by `shrink` when given (the factor left after boxes), else by
// the ratio of the lengths.
[[nodiscard]] std::expected<Picture, std::string> resample_axis(const Picture& in, uint32_t out_len,
                                                                bool vertical,
                                                                double shrink = 0.0) {
  const uint32_t in_len = vertical ? in.height() : in.width();
  if (out_len == in_len) return in;
  if (out_len > in_len) return enlarge_axis(in, out_len, vertical);
  if (shrink <= 0.0) shrink = static_cast<double>(in_len) / out_len;
  VipsImage* out = nullptr;
  const int rc =
      vertical ? vips_reducev(in.get(), &out, shrink, "kernel", VIPS_KERNEL_LANCZOS3, nullptr)
               : vips_reduceh(in.get(), &out, shrink, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
  if (rc) return vips_failure();
  Picture pic(out);
  const uint32_t got = vertical ? pic.height() : pic.width();
  if (got != out_len)
    return std::unexpected(fmt::format("缩放结果尺寸不符（{} != {}）", got, out_len));
  return pic;
}

}  // namespace

std::expected<Picture, std::string> resize_lanczos3(const Picture& in, uint32_t width,
                                                    uint32_t height) {
  start_vips();
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  // A far shrink of a large picture averages boxes first (see box_factors), computed before
  // Lanczos3 reads it; Lanczos3 then shrinks by what is left of the whole factor, so that every
  // output pixel stays centred where it was (the boxes leave out the last rows and columns that
  // do not fill one).
  Picture src = in;
  const Boxes k = box_factors(in.width(), in.height(), width, height);
  if (k.any()) {
    VipsImage* boxes = nullptr;
    if (vips_shrink(in.get(), &boxes, static_cast<double>(k.x), static_cast<double>(k.y), nullptr))
      return vips_failure();
    src = BC_TRY(materialise(Picture(boxes)));
  }
  const auto rest = [&](uint32_t in_len, uint32_t out_len, uint64_t box) {
    return static_cast<double>(in_len) / out_len / static_cast<double>(box);
  };
  // Each pass is computed before the next: the next reads every source pixel several times.
  auto v = resample_axis(src, height, true, rest(in.height(), height, k.y));
  if (!v) return v;
  if (v->get() != src.get()) v = materialise(*v, vertical_strip_rows(src.height(), height));
  if (!v) return v;
  auto hz = resample_axis(*v, width, false, rest(in.width(), width, k.x));
  if (!hz) return hz;
  if (hz->get() != v->get()) hz = materialise(*hz);
  return hz;
}

std::expected<Picture, std::string> crop(const Picture& in, uint32_t x, uint32_t y, uint32_t w,
                                         uint32_t h) {
  start_vips();
  VipsImage* out = nullptr;
  if (vips_crop(in.get(), &out, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                static_cast<int>(h), nullptr))
    return vips_failure();
  return Picture(out);
}

// --- conversion and encoding -----------------------------------------------------------------

std::expected<std::vector<uint8_t>, std::string> to_rgba8(const Picture& in) {
  start_vips();
  Picture src = in;
  VipsBandFormat format = vips_image_get_format(src.get());
  if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT && format != VIPS_FORMAT_FLOAT &&
      format != VIPS_FORMAT_DOUBLE) {
    VipsImage* cast = nullptr;
    if (vips_cast(src.get(), &cast, VIPS_FORMAT_UCHAR, nullptr)) return vips_failure();
    src = Picture(cast);
    format = VIPS_FORMAT_UCHAR;
  }
  // Converted row by row as the rows are computed: no second copy of the picture. Each row goes
  // through a buffer of one row onto the end of the picture, which is never filled with zeros
  // first (that would be one more pass over all of it).
  const size_t w = src.width();
  const int bands = src.bands();
  std::vector<uint8_t> out;
  platform::reserve_in_large_pages(out, w * src.height() * 4);
  std::vector<uint8_t> converted(w * 4);
  BC_TRY(compute_rows(src.get(), [&](int, const VipsPel* raw) {
    auto sample = [&](size_t i) -> uint8_t {
      switch (format) {
        case VIPS_FORMAT_UCHAR:
          return raw[i];
        case VIPS_FORMAT_USHORT: {
          const uint32_t v = reinterpret_cast<const uint16_t*>(raw)[i];
          return static_cast<uint8_t>((v * 255 + 32767) / 65535);
        }
        case VIPS_FORMAT_FLOAT:
        case VIPS_FORMAT_DOUBLE: {
          const double v = format == VIPS_FORMAT_FLOAT ? reinterpret_cast<const float*>(raw)[i]
                                                       : reinterpret_cast<const double*>(raw)[i];
          if (!(v > 0.0)) return 0;  // NaN too
          return static_cast<uint8_t>(std::lround(std::min(v, 1.0) * 255.0));
        }
        default:
          return 0;
      }
    };
    uint8_t* d = converted.data();
    for (size_t x = 0; x < w; ++x, d += 4) {
      const size_t s = x * bands;
      if (bands <= 2) {
        d[0] = d[1] = d[2] = sample(s);
        d[3] = bands == 2 ? sample(s + 1) : 255;
      } else {
        d[0] = sample(s);
        d[1] = sample(s + 1);
        d[2] = sample(s + 2);
        d[3] = bands >= 4 ? sample(s + 3) : 255;
      }
    }
    out.insert(out.end(), converted.begin(), converted.end());
  }));
  return out;
}

std::expected<std::vector<uint8_t>, std::string> keep_critical_png_chunks(
    std::span<const uint8_t> png) {
  static constexpr uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSig, 8) != 0)
    return std::unexpected("PNG 数据无效");
  std::vector<uint8_t> out(png.begin(), png.begin() + 8);
  size_t at = 8;
  bool ended = false;
  while (!ended) {
    if (png.size() - at < 12) return std::unexpected("PNG 数据不完整");
    const uint64_t len = common::read_be32(png, at);
    if (len > png.size() - at - 12) return std::unexpected("PNG 数据不完整");
    const std::string_view type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    const size_t whole = static_cast<size_t>(len) + 12;
    if (type == "IHDR" || type == "IDAT" || type == "IEND")
      out.insert(out.end(), png.begin() + at, png.begin() + at + whole);
    ended = type == "IEND";
    at += whole;
  }
  return out;
}

namespace {

// Trying every row filter makes a file a little smaller and the encoding half again as long; a
// picture of this many pixels or more (a background removal's result, a cursor's source frame)
// is written with one filter, so that its road stays quick. Icons keep the smallest files.
constexpr uint64_t kOneFilterPixels = 1'000'000;

// A large 8-bit RGBA picture is deflated in bands of rows on several threads, each band its own
// deflate stream ended on a byte boundary, joined into the one zlib stream a PNG holds: a single
// thread takes over a second and a half for 24 million pixels. Every row has the UP filter.
constexpr uint32_t kMaxBands = 4;
constexpr size_t kIdatBytes = size_t{1} << 18;

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, std::span<const uint8_t> data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t from = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, static_cast<uint32_t>(
                    crc32(0, out.data() + from, static_cast<uInt>(out.size() - from))));
}

// A band's deflated bytes in pieces of kIdatBytes, each becoming an IDAT chunk: never copied
// while they grow, freed one by one as the file is put together. The deflater writes a piece
// whole before it is read, so it is not filled with zeros first.
struct Piece {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};
struct Band {
  std::vector<Piece> pieces;
  uLong adler = 1;
  uint64_t raw = 0;
  bool ok = false;
};

// Rows [y0, y1) with their filter bytes, deflated (fast level); the last band ends the stream.
void deflate_rows(std::span<const uint8_t> rgba, uint32_t width, uint32_t y0, uint32_t y1,
                  bool last, Band& band) {
  const size_t stride = static_cast<size_t>(width) * 4;
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  const std::unique_ptr<z_stream, decltype(&deflateEnd)> ends(&z, &deflateEnd);
  auto next_piece = [&] {
    band.pieces.push_back({std::make_unique_for_overwrite<uint8_t[]>(kIdatBytes), kIdatBytes});
    z.next_out = band.pieces.back().bytes.get();
    z.avail_out = static_cast<uInt>(kIdatBytes);
  };
  next_piece();
  std::vector<uint8_t> row(stride + 1);
  row[0] = 2;  // UP
  bool ok = true;
  for (uint32_t y = y0; y < y1 && ok; ++y) {
    const uint8_t* cur = rgba.data() + static_cast<size_t>(y) * stride;
    if (y == 0) {
      std::memcpy(row.data() + 1, cur, stride);
    } else {
      const uint8_t* prev = cur - stride;
      for (size_t i = 0; i < stride; ++i) row[i + 1] = static_cast<uint8_t>(cur[i] - prev[i]);
    }
    band.adler = adler32(band.adler, row.data(), static_cast<uInt>(row.size()));
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 < y1 ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
    int rc = deflate(&z, flush);
    while (z.avail_out == 0 && rc == Z_OK) {
      next_piece();
      rc = deflate(&z, flush);
    }
    ok = z.avail_in == 0 && (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) &&
         (flush != Z_FINISH || rc == Z_STREAM_END);
  }
  band.pieces.back().size = kIdatBytes - z.avail_out;
  band.raw = static_cast<uint64_t>(y1 - y0) * (stride + 1);
  band.ok = ok;
}

// On its own thread: memory that runs out fails the band, not the program.
void deflate_band(std::span<const uint8_t> rgba, uint32_t width, uint32_t y0, uint32_t y1,
                  bool last, Band& band) noexcept {
  try {
    deflate_rows(rgba, width, y0, y1, last, band);
  } catch (const std::exception&) {
    band.ok = false;
  }
}

std::expected<std::vector<uint8_t>, std::string> encode_large_png_rgba8(
    std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  if (static_cast<uint64_t>(width) * 4 + 1 > std::numeric_limits<uInt>::max())
    return std::unexpected("图片尺寸超出 PNG 限制");
  const uint32_t bands_n =
      std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, std::min(kMaxBands, height));
  std::vector<Band> bands(bands_n);
  {
    std::vector<std::jthread> workers;
    for (uint32_t b = 0; b < bands_n; ++b) {
      const uint32_t y0 = static_cast<uint32_t>(uint64_t{height} * b / bands_n),
                     y1 = static_cast<uint32_t>(uint64_t{height} * (b + 1) / bands_n);
      try {
        workers.emplace_back(deflate_band, rgba, width, y0, y1, b + 1 == bands_n,
                             std::ref(bands[b]));
      } catch (const std::exception&) {  // no thread to be had: this one does the band
        deflate_band(rgba, width, y0, y1, b + 1 == bands_n, bands[b]);
      }
    }
  }
  uLong adler = 1;
  uint64_t total = 0;
  for (const Band& b : bands) {
    if (!b.ok) return std::unexpected("PNG 压缩失败");
    for (const auto& piece : b.pieces) total += piece.size;
    adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.raw));
  }
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  platform::reserve_in_large_pages(png,
                                   total + (total / kIdatBytes + 2 * bands.size() + 4) * 12 + 64);
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, filters, no interlace
  put_chunk(png, "IHDR", ihdr);
  // The zlib stream over as many IDAT chunks as it takes: its header, the bands, its check value.
  static constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};  // 32 KiB window, fastest level
  put_chunk(png, "IDAT", kZlibHeader);
  for (Band& b : bands)
    for (auto& piece : b.pieces) {
      if (piece.size > 0) put_chunk(png, "IDAT", std::span(piece.bytes.get(), piece.size));
      piece.bytes.reset();
    }
  std::vector<uint8_t> check;
  put_be32(check, static_cast<uint32_t>(adler));
  put_chunk(png, "IDAT", check);
  put_chunk(png, "IEND", {});
  return png;
}

[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> save_png(VipsImage* img,
                                                                        int bitdepth) {
  void* buf = nullptr;
  size_t len = 0;
  const bool large = saturating_product(static_cast<uint64_t>(img->Xsize),
                                        static_cast<uint64_t>(img->Ysize)) >= kOneFilterPixels;
  const int filter = large ? VIPS_FOREIGN_PNG_FILTER_UP : VIPS_FOREIGN_PNG_FILTER_ALL;
  if (vips_pngsave_buffer(img, &buf, &len, "compression", 1, "filter", filter, "interlace", FALSE,
                          "strip", TRUE, "bitdepth", bitdepth, nullptr))
    return vips_failure();
  std::unique_ptr<void, GFreeDeleter> owned(buf);
  return keep_critical_png_chunks(std::span<const uint8_t>(static_cast<uint8_t*>(buf), len));
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> encode_png_rgba8(std::span<const uint8_t> rgba,
                                                                  uint32_t width, uint32_t height) {
  start_vips();
  if (rgba.size() != static_cast<size_t>(width) * height * 4)
    return std::unexpected("像素数据长度与尺寸不符");
  if (saturating_product(width, height) >= kOneFilterPixels)
    return encode_large_png_rgba8(rgba, width, height);
  VipsImage* img = vips_image_new_from_memory(rgba.data(), rgba.size(), static_cast<int>(width),
                                              static_cast<int>(height), 4, VIPS_FORMAT_UCHAR);
  if (!img) return vips_failure();
  Picture holder(img);
  VipsImage* tagged = nullptr;
  if (vips_copy(img, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr))
    return vips_failure();
  Picture tagged_pic(tagged);
  return save_png(tagged, 8);
}

std::expected<std::vector<uint8_t>, std::string> encode_png(const Picture& in) {
  start_vips();
  const VipsBandFormat format = vips_image_get_format(in.get());
  const int bands = in.bands();
  if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT)
    return std::unexpected("PNG 不支持该像素格式");
  if (bands < 1 || bands > 4) return std::unexpected("PNG 不支持该通道数");
  const bool wide = format == VIPS_FORMAT_USHORT;
  VipsInterpretation interp;
  if (bands <= 2)
    interp = wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
  else
    interp = wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
  // Tag it plainly so the encoder writes the samples as they are, without a colour conversion.
  VipsImage* tagged = nullptr;
  if (vips_copy(in.get(), &tagged, "interpretation", interp, nullptr)) return vips_failure();
  Picture tagged_pic(tagged);
  return save_png(tagged, wide ? 16 : 8);
}

std::string vips_error_text() {
  char* raw = vips_error_buffer_copy();
  std::string text = raw ? raw : "";
  g_free(raw);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Several lines: keep them on one line.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text.empty() ? std::string("图片数据无效") : text;
}

std::expected<void, std::string> check_ico_directory(std::span<const uint8_t> bytes,
                                                     uint64_t max_bytes) {
  BC_TRY(best_ico_entry(bytes));
  constexpr size_t kDibHeader = 40;  // BITMAPINFOHEADER, the smallest header an entry may have
  const size_t count = common::read_le16(bytes, 4), directory_end = 6 + 16 * count;
  for (size_t i = 0; i < count; ++i) {
    const size_t e = 6 + 16 * i;
    const uint64_t size = common::read_le32(bytes, e + 8),
                   offset = common::read_le32(bytes, e + 12);
    if (offset < directory_end || offset > bytes.size() || size > bytes.size() - offset ||
        size < kDibHeader)
      return std::unexpected("ICO 图片数据不完整");
    const auto picture = bytes.subspan(offset, size);
    const bool png = has_prefix(picture, "\x89PNG\r\n\x1a\n");
    const uint32_t header = common::read_le32(picture, 0);
    if (!png && (header < kDibHeader || header > size))
      return std::unexpected("ICO 图片数据不完整");
  }
  BC_TRY(check_ico_listed_sizes(bytes));
  return check_ico_size(bytes, max_bytes);
}

std::expected<std::string, std::string> read_picture_file(const std::string& path) {
  // Nothing this large decodes within the decoder's limit.
  constexpr uint64_t kMaxPictureFileBytes = 1024ull * 1024 * 1024;
  auto bytes = platform::read_regular_file(path, kMaxPictureFileBytes, true);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case platform::ReadRefusal::NotFile:
      return std::unexpected("图片加载失败: 不是文件");
    case platform::ReadRefusal::TooLarge:
      return std::unexpected("图片加载失败: 文件过大");
    default:
      return std::unexpected(fmt::format("图片加载失败: {}", bytes.error().os.display()));
  }
}

}  // namespace icon_images
