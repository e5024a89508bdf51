#pragma once
// What a picture's header promises, checked before a decoder reads the pixels. The decoders of
// these formats allocate the whole picture from the header and then read on past the end of a
// short file (some for seconds), so a header of a few dozen bytes must not get that far.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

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

// BMP: a picture beyond the memory limit (at one byte per sample) is refused, and an
// uncompressed one must hold every row after its headers. Errors: memory_limit_text,
// "BMP 数据不完整". A header that cannot be read passes, for the decoder to refuse.
[[nodiscard]] std::expected<void, std::string> check_bmp_size(std::span<const uint8_t> bytes,
                                                              uint64_t max_bytes);

// ICO: every entry the decoder reads on its way to the one shown is held to the memory limit;
// one stored as PNG by the size its header declares, its chunks must lie within the entry up to
// the end chunk, and its compressed data must be able to hold that many rows (deflate packs at
// most 1032 bytes into one). Errors: memory_limit_text, "ICO 图片数据不完整". Entries stored as
// bitmaps are at most 256 x 256 and pass.
[[nodiscard]] std::expected<void, std::string> check_ico_size(std::span<const uint8_t> bytes,
                                                              uint64_t max_bytes);

// GIF: the picture is as large as the screen and every frame placed on it, and the frames'
// compressed data must be able to paint that many pixels (LZW packs at most 4096 into a byte).
// Error "GIF 数据不完整".
[[nodiscard]] std::expected<void, std::string> check_gif_size(std::span<const uint8_t> bytes);

}  // namespace icon_images
