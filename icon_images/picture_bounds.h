#pragma once
// What a picture's header promises, checked before a decoder reads the pixels. The decoders of
// these formats allocate the whole picture from the header and then read on past the end of a
// short file (some for seconds), so a header of a few dozen bytes must not get that far.
#include <cstdint>
#include <expected>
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

// BMP: a picture beyond the memory limit (the loader's pixel cache, kMagickPixelBytes a pixel,
// beside the picture at one byte per sample) is refused, and an uncompressed one must hold every
// row after its headers. Errors: memory_limit_text, "BMP 数据不完整". A header that cannot be
// read passes, for the decoder to refuse.
[[nodiscard]] std::expected<void, std::string> check_bmp_size(std::span<const uint8_t> bytes,
                                                              uint64_t max_bytes);

// ICO: every entry the decoder reads on its way to the one shown is held to the memory limit;
// one stored as PNG (by its first four bytes) needs a whole header chunk and is held by the size
// that declares, its chunks must lie within the entry up to the end chunk, and its compressed data
// must be able to hold that many rows (deflate packs at most 1032 bytes into one). Errors:
// memory_limit_text, "ICO 图片数据不完整". Entries stored as bitmaps are at most 256 x 256 and
// pass.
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
// Every entry of the directory as far as it lies within the file, in directory order.
[[nodiscard]] std::vector<IcoEntry> ico_entries(std::span<const uint8_t> bytes);

// A stored icon's PNG pictures are the size their directory entries list, so at most 256 x 256:
// what draws an icon picks its picture by that list. Error "ICO 中 PNG 图片的尺寸与目录不符".
[[nodiscard]] std::expected<void, std::string> check_ico_listed_sizes(
    std::span<const uint8_t> bytes);

// The bytes a pixel takes in ImageMagick's pixel cache (16-bit RGBA, whatever the picture), the
// loader of BMP files and of an icon's bitmaps.
inline constexpr uint64_t kMagickPixelBytes = 8;

// GIF, as its loader builds it: a canvas as large as the screen and every frame placed on it,
// and the pixels the frames' compressed data paints (each frame at most its own area), found by
// following the codes without making any pixel.
struct GifFacts {
  uint64_t width = 0, height = 0;
  uint64_t painted = 0;
  uint64_t data = 0;  // bytes of compressed data
  // A frame whose disposal restores the canvas it found: the loader keeps a second canvas.
  bool restores = false;
};
// Nothing when the stream has no whole screen descriptor.
[[nodiscard]] std::optional<GifFacts> gif_facts(std::span<const uint8_t> bytes);

// GIF: a canvas larger than its data's bytes could paint (no code stands for more than 4096
// pixels), or, past a million pixels, larger than what the data does paint, is refused. Error
// "GIF 数据不完整".
[[nodiscard]] std::expected<void, std::string> check_gif_size(std::span<const uint8_t> bytes);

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

}  // namespace icon_images
