#pragma once
// What a picture's header promises, checked before a decoder reads the pixels. The decoders of
// these formats allocate the whole picture from the header and then read on past the end of a
// short file (some for seconds), so a header of a few dozen bytes must not get that far.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace icon_images {

// a * b, or UINT64_MAX when the product does not fit: sizes from headers multiply safely.
inline uint64_t saturating_product(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}
// a + b, or UINT64_MAX when the sum does not fit.
inline uint64_t saturating_sum(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

// --- The budget of one picture on its road ---------------------------------------------------
// Every road that turns a file's bytes into pixels (the ICO maker, background removal, a cursor's
// frames, the lock file's picture, ...) is held to one budget, judged from the headers before a
// pixel is decoded: every copy it holds at once (the loader's own buffers, the decoded picture,
// its RGBA copy, resize buffers, the copies a render makes) and the work the file asks for.
// Beyond it the picture is refused with a text that names the limit.

// Bytes a road may hold at once for its pictures.
inline constexpr uint64_t kPictureBudget = 512ull * 1024 * 1024;
// Pixels a road may decode at the size the loader hands out (after any shrink on load): every
// step after the decode costs time by the pixel. About 7000 x 7000: the ICO maker takes about
// 2 s of processor time on a PNG of this many, as measured.
inline constexpr uint64_t kPicturePixels = 50ull * 1000 * 1000;
// Pixels of a picture a road works on at its own size, over and over (background removal's maps,
// its walk and the PNG of its result): at most this many, about 6000 x 4000.
inline constexpr uint64_t kFullSizePixels = 25'000'000;
// Pixels of a picture decoded to floating-point samples (OpenEXR, Radiance, float TIFF): every
// step after the decode, its conversion to 8-bit above all, costs several times an 8-bit pixel's
// time. About 3000 x 2000: an OpenEXR of this many stored as one tile takes about 2.2 s of
// processor time on the costliest road, as measured.
inline constexpr uint64_t kFloatPicturePixels = 6'000'000;
// JPEG scans: a progressive decoder goes over the whole picture once a scan, however little the
// scan holds. At most this many scans, and this many pixels of the stored picture over all scans.
inline constexpr uint64_t kJpegMaxScans = 100;
inline constexpr uint64_t kJpegScanPixels = 4'000'000'000ull;

// Bytes of a w x h picture as 8-bit RGBA, the form the roads work in.
[[nodiscard]] inline uint64_t rgba8_bytes(uint64_t width, uint64_t height) {
  return saturating_product(saturating_product(width, height), 4);
}

// What a road holds after the decode, at its peak, for a picture decoded to width x height
// whose decoded form takes `picture` bytes (count it when the road holds it beside its copies).
// Given to the decode, which refuses a picture when this or its own peak passes its limit.
using RoadBytes = std::function<uint64_t(uint64_t width, uint64_t height, uint64_t picture)>;

// The refusal when `need` bytes passes `budget` (memory_limit_text), else nothing.
[[nodiscard]] std::expected<void, std::string> check_budget(uint64_t need,
                                                            uint64_t budget = kPictureBudget);
// The refusal of a picture of `pixels` pixels beyond kPicturePixels: "图片像素过多（{} 像素），
// 超过 {} 像素的上限".
[[nodiscard]] std::expected<void, std::string> check_pixels(uint64_t pixels,
                                                            uint64_t most = kPicturePixels);

// What one road holds across several pictures (a cursor role's frames): the bytes it keeps of each
// picture until it ends, the most any one of them needs for a while on top of all of those, and
// the pixels it goes over in all.
class PictureAccount {
 public:
  explicit PictureAccount(uint64_t budget = kPictureBudget, uint64_t most_pixels = kFullSizePixels)
      : budget_(budget), most_pixels_(most_pixels) {}
  [[nodiscard]] uint64_t budget() const { return budget_; }
  [[nodiscard]] uint64_t most_pixels() const { return most_pixels_; }
  // The pixels of the pictures kept so far (DecodeOptions::held_pixels).
  [[nodiscard]] uint64_t pixels() const { return pixels_; }
  // The bytes kept so far (a decode holds them beside its own: DecodeOptions::held).
  [[nodiscard]] uint64_t kept() const { return kept_; }
  // What keeping `kept` more and needing `passing` for a while later takes beyond kept().
  [[nodiscard]] uint64_t needs(uint64_t kept, uint64_t passing) const {
    return saturating_sum(kept, std::max(passing_, passing));
  }
  // Keeps `kept` bytes of a picture of `pixels` pixels until the road ends, and needs `passing`
  // more for a while later, when every kept picture is held; refused (memory_limit_text,
  // check_pixels) when that does not fit.
  [[nodiscard]] std::expected<void, std::string> keep(uint64_t kept, uint64_t passing,
                                                      uint64_t pixels);

 private:
  uint64_t budget_, most_pixels_;
  uint64_t kept_ = 0, passing_ = 0, pixels_ = 0;
};

// The refusal of a picture that needs `need` bytes decoded, more than `max_bytes`; one text for
// every format.
std::string memory_limit_text(uint64_t need, uint64_t max_bytes);

// PNM, with the size the decoder read from its header: the samples must fit in the file at their
// smallest (one character per ASCII sample and a separator between two). The header is left to
// the decoder, whose reading of it is the one that counts. Error "PNM 数据不完整".
[[nodiscard]] std::expected<void, std::string> check_pnm_size(std::span<const uint8_t> bytes,
                                                              uint64_t width, uint64_t height,
                                                              uint64_t samples_per_pixel,
                                                              uint64_t sample_bytes);

// BMP, as its header gives it: the size, the bits a pixel and compression, and the picture the
// loader hands out (3 bands, 4 where the file may have alpha; 16-bit from 64-bit pixels). Nothing
// when the header cannot be read.
struct BmpFacts {
  uint64_t width = 0, height = 0;
  uint32_t dib = 0, bpp = 0, compression = 0;
  uint64_t bands = 3, sample_bytes = 1;
};
[[nodiscard]] std::optional<BmpFacts> bmp_facts(std::span<const uint8_t> bytes);
// BMP: the loader's pixel cache (kMagickPixelBytes a pixel, and kMagickIndexBytes more for a
// palette picture's indexes), which it fills as it opens the file and holds until the picture
// is let go.
[[nodiscard]] uint64_t bmp_loader_bytes(std::span<const uint8_t> bytes);
// BMP: a picture beyond the memory limit (the loader's pixel cache beside the picture) is refused,
// and an uncompressed one must hold every row after its headers. Errors: memory_limit_text,
// "BMP 数据不完整". A header that cannot be read passes, for the decoder to refuse.
[[nodiscard]] std::expected<void, std::string> check_bmp_size(std::span<const uint8_t> bytes,
                                                              uint64_t max_bytes);

// ICO: an icon of more than 256 pictures is refused, "ICO 图片数量过多（{} 张），超过 {} 张的上限":
// its checks walk each picture, and one beyond the list by its sides is not an icon's.
[[nodiscard]] std::expected<void, std::string> check_ico_entry_count(
    std::span<const uint8_t> bytes);

// ICO: every entry the decoder reads on its way to the one shown is held to the memory limit;
// one stored as PNG (by its first four bytes) needs a whole header chunk and is held by the size
// that declares, its chunks must lie within the entry up to the end chunk, and its compressed data
// must be able to hold that many rows (deflate packs at most 1032 bytes into one). Errors:
// memory_limit_text, "ICO 图片数据不完整", "ICO 中 PNG 图片的数据块过多，超过 {} 个的上限" (more
// than 4096 chunks), and check_ico_entry_count. Entries stored as bitmaps are at most 256 x 256
// and pass.
[[nodiscard]] std::expected<void, std::string> check_ico_size(std::span<const uint8_t> bytes,
                                                              uint64_t max_bytes);

// --- An icon's pictures, by what they hold ----------------------------------------------------

// One directory entry of an icon file with its picture's bytes (empty when they do not lie within
// the file) and its size as the picture's own header gives it: a PNG's header chunk, a bitmap's
// info header (whose height counts the mask too; the decoder shows at most 256 a side). Where no
// header can be read, the size the directory lists (one byte a side, 0 for 256).
struct IcoEntry {
  size_t index = 0;
  std::span<const uint8_t> bytes;
  bool png = false;
  uint64_t width = 0, height = 0;
  uint64_t listed_width = 0, listed_height = 0;  // the directory's
  uint16_t bit_count = 0;                        // the directory's
};
// Every entry of the directory as far as it lies within the file, in directory order (at most
// the 256 check_ico_entry_count lets through); each distinct picture is read once.
[[nodiscard]] std::vector<IcoEntry> ico_entries(std::span<const uint8_t> bytes);

// A stored icon's PNG pictures are the size their directory entries list, so at most 256 x 256:
// what draws an icon picks its picture by that list. Error "ICO 中 PNG 图片的尺寸与目录不符".
[[nodiscard]] std::expected<void, std::string> check_ico_listed_sizes(
    std::span<const uint8_t> bytes);

// The bytes a pixel takes in ImageMagick's pixel cache (16-bit RGBA, whatever the picture), the
// loader of BMP files and of an icon's bitmaps.
inline constexpr uint64_t kMagickPixelBytes = 8;
inline constexpr uint64_t kMagickIndexBytes = 2;

// GIF, as its loader builds it: a canvas as large as the screen and every frame placed on it,
// and the pixels the frames' compressed data paints (each frame at most its own area), found by
// following the codes without making any pixel.
struct GifFacts {
  uint64_t width = 0, height = 0;
  uint64_t painted = 0;
  uint64_t data = 0;  // bytes of compressed data
  uint64_t frames = 0;
  // A frame whose disposal restores the canvas it found: the loader keeps a second canvas.
  bool restores = false;
};
// Nothing when the stream has no whole screen descriptor.
[[nodiscard]] std::optional<GifFacts> gif_facts(std::span<const uint8_t> bytes);

// GIF: a canvas larger than its data's bytes could paint (no code stands for more than 4096
// pixels), or, past a million pixels, larger than what the data does paint, is refused. Error
// "GIF 数据不完整".
[[nodiscard]] std::expected<void, std::string> check_gif_size(std::span<const uint8_t> bytes);

// --- Animations -------------------------------------------------------------------------------
// A loader goes over every frame's header as it opens an animation (libvips' WebP loader walks
// from the first frame to each in turn: time by the square of their number), and a road that
// takes every frame composes each on the whole canvas. Frames are counted from the blocks or
// chunks before a loader sees the file: at most kMaxFrames, and frames x canvas pixels at most
// kFrameCanvasPixels.
inline constexpr uint64_t kMaxFrames = 10'000;
inline constexpr uint64_t kFrameCanvasPixels = 4'000'000'000ull;
// "动画帧数过多（{} 帧），超过 {} 帧的上限" or "动画解码工作量过大（{} 帧 × {} 像素），超过上限".
[[nodiscard]] std::expected<void, std::string> check_frames(uint64_t frames,
                                                            uint64_t canvas_pixels);
// The frames of an animated WebP (its frame chunks) and of an animated PNG (its frame controls);
// 0 for a still picture or another format. A GIF's are GifFacts::frames.
[[nodiscard]] uint64_t webp_frames(std::span<const uint8_t> bytes);
[[nodiscard]] uint64_t png_frames(std::span<const uint8_t> bytes);

// WebP: the canvas size its first chunk gives (the extended header's canvas, or the one
// picture's size); nothing when the stream does not start as a WebP should.
[[nodiscard]] std::optional<std::pair<uint64_t, uint64_t>> webp_size(
    std::span<const uint8_t> bytes);

// --- What a loader holds besides the picture it hands out, judged from the header ----------
// Each takes the size as the loader reports it (width x height, or loaded_width x
// loaded_height once shrunk on load).

// GIF: its canvas, 8-bit RGBA (twice when a frame restores). It hands its rows out in strips
// whose height divides the picture's, a row at a time when that height is prime; so a row is
// counted at least 256 pixels wide, as much work as a row costs the loader.
[[nodiscard]] uint64_t gif_loader_bytes(std::span<const uint8_t> bytes, uint64_t width,
                                        uint64_t height);
// WebP: a canvas and a frame, 8-bit RGBA each at the loaded size; a lossless stream or an alpha
// plane also makes libwebp hold the whole picture at its stored size.
[[nodiscard]] uint64_t webp_loader_bytes(std::span<const uint8_t> bytes, uint64_t width,
                                         uint64_t height, uint64_t loaded_width,
                                         uint64_t loaded_height);
// PNG: an interlaced picture is read whole before its first row comes out.
[[nodiscard]] uint64_t png_loader_bytes(std::span<const uint8_t> bytes, uint64_t picture_bytes);
// JPEG: a progressive stream (or one whose components come in separate scans) is held as DCT
// coefficients, two bytes a sample at the stored size, however far it is shrunk on load.
[[nodiscard]] uint64_t jpeg_loader_bytes(std::span<const uint8_t> bytes);

// JPEG: the stream as its decoder reads it: from marker to marker, skipping what lies between
// them (entropy-coded data, fill bytes and stray bytes alike), to the end of image or of the
// bytes. The stored size, every component's sampling, every scan, and how many components the
// first one holds. Refused where the decoder would stop on a marker it cannot take (a second
// start of image, a reserved marker, a frame or scan header that cannot be read):
// "JPEG 数据结构无法识别（第 {} 字节）".
struct JpegStream {
  struct Sampling {
    uint64_t h = 1, v = 1;
  };
  bool framed = false, progressive = false;
  uint64_t width = 0, height = 0, scans = 0;
  std::vector<Sampling> components;
  size_t first_scan_components = 0;
};
[[nodiscard]] std::expected<JpegStream, std::string> jpeg_stream(std::span<const uint8_t> bytes);
// Its scans and stored size; nothing when it holds no frame header or cannot be followed.
struct JpegScans {
  uint64_t width = 0, height = 0, scans = 0;
};
[[nodiscard]] std::optional<JpegScans> jpeg_scans(std::span<const uint8_t> bytes);
// JPEG: more than kJpegMaxScans scans, or more than kJpegScanPixels stored pixels over all its
// scans, is refused: "JPEG 扫描次数过多（{} 次），超过 {} 次的上限" or
// "JPEG 解码工作量过大（{} 次扫描 × {} 像素），超过上限"; a stream the walk cannot follow too
// (jpeg_stream).
[[nodiscard]] std::expected<void, std::string> check_jpeg_work(std::span<const uint8_t> bytes);

}  // namespace icon_images
