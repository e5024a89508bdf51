#include "icon_images/picture_bounds.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/try.h"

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

// An icon lists at most this many pictures (one per side length it can list), and a PNG picture
// in it has at most this many chunks (a 256 x 256 one in a encoder's usual 8 KiB data chunks has
// about 30): what an icon's checks walk stays small however the entries share their bytes.
constexpr size_t kIcoMaxEntries = 256;
constexpr uint64_t kIcoPngMaxChunks = 4096;

// A PNG stream's declared size, the bytes of its compressed data and whether every chunk up to
// the end chunk lies within the stream (a decoder allocates a chunk by its stated length), with
// chunks walked up to `max_chunks` (0: the header chunk alone); nothing when it does not start
// with a whole header chunk.
struct PngFacts {
  uint64_t width = 0, height = 0, bits_per_pixel = 0, compressed = 0, chunks = 0;
  bool whole = false, interlaced = false;
};
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
std::optional<PngFacts> png_facts(std::span<const uint8_t> png, uint64_t max_chunks) {
  constexpr size_t kInterlaceAt = 28;  // in the header chunk, which always comes first
  if (png.size() < 33 ||
      !std::equal(std::begin(kPngSignature), std::end(kPngSignature), png.begin()) ||
      common::read_be32(png, 8) != 13 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    return std::nullopt;
  PngFacts f;
  f.width = common::read_be32(png, 16);
  f.height = common::read_be32(png, 20);
  const uint64_t depth = png[24], colour = png[25];
  const uint64_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  f.bits_per_pixel = depth * channels;
  f.interlaced = png[kInterlaceAt] != 0;
  for (size_t at = 8; png.size() - at >= 12 && f.chunks < max_chunks; ++f.chunks) {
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

// An icon's entries, each distinct picture (by where it lies) walked once, as far as they lie
// within the file and at most kIcoMaxEntries of them.
struct IcoPicture {
  IcoEntry entry;
  std::optional<PngFacts> facts;
  std::span<const uint8_t> from_offset;  // what the decoder reads for it: up to its size
};
std::vector<IcoPicture> ico_pictures(std::span<const uint8_t> b) {
  std::vector<IcoPicture> out;
  if (b.size() < kIcoHeader) return out;
  constexpr uint64_t kListedMax = 256;
  const size_t count = std::min<size_t>(common::read_le16(b, 4), kIcoMaxEntries);
  std::map<std::pair<uint64_t, uint64_t>, std::optional<PngFacts>> judged;
  for (size_t i = 0; i < count && b.size() - kIcoHeader >= kIcoEntry * (i + 1); ++i) {
    const size_t e = kIcoHeader + kIcoEntry * i;
    IcoPicture pic;
    IcoEntry& entry = pic.entry;
    entry.index = i;
    entry.listed_width = b[e] ? b[e] : kListedMax;
    entry.listed_height = b[e + 1] ? b[e + 1] : kListedMax;
    entry.bit_count = common::read_le16(b, e + 6);
    entry.width = entry.listed_width;
    entry.height = entry.listed_height;
    const uint64_t size = common::read_le32(b, e + 8), offset = common::read_le32(b, e + 12);
    if (offset < b.size()) pic.from_offset = b.subspan(offset, std::min(size, b.size() - offset));
    if (offset < b.size() && size <= b.size() - offset) entry.bytes = b.subspan(offset, size);
    const auto key = std::pair{offset, size};
    auto it = judged.find(key);
    if (it == judged.end())
      it = judged.emplace(key, png_facts(pic.from_offset, kIcoPngMaxChunks)).first;
    pic.facts = it->second;
    if (pic.facts && !entry.bytes.empty()) {
      entry.png = true;
      entry.width = pic.facts->width;
      entry.height = pic.facts->height;
    } else if (entry.bytes.size() >= kBmpInfoHeader &&
               common::read_le32(entry.bytes, 0) >= kBmpInfoHeader) {
      const auto w = static_cast<int32_t>(common::read_le32(entry.bytes, 4));
      const auto h = static_cast<int32_t>(common::read_le32(entry.bytes, 8));
      if (w > 0 && h > 1) {
        entry.width = std::min<uint64_t>(static_cast<uint64_t>(w), kListedMax);
        entry.height = std::min<uint64_t>(static_cast<uint64_t>(h) / 2, kListedMax);
      }
    }
    out.push_back(pic);
  }
  return out;
}

// --- GIF -------------------------------------------------------------------------------------

constexpr uint8_t kGifTrailer = 0x3B, kGifExtension = 0x21, kGifFrame = 0x2C;
constexpr uint8_t kGifControlLabel = 0xF9;
constexpr uint8_t kGifColourTable = 0x80;
// Disposals that put back the canvas a frame found (the second is a common misspelling of it).
constexpr unsigned kGifRestore = 3, kGifRestoreQuirk = 4;
constexpr unsigned kLzwMaxCodes = 4096, kLzwMaxWidth = 12;

// The bytes of a run of data sub-blocks (a length byte, then that many bytes; 0 ends the run),
// read one at a time without copying them.
class SubBlockBytes {
 public:
  SubBlockBytes(std::span<const uint8_t> b, size_t at) : b_(b), at_(at) {}
  std::optional<uint8_t> next() {
    while (left_ == 0) {
      if (ended_ || at_ >= b_.size()) return std::nullopt;
      left_ = b_[at_++];
      if (left_ == 0) ended_ = true;
    }
    if (at_ >= b_.size()) return std::nullopt;
    --left_;
    return b_[at_++];
  }

 private:
  std::span<const uint8_t> b_;
  size_t at_;
  size_t left_ = 0;
  bool ended_ = false;
};

// The pixels a frame's LZW data paints, at most `area`: the codes are followed as the decoder
// follows them, keeping only the length of each string. A code the decoder would refuse ends
// the count there.
uint64_t lzw_painted(std::span<const uint8_t> b, size_t data_at, unsigned min_size, uint64_t area) {
  if (min_size >= kLzwMaxWidth) return 0;
  const unsigned clear = 1u << min_size, end = clear + 1;
  std::array<uint16_t, kLzwMaxCodes> lengths{};
  SubBlockBytes in(b, data_at);
  uint32_t bits = 0;
  unsigned have = 0, width = min_size + 1, next = clear + 2;
  uint64_t painted = 0, previous = 0;  // previous: the last string's length, 0 after a clear
  while (painted < area) {
    while (have < width) {
      const auto byte = in.next();
      if (!byte) return painted;
      bits |= uint32_t{*byte} << have;
      have += 8;
    }
    const unsigned code = bits & ((1u << width) - 1);
    bits >>= width;
    have -= width;
    if (code == clear) {
      width = min_size + 1;
      next = clear + 2;
      previous = 0;
      continue;
    }
    if (code == end) break;
    uint64_t length = 0;
    if (code < clear)
      length = 1;
    else if (previous != 0 && code < next)
      length = lengths[code];
    else if (previous != 0 && code == next && next < kLzwMaxCodes)
      length = previous + 1;  // the string about to be added: the last one and its first pixel
    else
      break;
    if (previous != 0 && next < kLzwMaxCodes) {
      lengths[next++] = static_cast<uint16_t>(std::min<uint64_t>(previous + 1, UINT16_MAX));
      if (next == 1u << width && width < kLzwMaxWidth) ++width;
    }
    painted += length;
    previous = length;
  }
  return std::min(painted, area);
}

// The bytes of a run of sub-blocks starting at `at`, which moves past it; nothing when the run
// does not end in the file.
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

// A canvas may be this many times what its frames paint (an animation's frames often cover only
// what moves); up to kGifFreeCanvas pixels only the bound by the data's bytes applies.
constexpr uint64_t kGifCanvasPerPainted = 4;
constexpr uint64_t kGifFreeCanvas = uint64_t{1} << 20;
// The least width a row of the canvas is counted at (see gif_loader_bytes).
constexpr uint64_t kGifRowPixels = 256;
constexpr uint64_t kRgbaBytes = 4;

// --- WebP ------------------------------------------------------------------------------------

// Bytes libwebp holds per pixel at the stored size for a lossless stream (its ARGB buffer) or an
// alpha plane (the plane and its own lossless decoder); measured, with a margin.
constexpr uint64_t kWebpDecoderBytes = 5;
constexpr uint8_t kWebpAlphaFlag = 0x10;
constexpr size_t kWebpFrameHeader = 16;  // an ANMF chunk's position, size, duration and flags

struct WebpKinds {
  bool lossless = false, alpha = false;
  uint64_t frames = 0;
};
// Walks chunks from `at` to `end`, looking into the frames of an animation (frames hold no
// frames); false when a chunk runs past the end.
bool webp_chunks(std::span<const uint8_t> b, size_t at, size_t end, WebpKinds& kinds,
                 bool in_frame = false) {
  while (end - at >= 8) {
    const std::string_view id(reinterpret_cast<const char*>(b.data() + at), 4);
    const uint64_t size = common::read_le32(b, at + 4);
    at += 8;
    if (size > end - at) return false;
    if (id == "VP8L") kinds.lossless = true;
    if (id == "ALPH") kinds.alpha = true;
    if (id == "VP8X" && size >= 1 && (b[at] & kWebpAlphaFlag)) kinds.alpha = true;
    if (id == "ANMF") ++kinds.frames;
    if (id == "ANMF" && !in_frame &&
        (size < kWebpFrameHeader || !webp_chunks(b, at + kWebpFrameHeader, at + size, kinds, true)))
      return false;
    at += size + (size & 1);
    if (at > end) return true;  // a last odd chunk may lack its pad byte
  }
  return true;
}

// --- JPEG ------------------------------------------------------------------------------------

constexpr size_t kDctBlock = 8;
constexpr uint64_t kBlockBytes = 64 * 2;  // 64 coefficients of 16 bits
// Markers: those without a length (restarts, TEM), the frames (0xC0 to 0xCF less the tables and
// the reserved 0xC8), the tables, the scans, the application segments and comments.
constexpr uint8_t kJpegStart = 0xD8, kJpegEnd = 0xD9, kJpegTem = 0x01;
constexpr uint8_t kJpegRst0 = 0xD0, kJpegRst7 = 0xD7;
constexpr uint8_t kJpegSof0 = 0xC0, kJpegSof2 = 0xC2, kJpegSof15 = 0xCF;
constexpr uint8_t kJpegDht = 0xC4, kJpegJpg = 0xC8, kJpegDac = 0xCC;
constexpr uint8_t kJpegDqt = 0xDB, kJpegDnl = 0xDC, kJpegDri = 0xDD, kJpegSos = 0xDA;
constexpr uint8_t kJpegApp0 = 0xE0, kJpegApp15 = 0xEF, kJpegCom = 0xFE;

}  // namespace

std::string memory_limit_text(uint64_t need, uint64_t max_bytes) {
  return fmt::format("图片解码后需要 {} 字节，超过 {} MiB 的内存上限", need, max_bytes >> 20);
}

std::expected<void, std::string> check_budget(uint64_t need, uint64_t budget) {
  if (need > budget) return std::unexpected(memory_limit_text(need, budget));
  return {};
}

std::expected<void, std::string> check_pixels(uint64_t pixels, uint64_t most) {
  if (pixels > most)
    return std::unexpected(
        fmt::format("图片像素过多（{} 像素），超过 {} 像素的上限", pixels, most));
  return {};
}

std::expected<void, std::string> PictureAccount::keep(uint64_t kept, uint64_t passing,
                                                      uint64_t pixels) {
  const uint64_t all_kept = saturating_sum(kept_, kept);
  const uint64_t most_passing = std::max(passing_, passing);
  const uint64_t all_pixels = saturating_sum(pixels_, pixels);
  BC_TRY(check_budget(saturating_sum(all_kept, most_passing), budget_));
  BC_TRY(check_pixels(all_pixels, most_pixels_));
  kept_ = all_kept;
  passing_ = most_passing;
  pixels_ = all_pixels;
  return {};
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

std::optional<BmpFacts> bmp_facts(std::span<const uint8_t> b) {
  if (b.size() < kBmpFileHeader + 4 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  BmpFacts f;
  f.dib = common::read_le32(b, kBmpFileHeader);
  if (f.dib == kBmpCoreHeader && b.size() >= kBmpFileHeader + kBmpCoreHeader) {
    f.width = common::read_le16(b, 18);
    f.height = common::read_le16(b, 20);
    f.bpp = common::read_le16(b, 24);
  } else if (f.dib >= kBmpInfoHeader && b.size() >= kBmpFileHeader + kBmpInfoHeader) {
    const auto w = static_cast<int32_t>(common::read_le32(b, 18));
    const auto h = static_cast<int32_t>(common::read_le32(b, 22));
    if (w <= 0 || h == 0) return std::nullopt;
    f.width = static_cast<uint64_t>(w);
    // A negative height stores the rows top down.
    f.height = static_cast<uint64_t>(std::abs(int64_t{h}));
    f.bpp = common::read_le16(b, 28);
    f.compression = common::read_le32(b, 30);
  } else {
    return std::nullopt;
  }
  if (f.bpp != 1 && f.bpp != 2 && f.bpp != 4 && f.bpp != 8 && f.bpp != 16 && f.bpp != 24 &&
      f.bpp != 32 && f.bpp != 64)
    return std::nullopt;
  // The picture the loader hands out: colour, with alpha where the file may have it.
  f.bands = f.bpp >= 32 ? 4 : 3;
  f.sample_bytes = f.bpp == 64 ? 2 : 1;
  return f;
}

uint64_t bmp_loader_bytes(std::span<const uint8_t> b) {
  const auto f = bmp_facts(b);
  if (!f) return 0;
  // A palette picture keeps its indexes in the cache beside the pixels.
  const uint64_t per_pixel = kMagickPixelBytes + (f->bpp <= 8 ? kMagickIndexBytes : 0);
  return saturating_product(saturating_product(f->width, f->height), per_pixel);
}

std::expected<void, std::string> check_bmp_size(std::span<const uint8_t> b, uint64_t max_bytes) {
  const auto f = bmp_facts(b);
  if (!f) return {};
  // The loader holds every pixel in its pixel cache, and the picture it hands out beside it.
  const uint64_t picture =
      saturating_product(saturating_product(f->width, f->height), f->bands * f->sample_bytes);
  BC_TRY(check_budget(saturating_sum(bmp_loader_bytes(b), picture), max_bytes));
  // Rows of whole 32-bit words, every one of them in the file (the decoder takes nothing less).
  const bool uncompressed = f->compression == 0 || ((f->compression == 3 || f->compression == 6) &&
                                                    f->dib != kBmpOs2Header);
  if (!uncompressed) return {};
  const uint64_t need =
      saturating_product((saturating_product(f->width, f->bpp) + 31) / 32 * 4, f->height);
  const uint64_t headers = kBmpFileHeader + uint64_t{f->dib};
  if (headers > b.size() || need > b.size() - headers) return std::unexpected("BMP 数据不完整");
  return {};
}

std::expected<void, std::string> check_ico_entry_count(std::span<const uint8_t> b) {
  if (b.size() < kIcoHeader) return {};
  const size_t count = common::read_le16(b, 4);
  if (count > kIcoMaxEntries)
    return std::unexpected(
        fmt::format("ICO 图片数量过多（{} 张），超过 {} 张的上限", count, kIcoMaxEntries));
  return {};
}

std::expected<void, std::string> check_ico_size(std::span<const uint8_t> b, uint64_t max_bytes) {
  BC_TRY(check_ico_entry_count(b));
  for (const auto& pic : ico_pictures(b)) {
    const auto& entry = pic.from_offset;
    const auto& facts = pic.facts;
    // The decoder takes an entry for PNG by its first four bytes, and then believes the chunk
    // lengths it finds, however large.
    const bool looks_png =
        entry.size() >= 4 && std::equal(kPngSignature, kPngSignature + 4, entry.begin());
    if (!facts && looks_png) return std::unexpected("ICO 图片数据不完整");
    if (!facts) continue;
    const uint64_t decoded = saturating_product(saturating_product(facts->width, facts->height), 4);
    if (decoded > max_bytes) return std::unexpected(memory_limit_text(decoded, max_bytes));
    if (facts->chunks >= kIcoPngMaxChunks)
      return std::unexpected(
          fmt::format("ICO 中 PNG 图片的数据块过多，超过 {} 个的上限", kIcoPngMaxChunks));
    if (!facts->whole) return std::unexpected("ICO 图片数据不完整");
    // Each row is a filter byte and its samples before compression.
    const uint64_t raw = saturating_product(
        facts->height, 1 + (saturating_product(facts->width, facts->bits_per_pixel) + 7) / 8);
    if (raw / kMaxDeflateRatio > facts->compressed) return std::unexpected("ICO 图片数据不完整");
  }
  return {};
}

std::vector<IcoEntry> ico_entries(std::span<const uint8_t> b) {
  std::vector<IcoEntry> out;
  for (const auto& pic : ico_pictures(b)) out.push_back(pic.entry);
  return out;
}

std::expected<void, std::string> check_ico_listed_sizes(std::span<const uint8_t> b) {
  for (const auto& entry : ico_entries(b))
    if (entry.png && (entry.width != entry.listed_width || entry.height != entry.listed_height))
      return std::unexpected("ICO 中 PNG 图片的尺寸与目录不符");
  return {};
}

std::optional<GifFacts> gif_facts(std::span<const uint8_t> b) {
  constexpr size_t kScreen = 13;  // signature, version and the logical screen
  if (b.size() < kScreen) return std::nullopt;
  GifFacts f;
  f.width = common::read_le16(b, 6);
  f.height = common::read_le16(b, 8);
  size_t at = kScreen;
  const auto colour_table = [](uint8_t flags) { return size_t{3} << ((flags & 7) + 1); };
  if (b[10] & kGifColourTable) at += colour_table(b[10]);
  // Blocks until the trailer; a damaged stream stops the walk with what it has found.
  while (at < b.size() && b[at] != kGifTrailer) {
    const uint8_t kind = b[at++];
    if (kind == kGifExtension) {  // its label, then sub-blocks
      if (at >= b.size()) break;
      const uint8_t label = b[at++];
      if (label == kGifControlLabel && b.size() - at >= 2 && b[at] >= 1) {
        const unsigned disposal = (b[at + 1] >> 2) & 7;
        f.restores |= disposal == kGifRestore || disposal == kGifRestoreQuirk;
      }
      if (!skip_sub_blocks(b, at)) break;
    } else if (kind == kGifFrame) {  // where it lies, its colours, then its compressed data
      if (b.size() - at < 10) break;
      ++f.frames;
      const uint64_t left = common::read_le16(b, at), top = common::read_le16(b, at + 2);
      const uint64_t w = common::read_le16(b, at + 4), h = common::read_le16(b, at + 6);
      f.width = std::max(f.width, left + w);
      f.height = std::max(f.height, top + h);
      const uint8_t flags = b[at + 8];
      at += 9;
      if (flags & kGifColourTable) at += colour_table(flags);
      if (at >= b.size()) break;
      const unsigned min_size = b[at++];
      f.painted += lzw_painted(b, at, min_size, w * h);
      const auto bytes = skip_sub_blocks(b, at);
      if (!bytes) break;
      f.data += *bytes;
    } else {
      break;
    }
  }
  return f;
}

std::expected<void, std::string> check_gif_size(std::span<const uint8_t> b) {
  const auto f = gif_facts(b);
  if (!f) return {};
  const uint64_t canvas = f->width * f->height;
  // The cheap bound first: no code stands for more than 4096 pixels.
  if (canvas > saturating_product(f->data + 1, kLzwMaxCodes))
    return std::unexpected("GIF 数据不完整");
  if (canvas > kGifFreeCanvas && canvas / kGifCanvasPerPainted > f->painted)
    return std::unexpected("GIF 数据不完整");
  return {};
}

std::expected<void, std::string> check_frames(uint64_t frames, uint64_t canvas_pixels) {
  if (frames > kMaxFrames)
    return std::unexpected(
        fmt::format("动画帧数过多（{} 帧），超过 {} 帧的上限", frames, kMaxFrames));
  if (saturating_product(frames, canvas_pixels) > kFrameCanvasPixels)
    return std::unexpected(
        fmt::format("动画解码工作量过大（{} 帧 × {} 像素），超过上限", frames, canvas_pixels));
  return {};
}

uint64_t webp_frames(std::span<const uint8_t> b) {
  constexpr size_t kRiffHeader = 12;
  WebpKinds kinds;
  if (b.size() < kRiffHeader || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WEBP", 4) != 0)
    return 0;
  // A chunk that runs past the end stops the count where the loader stops.
  std::ignore = webp_chunks(b, kRiffHeader, b.size(), kinds);
  return kinds.frames;
}

uint64_t png_frames(std::span<const uint8_t> png) {
  if (!png_facts(png, 0)) return 0;
  uint64_t frames = 0;
  for (size_t at = 8; png.size() - at >= 12;) {
    const uint64_t len = common::read_be32(png, at), room = png.size() - at - 12;
    if (len > room || std::memcmp(png.data() + at + 4, "IEND", 4) == 0) break;
    if (std::memcmp(png.data() + at + 4, "fcTL", 4) == 0) ++frames;
    at += static_cast<size_t>(len) + 12;
  }
  return frames;
}

uint64_t gif_loader_bytes(std::span<const uint8_t> b, uint64_t width, uint64_t height) {
  const auto f = gif_facts(b);
  const uint64_t canvases = !f || f->restores ? 2 : 1;
  const uint64_t canvas = saturating_product(std::max(width, kGifRowPixels) * kRgbaBytes, height);
  return saturating_product(canvas, canvases);
}

std::optional<std::pair<uint64_t, uint64_t>> webp_size(std::span<const uint8_t> b) {
  constexpr size_t kChunk = 12, kData = 20, kLeast = 30;  // the first chunk, its data, enough
  if (b.size() < kLeast || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WEBP", 4) != 0)
    return std::nullopt;
  const std::string_view id(reinterpret_cast<const char*>(b.data() + kChunk), 4);
  const auto le24 = [&](size_t at) {
    return uint64_t{b[at]} | (uint64_t{b[at + 1]} << 8) | (uint64_t{b[at + 2]} << 16);
  };
  if (id == "VP8X") return std::pair<uint64_t, uint64_t>{1 + le24(kData + 4), 1 + le24(kData + 7)};
  if (id == "VP8L" && b[kData] == 0x2F) {  // signature, then 14-bit sides less one
    const uint32_t sides = common::read_le32(b, kData + 1);
    return std::pair<uint64_t, uint64_t>{(sides & 0x3FFF) + 1, ((sides >> 14) & 0x3FFF) + 1};
  }
  // A key frame's tag, its start code, then 14-bit sides (the top bits scale, not size).
  if (id == "VP8 " && b[kData + 3] == 0x9D && b[kData + 4] == 0x01 && b[kData + 5] == 0x2A)
    return std::pair<uint64_t, uint64_t>{common::read_le16(b, kData + 6) & 0x3FFF,
                                         common::read_le16(b, kData + 8) & 0x3FFF};
  return std::nullopt;
}

uint64_t webp_loader_bytes(std::span<const uint8_t> b, uint64_t width, uint64_t height,
                           uint64_t loaded_width, uint64_t loaded_height) {
  constexpr size_t kRiffHeader = 12;
  WebpKinds kinds;
  const bool known = b.size() >= kRiffHeader && std::memcmp(b.data(), "RIFF", 4) == 0 &&
                     std::memcmp(b.data() + 8, "WEBP", 4) == 0 &&
                     webp_chunks(b, kRiffHeader, b.size(), kinds);
  const uint64_t frames =
      saturating_product(saturating_product(loaded_width, loaded_height), 2 * kRgbaBytes);
  if (known && !kinds.lossless && !kinds.alpha) return frames;
  return frames + saturating_product(saturating_product(width, height), kWebpDecoderBytes);
}

uint64_t png_loader_bytes(std::span<const uint8_t> b, uint64_t picture_bytes) {
  const auto facts = png_facts(b, 0);
  return facts && facts->interlaced ? picture_bytes : 0;
}

uint64_t jpeg_loader_bytes(std::span<const uint8_t> b) {
  const auto s = jpeg_stream(b);
  // The first scan: the whole picture is buffered unless it holds every component at once.
  if (!s || s->components.empty() || s->scans == 0) return 0;
  if (!s->progressive && s->first_scan_components >= s->components.size()) return 0;
  uint64_t h_max = 1, v_max = 1;
  for (const auto& c : s->components) {
    h_max = std::max(h_max, c.h);
    v_max = std::max(v_max, c.v);
  }
  uint64_t total = 0;
  for (const auto& c : s->components) {
    // Blocks of the component's samples, rounded up to whole units of its sampling.
    const uint64_t across = (s->width * c.h + h_max * kDctBlock - 1) / (h_max * kDctBlock);
    const uint64_t down = (s->height * c.v + v_max * kDctBlock - 1) / (v_max * kDctBlock);
    const uint64_t blocks = (across + c.h - 1) / c.h * c.h * ((down + c.v - 1) / c.v * c.v);
    total = saturating_sum(total, saturating_product(blocks, kBlockBytes));
  }
  return total;
}

std::expected<JpegStream, std::string> jpeg_stream(std::span<const uint8_t> b) {
  const auto lost = [](size_t at) {
    return std::unexpected(fmt::format("JPEG 数据结构无法识别（第 {} 字节）", at));
  };
  if (b.size() < 2 || b[0] != 0xFF || b[1] != kJpegStart) return lost(0);
  JpegStream out;
  size_t at = 2;
  while (true) {
    // The next marker as the decoder finds it: whatever is not 0xFF is skipped (a stray byte, or
    // entropy-coded data), then fill bytes; 0xFF 0x00 is a stuffed data byte and skipped too.
    uint8_t marker = 0;
    while (marker == 0) {
      while (at < b.size() && b[at] != 0xFF) ++at;
      while (at < b.size() && b[at] == 0xFF) ++at;
      if (at >= b.size()) return out;  // the decoder ends the stream where the bytes end
      marker = b[at++];
    }
    if (marker == kJpegEnd) return out;
    if (marker == kJpegTem || (marker >= kJpegRst0 && marker <= kJpegRst7)) continue;
    const size_t marker_at = at - 2;
    // Every other marker the decoder takes has a length; past the end, the stream ends there.
    if (b.size() - at < 2) return out;
    const size_t len = (size_t{b[at]} << 8) | b[at + 1];
    const size_t body = at + 2;
    const size_t left = b.size() - body;
    const bool app_or_comment = (marker >= kJpegApp0 && marker <= kJpegApp15) || marker == kJpegCom;
    if (app_or_comment && len < 2) {  // a bogus length skips nothing
      at = body;
      continue;
    }
    const bool frame = marker >= kJpegSof0 && marker <= kJpegSof15 && marker != kJpegDht &&
                       marker != kJpegJpg && marker != kJpegDac;
    const bool table = marker == kJpegDht || marker == kJpegDac || marker == kJpegDqt ||
                       marker == kJpegDnl || marker == kJpegDri;
    // A second start of image, reserved and extension markers: the decoder refuses them.
    if (len < 2 || !(app_or_comment || frame || table || marker == kJpegSos))
      return lost(marker_at);
    if (frame) {
      if (out.framed || len < 8 || left < 6) return lost(marker_at);
      out.height = (uint64_t{b[body + 1]} << 8) | b[body + 2];
      out.width = (uint64_t{b[body + 3]} << 8) | b[body + 4];
      const size_t count = b[body + 5];
      if (len - 8 != count * 3 || left < len - 2) return lost(marker_at);
      for (size_t i = 0; i < count; ++i) {
        const uint8_t sampling = b[body + 6 + 3 * i + 1];
        out.components.push_back(
            {std::max<uint64_t>(1, sampling >> 4), std::max<uint64_t>(1, sampling & 15)});
      }
      out.progressive = marker == kJpegSof2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      out.framed = true;
    }
    if (marker == kJpegSos) {
      if (!out.framed || len < 3 || left < 1) return lost(marker_at);
      if (out.scans == 0) out.first_scan_components = b[body];
      out.scans = saturating_sum(out.scans, 1);
    }
    if (len - 2 >= left) return out;
    at = body + len - 2;
  }
}

std::optional<JpegScans> jpeg_scans(std::span<const uint8_t> b) {
  const auto s = jpeg_stream(b);
  if (!s || !s->framed) return std::nullopt;
  return JpegScans{s->width, s->height, s->scans};
}

std::expected<void, std::string> check_jpeg_work(std::span<const uint8_t> b) {
  const auto facts = BC_TRY(jpeg_stream(b));
  if (!facts.framed) return {};
  if (facts.scans > kJpegMaxScans)
    return std::unexpected(
        fmt::format("JPEG 扫描次数过多（{} 次），超过 {} 次的上限", facts.scans, kJpegMaxScans));
  const uint64_t pixels = saturating_product(facts.width, facts.height);
  if (saturating_product(pixels, facts.scans) > kJpegScanPixels)
    return std::unexpected(
        fmt::format("JPEG 解码工作量过大（{} 次扫描 × {} 像素），超过上限", facts.scans, pixels));
  return {};
}

}  // namespace icon_images
