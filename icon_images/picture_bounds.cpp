#include "icon_images/picture_bounds.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "common/bytes.h"

namespace icon_images {

namespace {

// --- BMP -------------------------------------------------------------------------------------

constexpr size_t kBmpFileHeader = 14;
constexpr uint32_t kBmpCoreHeader = 12;  // OS/2 1.x: 16-bit sides, no compression field
constexpr uint32_t kBmpInfoHeader = 40;
constexpr uint32_t kBmpOs2Header = 64;  // OS/2 2.x: its compression 3 and 4 are compressed kinds

// --- ICO -------------------------------------------------------------------------------------

constexpr size_t kIcoHeader = 6;
constexpr size_t kIcoEntry = 16;
constexpr uint64_t kMaxDeflateRatio = 1032;

// A PNG stream's declared size, the bytes of its compressed data and whether every chunk up to
// the end chunk lies within the stream (a decoder allocates a chunk by its stated length);
// nothing when it does not start with a whole header chunk.
struct PngFacts {
  uint64_t width = 0, height = 0, bits_per_pixel = 0, compressed = 0;
  bool whole = false;
};
std::optional<PngFacts> png_facts(std::span<const uint8_t> png) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()) ||
      common::read_be32(png, 8) != 13 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    return std::nullopt;
  PngFacts f;
  f.width = common::read_be32(png, 16);
  f.height = common::read_be32(png, 20);
  const uint64_t depth = png[24], colour = png[25];
  const uint64_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  f.bits_per_pixel = depth * channels;
  for (size_t at = 8; png.size() - at >= 12;) {
    const uint64_t len = common::read_be32(png, at), room = png.size() - at - 12;
    if (len > room) break;
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) f.compressed += len;
    if (std::memcmp(png.data() + at + 4, "IEND", 4) == 0) {
      f.whole = true;
      break;
    }
    at += static_cast<size_t>(len) + 12;
  }
  return f;
}

// --- GIF -------------------------------------------------------------------------------------

// A code stands for at most 4096 pixels and, once its strings are that long, takes 12 bits: no
// stream paints more than this from one byte.
constexpr uint64_t kMaxLzwPixelsPerByte = 4096;

// The bytes of a run of data sub-blocks (a length byte, then that many bytes; 0 ends the run)
// starting at `at`, which moves past it; nothing when the run does not end in the file.
std::optional<uint64_t> skip_sub_blocks(std::span<const uint8_t> b, size_t& at) {
  uint64_t total = 0;
  while (at < b.size()) {
    const size_t len = b[at++];
    if (len == 0) return total;
    if (len > b.size() - at) return std::nullopt;
    at += len;
    total += len;
  }
  return std::nullopt;
}

}  // namespace

std::string memory_limit_text(uint64_t need, uint64_t max_bytes) {
  return fmt::format("图片解码后需要 {} 字节，超过 {} MiB 的内存上限", need, max_bytes >> 20);
}

std::expected<void, std::string> check_pnm_size(std::span<const uint8_t> bytes, uint64_t width,
                                                uint64_t height, uint64_t samples_per_pixel,
                                                uint64_t sample_bytes) {
  if (bytes.size() < 2) return {};
  const uint64_t pixels = saturating_product(width, height);
  const uint64_t samples = saturating_product(pixels, samples_per_pixel);
  uint64_t need = 0;
  switch (bytes[1]) {
    case '1':  // a digit per pixel, separators optional
      need = pixels;
      break;
    case '2':
    case '3':  // a digit per sample and a separator between two
      need = samples == 0 ? 0 : saturating_product(samples, 2) - 1;
      break;
    case '4':  // a bit per pixel, rows of whole bytes
      need = saturating_product((width + 7) / 8, height);
      break;
    default:
      need = saturating_product(samples, sample_bytes);
      break;
  }
  if (need > bytes.size()) return std::unexpected("PNM 数据不完整");
  return {};
}

std::expected<void, std::string> check_bmp_size(std::span<const uint8_t> b, uint64_t max_bytes) {
  if (b.size() < kBmpFileHeader + 4 || b[0] != 'B' || b[1] != 'M') return {};
  const uint32_t dib = common::read_le32(b, kBmpFileHeader);
  uint64_t width = 0, height = 0;
  uint32_t bpp = 0, compression = 0;
  if (dib == kBmpCoreHeader && b.size() >= kBmpFileHeader + kBmpCoreHeader) {
    width = common::read_le16(b, 18);
    height = common::read_le16(b, 20);
    bpp = common::read_le16(b, 24);
  } else if (dib >= kBmpInfoHeader && b.size() >= kBmpFileHeader + kBmpInfoHeader) {
    const auto w = static_cast<int32_t>(common::read_le32(b, 18));
    const auto h = static_cast<int32_t>(common::read_le32(b, 22));
    if (w <= 0 || h == 0) return {};
    width = static_cast<uint64_t>(w);
    // A negative height stores the rows top down.
    height = static_cast<uint64_t>(std::abs(int64_t{h}));
    bpp = common::read_le16(b, 28);
    compression = common::read_le32(b, 30);
  } else {
    return {};
  }
  if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32 &&
      bpp != 64)
    return {};
  // The decoder holds every pixel as colour, with alpha where the file may have it.
  const uint64_t decoded = saturating_product(saturating_product(width, height),
                                              (bpp >= 32 ? 4 : 3) * (bpp == 64 ? 2 : 1));
  if (decoded > max_bytes) return std::unexpected(memory_limit_text(decoded, max_bytes));
  // Rows of whole 32-bit words, every one of them in the file (the decoder takes nothing less).
  const bool uncompressed =
      compression == 0 || ((compression == 3 || compression == 6) && dib != kBmpOs2Header);
  if (!uncompressed) return {};
  const uint64_t need = saturating_product((saturating_product(width, bpp) + 31) / 32 * 4, height);
  const uint64_t headers = kBmpFileHeader + uint64_t{dib};
  if (headers > b.size() || need > b.size() - headers) return std::unexpected("BMP 数据不完整");
  return {};
}

std::expected<void, std::string> check_ico_size(std::span<const uint8_t> b, uint64_t max_bytes) {
  if (b.size() < kIcoHeader) return {};
  const size_t count = common::read_le16(b, 4);
  for (size_t i = 0; i < count && b.size() - kIcoHeader >= kIcoEntry * (i + 1); ++i) {
    const size_t e = kIcoHeader + kIcoEntry * i;
    const uint64_t size = common::read_le32(b, e + 8), offset = common::read_le32(b, e + 12);
    if (offset >= b.size()) continue;
    const auto facts = png_facts(b.subspan(offset, std::min<uint64_t>(size, b.size() - offset)));
    if (!facts) continue;
    const uint64_t decoded = saturating_product(saturating_product(facts->width, facts->height), 4);
    if (decoded > max_bytes) return std::unexpected(memory_limit_text(decoded, max_bytes));
    if (!facts->whole) return std::unexpected("ICO 图片数据不完整");
    // Each row is a filter byte and its samples before compression.
    const uint64_t raw = saturating_product(
        facts->height, 1 + (saturating_product(facts->width, facts->bits_per_pixel) + 7) / 8);
    if (raw / kMaxDeflateRatio > facts->compressed) return std::unexpected("ICO 图片数据不完整");
  }
  return {};
}

std::expected<void, std::string> check_gif_size(std::span<const uint8_t> b) {
  constexpr size_t kScreen = 13;  // signature, version and the logical screen
  constexpr uint8_t kColourTable = 0x80;
  if (b.size() < kScreen) return {};
  uint64_t width = common::read_le16(b, 6), height = common::read_le16(b, 8), data = 0;
  size_t at = kScreen;
  const auto colour_table = [&](uint8_t flags) { return size_t{3} << ((flags & 7) + 1); };
  if (b[10] & kColourTable) at += colour_table(b[10]);
  // Blocks until the trailer; a damaged stream stops the walk with what it has found.
  while (at < b.size() && b[at] != 0x3B) {
    const uint8_t kind = b[at++];
    if (kind == 0x21) {  // extension: its label, then sub-blocks
      if (at >= b.size()) break;
      ++at;
      if (!skip_sub_blocks(b, at)) break;
    } else if (kind == 0x2C) {  // a frame: where it lies, its colours, then its compressed data
      if (b.size() - at < 10) break;
      width = std::max<uint64_t>(width,
                                 uint64_t{common::read_le16(b, at)} + common::read_le16(b, at + 4));
      height = std::max<uint64_t>(
          height, uint64_t{common::read_le16(b, at + 2)} + common::read_le16(b, at + 6));
      const uint8_t flags = b[at + 8];
      at += 9;
      if (flags & kColourTable) at += colour_table(flags);
      if (at >= b.size()) break;
      ++at;  // the code size
      const auto bytes = skip_sub_blocks(b, at);
      if (!bytes) break;
      data += *bytes;
    } else {
      break;
    }
  }
  if (saturating_product(width, height) > saturating_product(data + 1, kMaxLzwPixelsPerByte))
    return std::unexpected("GIF 数据不完整");
  return {};
}

}  // namespace icon_images
