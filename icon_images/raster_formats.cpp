#include "icon_images/raster_formats.h"
#include "common/try.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include <Iex.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <fmt/format.h>

#include "common/bytes.h"
#include "icon_images/image_codec.h"
#include "icon_images/picture_bounds.h"

namespace icon_images {

namespace {

size_t sample_bytes(SampleType t) {
  return t == SampleType::U8 ? 1 : t == SampleType::U16 ? 2 : 4;
}

// The picture a header declares, once its samples are known to fit the limit.
[[nodiscard]] RasterHeaderResult raster_header(uint64_t width, uint64_t height, int bands,
                                               SampleType type, uint64_t max_bytes) {
  if (width == 0 || height == 0) return std::unexpected("图片尺寸为 0");
  if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu) return std::unexpected("图片尺寸过大");
  // width * height fits in 64 bits; the factor of at most 16 is checked without overflow.
  const uint64_t pixels = width * height;
  const uint64_t per_pixel = static_cast<uint64_t>(bands) * sample_bytes(type);
  if (pixels > max_bytes / per_pixel)
    return std::unexpected(memory_limit_text(
        pixels > UINT64_MAX / per_pixel ? UINT64_MAX : pixels * per_pixel, max_bytes));
  return RasterHeader{static_cast<uint32_t>(width), static_cast<uint32_t>(height), bands, type};
}

// The samples of a checked header.
RasterImage allocate(const RasterHeader& h) {
  RasterImage out;
  out.width = h.width;
  out.height = h.height;
  out.bands = h.bands;
  out.type = h.type;
  out.samples.resize(uint64_t{h.width} * h.height * static_cast<uint64_t>(h.bands) *
                     sample_bytes(h.type));
  return out;
}

uint8_t expand_bits(uint32_t v, int bits) {
  if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
  const uint32_t max = (1u << bits) - 1;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

// --- TGA -------------------------------------------------------------------------------------

struct TgaPixelLayout {
  int bytes = 0;  // per stored value
  int depth = 0;  // 8 (grey), 15, 16, 24 or 32
  bool grey = false;
  bool alpha = false;  // 16-bit with an attribute bit, 32-bit, grey+alpha
};

// One stored value to grey, grey+alpha, RGB or RGBA samples.
void tga_unpack(const uint8_t* p, const TgaPixelLayout& l, uint8_t* out) {
  if (l.grey) {
    out[0] = p[0];
    if (l.alpha) out[1] = p[1];
    return;
  }
  switch (l.depth) {
    case 15:
    case 16: {
      const uint32_t v = p[0] | (p[1] << 8);
      out[0] = expand_bits((v >> 10) & 31, 5);
      out[1] = expand_bits((v >> 5) & 31, 5);
      out[2] = expand_bits(v & 31, 5);
      if (l.alpha) out[3] = (v & 0x8000) ? 255 : 0;
      return;
    }
    default:  // 24, 32: BGR(A)
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      if (l.alpha) out[3] = p[3];
      return;
  }
}

[[nodiscard]] std::expected<TgaPixelLayout, std::string> tga_layout(int depth, bool grey,
                                                                    int alpha_bits) {
  TgaPixelLayout l;
  l.depth = depth;
  l.grey = grey;
  if (grey) {
    if (depth != 8 && depth != 16)
      return std::unexpected(fmt::format("不支持的 TGA 灰度位深 {}", depth));
    l.alpha = depth == 16;
  } else {
    if (depth != 15 && depth != 16 && depth != 24 && depth != 32)
      return std::unexpected(fmt::format("不支持的 TGA 颜色位深 {}", depth));
    l.alpha = depth == 32 || (depth == 16 && alpha_bits > 0);
  }
  l.bytes = (depth + 7) / 8;
  return l;
}

// A TGA's header and colour map, read and checked; the pixels start at `pos`.
struct TgaParse {
  RasterHeader header;
  TgaPixelLayout layout;
  bool rle = false, mapped = false;
  uint32_t map_first = 0, map_length = 0;
  int descriptor = 0;
  std::vector<uint8_t> palette;  // RGBA, map_length entries
  size_t pos = 0;
};

[[nodiscard]] std::expected<TgaParse, std::string> parse_tga(std::span<const uint8_t> b,
                                                             uint64_t max_bytes) {
  if (b.size() < 18) return std::unexpected("TGA 文件头不完整");
  TgaParse t;
  const int id_length = b[0], map_type = b[1], image_type = b[2];
  t.map_first = common::read_le16(b, 3);
  t.map_length = common::read_le16(b, 5);
  const int map_depth = b[7];
  const uint32_t width = common::read_le16(b, 12), height = common::read_le16(b, 14);
  const int depth = b[16];
  t.descriptor = b[17];
  t.rle = image_type >= 9;
  const int base_type = t.rle ? image_type - 8 : image_type;
  if (base_type < 1 || base_type > 3 || (image_type > 3 && image_type < 9) || image_type > 11)
    return std::unexpected(fmt::format("不支持的 TGA 图片类型 {}", image_type));
  if (map_type > 1) return std::unexpected("TGA 调色板类型无效");
  t.mapped = base_type == 1;
  if (t.mapped && (map_type != 1 || t.map_length == 0)) return std::unexpected("TGA 缺少调色板");
  if (t.mapped && depth != 8 && depth != 16)
    return std::unexpected(fmt::format("不支持的 TGA 索引位深 {}", depth));
  const int alpha_bits = t.descriptor & 0x0F;

  size_t pos = 18 + static_cast<size_t>(id_length);
  // The colour map is read for mapped pictures and skipped otherwise.
  TgaPixelLayout map_layout;
  if (map_type == 1) {
    if (t.mapped) {
      auto ml = BC_TRY(tga_layout(map_depth, false, alpha_bits));
      map_layout = ml;
    }
    // A map beside a true-colour picture is skipped, whatever its entries.
    const size_t map_size = static_cast<size_t>(t.map_length) * ((map_depth + 7) / 8);
    if (b.size() < pos || b.size() - pos < map_size) return std::unexpected("TGA 调色板不完整");
    if (t.mapped) {
      t.palette.resize(static_cast<size_t>(t.map_length) * 4);
      for (uint32_t i = 0; i < t.map_length; ++i) {
        uint8_t px[4] = {0, 0, 0, 255};
        tga_unpack(b.data() + pos + i * map_layout.bytes, map_layout, px);
        std::memcpy(&t.palette[i * 4], px, 4);
      }
    }
    pos += map_size;
  }
  if (pos > b.size()) return std::unexpected("TGA 数据不完整");
  t.pos = pos;

  int bands = 0;
  if (t.mapped) {
    t.layout.bytes = depth / 8;
    t.layout.depth = depth;
    bands = map_layout.alpha ? 4 : 3;
  } else {
    auto l = BC_TRY(tga_layout(depth, base_type == 3, alpha_bits));
    t.layout = l;
    bands = t.layout.grey ? (t.layout.alpha ? 2 : 1) : (t.layout.alpha ? 4 : 3);
  }

  const uint64_t pixels = uint64_t{width} * height;
  const size_t avail = b.size() - pos;
  // A run packet of 1 + bytes bytes holds at most 128 pixels; stored pixels take bytes each.
  if (width != 0 && height != 0) {
    const uint64_t can_hold = t.rle ? uint64_t{avail} / (1 + t.layout.bytes) * 128 + 128
                                    : uint64_t{avail} / t.layout.bytes;
    if (pixels > can_hold) return std::unexpected("TGA 数据不完整");
  }
  t.header = BC_TRY(raster_header(width, height, bands, SampleType::U8, max_bytes));
  return t;
}

}  // namespace

RasterHeaderResult read_tga_header(std::span<const uint8_t> b, uint64_t max_bytes) {
  return BC_TRY(parse_tga(b, max_bytes)).header;
}

RasterResult decode_tga(std::span<const uint8_t> b, uint64_t max_bytes) {
  const TgaParse t = BC_TRY(parse_tga(b, max_bytes));
  const uint64_t width = t.header.width, height = t.header.height;
  const int bands = t.header.bands;
  const TgaPixelLayout& layout = t.layout;
  const bool mapped = t.mapped;
  const size_t pos = t.pos;
  const uint64_t pixels = width * height;
  RasterResult made = allocate(t.header);
  RasterImage& out = *made;

  // The stored values in file order, each put where it lies as it is read: runs are not
  // unpacked into a copy of the stored picture first.
  const bool right_to_left = t.descriptor & 0x10;
  const bool top_down = t.descriptor & 0x20;
  uint64_t sx = 0, sy = 0;  // where the next stored value goes, in file order
  uint8_t* row = nullptr;
  const auto next_row = [&] {
    const uint64_t y = top_down ? sy : height - 1 - sy;
    row = out.samples.data() + y * width * bands;
  };
  next_row();
  // The samples of one stored value; false for an index outside the colour map.
  const auto unpack = [&](const uint8_t* v, uint8_t* px) {
    if (!mapped) {
      tga_unpack(v, layout, px);
      return true;
    }
    const uint32_t index = layout.bytes == 1 ? v[0] : (v[0] | (v[1] << 8));
    if (index < t.map_first || index - t.map_first >= t.map_length) return false;
    std::memcpy(px, &t.palette[(index - t.map_first) * 4], 4);
    return true;
  };
  const auto place = [&](const uint8_t* px) {
    const uint64_t x = right_to_left ? width - 1 - sx : sx;
    std::memcpy(row + x * bands, px, bands);
    if (++sx == width && ++sy < height) {
      sx = 0;
      next_row();
    }
  };
  const std::unexpected<std::string> bad_index("TGA 调色板索引越界");
  uint8_t px[4] = {0, 0, 0, 255};
  if (!t.rle) {
    for (uint64_t i = 0; i < pixels; ++i) {
      if (!unpack(b.data() + pos + i * layout.bytes, px)) return bad_index;
      place(px);
    }
    return made;
  }
  uint64_t done = 0;
  size_t at = pos;
  while (done < pixels) {
    if (at >= b.size()) return std::unexpected("TGA 数据不完整");
    const uint8_t head = b[at++];
    const uint64_t count = std::min<uint64_t>((head & 0x7F) + 1, pixels - done);
    const bool run = head & 0x80;
    const size_t len = run ? layout.bytes : static_cast<size_t>((head & 0x7F) + 1) * layout.bytes;
    if (b.size() - at < len) return std::unexpected("TGA 数据不完整");
    if (run && !unpack(&b[at], px)) return bad_index;
    for (uint64_t i = 0; i < count; ++i) {
      if (!run && !unpack(&b[at + i * layout.bytes], px)) return bad_index;
      place(px);
    }
    at += len;
    done += count;
  }
  return made;
}

// --- QOI -------------------------------------------------------------------------------------

RasterHeaderResult read_qoi_header(std::span<const uint8_t> b, uint64_t max_bytes) {
  if (b.size() < 14 || std::memcmp(b.data(), "qoif", 4) != 0)
    return std::unexpected("不是 QOI 文件");
  const uint32_t width = common::read_be32(b, 4), height = common::read_be32(b, 8);
  const int channels = b[12], colorspace = b[13];
  if (channels != 3 && channels != 4) return std::unexpected("QOI 通道数无效");
  if (colorspace > 1) return std::unexpected("QOI 色彩空间无效");
  // One byte encodes at most 62 pixels (a run).
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels / 62 > b.size() - 14) return std::unexpected("QOI 数据不完整");
  return raster_header(width, height, channels, SampleType::U8, max_bytes);
}

RasterResult decode_qoi(std::span<const uint8_t> b, uint64_t max_bytes) {
  const RasterHeader header = BC_TRY(read_qoi_header(b, max_bytes));
  const uint64_t pixels = uint64_t{header.width} * header.height;
  const int channels = header.bands;
  RasterResult made = allocate(header);
  uint8_t* out = made->samples.data();

  std::array<std::array<uint8_t, 4>, 64> index{};
  std::array<uint8_t, 4> px = {0, 0, 0, 255};
  size_t at = 14;
  uint32_t run = 0;
  auto need = [&](size_t n) { return b.size() - at >= n; };
  for (uint64_t i = 0; i < pixels; ++i) {
    if (run > 0) {
      --run;
    } else {
      if (!need(1)) return std::unexpected("QOI 数据不完整");
      const uint8_t op = b[at++];
      if (op == 0xFE) {
        if (!need(3)) return std::unexpected("QOI 数据不完整");
        px[0] = b[at];
        px[1] = b[at + 1];
        px[2] = b[at + 2];
        at += 3;
      } else if (op == 0xFF) {
        if (!need(4)) return std::unexpected("QOI 数据不完整");
        std::memcpy(px.data(), &b[at], 4);
        at += 4;
      } else if ((op & 0xC0) == 0x00) {
        px = index[op];
      } else if ((op & 0xC0) == 0x40) {
        px[0] = static_cast<uint8_t>(px[0] + ((op >> 4) & 3) - 2);
        px[1] = static_cast<uint8_t>(px[1] + ((op >> 2) & 3) - 2);
        px[2] = static_cast<uint8_t>(px[2] + (op & 3) - 2);
      } else if ((op & 0xC0) == 0x80) {
        if (!need(1)) return std::unexpected("QOI 数据不完整");
        const uint8_t b2 = b[at++];
        const int dg = (op & 0x3F) - 32;
        px[0] = static_cast<uint8_t>(px[0] + dg - 8 + ((b2 >> 4) & 0x0F));
        px[1] = static_cast<uint8_t>(px[1] + dg);
        px[2] = static_cast<uint8_t>(px[2] + dg - 8 + (b2 & 0x0F));
      } else {
        run = op & 0x3F;
      }
      index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64] = px;
    }
    std::memcpy(out + i * channels, px.data(), channels);
  }
  return made;
}

// --- farbfeld --------------------------------------------------------------------------------

RasterHeaderResult read_farbfeld_header(std::span<const uint8_t> b, uint64_t max_bytes) {
  if (b.size() < 16 || std::memcmp(b.data(), "farbfeld", 8) != 0)
    return std::unexpected("不是 farbfeld 文件");
  const uint32_t width = common::read_be32(b, 8), height = common::read_be32(b, 12);
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels > (b.size() - 16) / 8) return std::unexpected("farbfeld 数据不完整");
  return raster_header(width, height, 4, SampleType::U16, max_bytes);
}

RasterResult decode_farbfeld(std::span<const uint8_t> b, uint64_t max_bytes) {
  const RasterHeader header = BC_TRY(read_farbfeld_header(b, max_bytes));
  RasterResult made = allocate(header);
  const uint64_t samples = uint64_t{header.width} * header.height * 4;
  for (uint64_t i = 0; i < samples; ++i) {
    const uint16_t v = static_cast<uint16_t>((b[16 + i * 2] << 8) | b[16 + i * 2 + 1]);
    std::memcpy(&made->samples[i * 2], &v, 2);
  }
  return made;
}

// --- DDS -------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kDdpfAlphaPixels = 0x1;
constexpr uint32_t kDdpfFourCc = 0x4;
constexpr uint32_t kDdpfRgb = 0x40;
constexpr uint32_t kDdpfLuminance = 0x20000;

uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) |
         (uint32_t(uint8_t(s[2])) << 16) | (uint32_t(uint8_t(s[3])) << 24);
}

enum class Block { Bc1, Bc2, Bc3 };

void rgb565(uint16_t c, uint8_t* out) {
  out[0] = expand_bits((c >> 11) & 31, 5);
  out[1] = expand_bits((c >> 5) & 63, 6);
  out[2] = expand_bits(c & 31, 5);
}

// One 4x4 block to 16 RGBA pixels.
void decode_block(const uint8_t* p, Block kind, uint8_t rgba[16][4]) {
  const uint8_t* colour = kind == Block::Bc1 ? p : p + 8;
  const uint16_t c0 = static_cast<uint16_t>(colour[0] | (colour[1] << 8));
  const uint16_t c1 = static_cast<uint16_t>(colour[2] | (colour[3] << 8));
  uint8_t pal[4][4] = {};
  rgb565(c0, pal[0]);
  rgb565(c1, pal[1]);
  pal[0][3] = pal[1][3] = pal[2][3] = pal[3][3] = 255;
  // Only the first form of block has the three-colour mode with a transparent entry.
  if (c0 > c1 || kind != Block::Bc1) {
    for (int k = 0; k < 3; ++k) {
      pal[2][k] = static_cast<uint8_t>((2 * pal[0][k] + pal[1][k]) / 3);
      pal[3][k] = static_cast<uint8_t>((pal[0][k] + 2 * pal[1][k]) / 3);
    }
  } else {
    for (int k = 0; k < 3; ++k) pal[2][k] = static_cast<uint8_t>((pal[0][k] + pal[1][k]) / 2);
    pal[3][3] = 0;
  }
  const uint32_t bits = common::read_le32(std::span<const uint8_t>(colour, 8), 4);
  for (int i = 0; i < 16; ++i) std::memcpy(rgba[i], pal[(bits >> (2 * i)) & 3], 4);

  if (kind == Block::Bc2) {
    for (int i = 0; i < 16; ++i) {
      const int nibble = (p[i / 2] >> (4 * (i % 2))) & 0x0F;
      rgba[i][3] = static_cast<uint8_t>(nibble * 17);
    }
  } else if (kind == Block::Bc3) {
    const int a0 = p[0], a1 = p[1];
    int alpha[8] = {a0, a1};
    if (a0 > a1) {
      for (int k = 1; k < 7; ++k) alpha[k + 1] = ((7 - k) * a0 + k * a1) / 7;
    } else {
      for (int k = 1; k < 5; ++k) alpha[k + 1] = ((5 - k) * a0 + k * a1) / 5;
      alpha[6] = 0;
      alpha[7] = 255;
    }
    uint64_t codes = 0;
    for (int k = 0; k < 6; ++k) codes |= uint64_t{p[2 + k]} << (8 * k);
    for (int i = 0; i < 16; ++i) rgba[i][3] = static_cast<uint8_t>(alpha[(codes >> (3 * i)) & 7]);
  }
}

struct Mask {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};
Mask make_mask(uint32_t m) {
  Mask out;
  out.mask = m;
  if (m) {
    out.shift = std::countr_zero(m);
    out.bits = std::popcount(m);
  }
  return out;
}
uint8_t mask_sample(uint32_t v, const Mask& m) {
  if (!m.mask) return 0;
  // Masks are contiguous in every writer; a gap just loses the bits above it.
  const uint32_t raw = (v & m.mask) >> m.shift;
  return expand_bits(raw & (m.bits >= 32 ? 0xFFFFFFFFu : (1u << m.bits) - 1), m.bits);
}

// A DDS header, read and checked; the pixels start at `pos`.
struct DdsParse {
  RasterHeader header;
  std::optional<Block> block;
  uint32_t masks[4] = {};
  uint32_t bpp = 0;
  bool luminance = false, alpha = false;
  size_t pos = 0;
};

[[nodiscard]] std::expected<DdsParse, std::string> parse_dds(std::span<const uint8_t> b,
                                                             uint64_t max_bytes) {
  if (b.size() < 128 || std::memcmp(b.data(), "DDS ", 4) != 0)
    return std::unexpected("不是 DDS 文件");
  if (common::read_le32(b, 4) != 124 || common::read_le32(b, 76) != 32)
    return std::unexpected("DDS 文件头无效");
  const uint32_t height = common::read_le32(b, 12), width = common::read_le32(b, 16);
  const uint32_t pf_flags = common::read_le32(b, 80), code = common::read_le32(b, 84),
                 bit_count = common::read_le32(b, 88);
  size_t pos = 128;

  std::optional<Block> block;
  // Uncompressed layout: bits per pixel and the channel masks.
  uint32_t masks[4] = {common::read_le32(b, 92), common::read_le32(b, 96),
                       common::read_le32(b, 100), common::read_le32(b, 104)};
  uint32_t bpp = bit_count;
  bool luminance = false, alpha = false;
  if (pf_flags & kDdpfFourCc) {
    if (code == fourcc("DXT1")) {
      block = Block::Bc1;
    } else if (code == fourcc("DXT3")) {
      block = Block::Bc2;
    } else if (code == fourcc("DXT5")) {
      block = Block::Bc3;
    } else if (code == fourcc("DX10")) {
      if (b.size() < 148) return std::unexpected("DDS 文件头无效");
      const uint32_t dxgi = common::read_le32(b, 128);
      pos = 148;
      switch (dxgi) {
        case 71:
        case 72:
          block = Block::Bc1;
          break;
        case 74:
        case 75:
          block = Block::Bc2;
          break;
        case 77:
        case 78:
          block = Block::Bc3;
          break;
        case 28:
        case 29:  // R8G8B8A8
          bpp = 32, masks[0] = 0xFF, masks[1] = 0xFF00, masks[2] = 0xFF0000, masks[3] = 0xFF000000;
          alpha = true;
          break;
        case 87:
        case 91:  // B8G8R8A8
          bpp = 32, masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0xFF000000;
          alpha = true;
          break;
        case 88:
        case 93:  // B8G8R8X8
          bpp = 32, masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0;
          break;
        default:
          return std::unexpected(fmt::format("不支持的 DDS 像素格式 {}", dxgi));
      }
    } else {
      return std::unexpected("不支持的 DDS 压缩格式");
    }
  } else if (pf_flags & (kDdpfRgb | kDdpfLuminance)) {
    luminance = !(pf_flags & kDdpfRgb);
    alpha = (pf_flags & kDdpfAlphaPixels) && masks[3] != 0;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
      return std::unexpected(fmt::format("不支持的 DDS 位深 {}", bpp));
  } else {
    return std::unexpected("不支持的 DDS 像素格式");
  }

  const size_t avail = b.size() - pos;
  DdsParse d;
  d.block = block;
  std::copy(std::begin(masks), std::end(masks), d.masks);
  d.bpp = bpp;
  d.luminance = luminance;
  d.alpha = alpha;
  d.pos = pos;
  if (block) {
    const uint64_t bw = (uint64_t{width} + 3) / 4, bh = (uint64_t{height} + 3) / 4;
    const uint64_t block_size = *block == Block::Bc1 ? 8 : 16;
    if (width && height && bw * bh > avail / block_size) return std::unexpected("DDS 数据不完整");
    d.header = BC_TRY(raster_header(width, height, 4, SampleType::U8, max_bytes));
    return d;
  }
  const uint64_t bytes_pp = bpp / 8;
  if (width && height && uint64_t{width} * height > avail / bytes_pp)
    return std::unexpected("DDS 数据不完整");
  const int bands = luminance ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
  d.header = BC_TRY(raster_header(width, height, bands, SampleType::U8, max_bytes));
  return d;
}

}  // namespace

RasterHeaderResult read_dds_header(std::span<const uint8_t> b, uint64_t max_bytes) {
  return BC_TRY(parse_dds(b, max_bytes)).header;
}

RasterResult decode_dds(std::span<const uint8_t> b, uint64_t max_bytes) {
  const DdsParse d = BC_TRY(parse_dds(b, max_bytes));
  const uint64_t width = d.header.width, height = d.header.height;
  const size_t pos = d.pos;
  RasterResult made = allocate(d.header);
  if (d.block) {
    const uint64_t bw = (width + 3) / 4, bh = (height + 3) / 4;
    const uint64_t block_size = *d.block == Block::Bc1 ? 8 : 16;
    uint8_t px[16][4];
    for (uint64_t by = 0; by < bh; ++by) {
      for (uint64_t bx = 0; bx < bw; ++bx) {
        decode_block(b.data() + pos + (by * bw + bx) * block_size, *d.block, px);
        for (int i = 0; i < 16; ++i) {
          const uint64_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
          if (x < width && y < height) std::memcpy(&made->samples[(y * width + x) * 4], px[i], 4);
        }
      }
    }
    return made;
  }

  const uint64_t bytes_pp = d.bpp / 8;
  const int bands = d.header.bands;
  const bool luminance = d.luminance, alpha = d.alpha;
  const Mask m[4] = {make_mask(d.masks[0]), make_mask(d.masks[1]), make_mask(d.masks[2]),
                     make_mask(alpha ? d.masks[3] : 0)};
  const uint64_t pixels = width * height;
  for (uint64_t i = 0; i < pixels; ++i) {
    uint32_t v = 0;
    for (uint64_t k = 0; k < bytes_pp; ++k) v |= uint32_t{b[pos + i * bytes_pp + k]} << (8 * k);
    uint8_t* dst = &made->samples[i * bands];
    if (luminance) {
      dst[0] = mask_sample(v, m[0]);
      if (alpha) dst[1] = mask_sample(v, m[3]);
    } else {
      for (int c = 0; c < 3; ++c) dst[c] = mask_sample(v, m[c]);
      if (alpha) dst[3] = mask_sample(v, m[3]);
    }
  }
  return made;
}

// --- OpenEXR ---------------------------------------------------------------------------------

namespace {

// The library reads through this from the bytes in memory; reads past the end throw, which the
// library turns into its own error.
class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(std::span<const uint8_t> b) : Imf::IStream("memory"), b_(b) {}
  bool read(char c[], int n) override {
    if (n < 0 || pos_ > b_.size() || b_.size() - pos_ < static_cast<size_t>(n))
      throw Iex::InputExc("EXR 数据不完整");
    std::memcpy(c, b_.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return pos_ < b_.size();
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }
  void clear() override {}

 private:
  std::span<const uint8_t> b_;
  uint64_t pos_ = 0;
};

// Header layout: magic, a 4-byte version with flags, then one header (or, in a multi-part file,
// several, ended by an empty one), each a list of attributes ended by a 0 byte. An attribute is
// its name and type (0-terminated) and a 4-byte size, then that many bytes. The table of chunk
// offsets (8 bytes a chunk) follows the headers.
constexpr uint32_t kExrMultiPartFlag = 0x1000;
constexpr size_t kExrMaxNameBytes = 256;  // 255 characters with long names, and the 0
// The least a decoded pixel takes: RGB floats out, beside the library's half-float RGBA buffer.
constexpr uint64_t kExrLeastPixelBytes = 3 * sizeof(float) + sizeof(Imf::Rgba);

// What the first header says about the pixels, as far as the sizes go.
struct ExrLayout {
  bool has_window = false;
  int64_t min_x = 0, min_y = 0, max_x = -1, max_y = -1;
  int compression = -1;
  uint64_t bytes_per_pixel = 0;     // the channels stored at full resolution
  uint64_t tile_w = 0, tile_h = 0;  // 0: scan lines
  size_t headers_end = 0;
};

int32_t exr_i32(std::span<const uint8_t> b, size_t at) {
  return static_cast<int32_t>(common::read_le32(b, at));
}

// The value length of each attribute type the library reads by its own layout rather than by the
// stated size: a stated size that differs would leave the library reading the following bytes
// as something else than the walk below checked.
std::optional<size_t> exr_fixed_size(std::string_view type) {
  static constexpr std::pair<std::string_view, size_t> kSizes[] = {
      {"box2i", 16},      {"box2f", 16},   {"chromaticities", 32},
      {"compression", 1}, {"double", 8},   {"envmap", 1},
      {"float", 4},       {"int", 4},      {"keycode", 28},
      {"lineOrder", 1},   {"m33f", 36},    {"m33d", 72},
      {"m44f", 64},       {"m44d", 128},   {"rational", 8},
      {"tiledesc", 9},    {"timecode", 8}, {"v2i", 8},
      {"v2f", 8},         {"v2d", 16},     {"v3i", 12},
      {"v3f", 12},        {"v3d", 24},     {"deepImageState", 1}};
  for (const auto& [name, size] : kSizes)
    if (name == type) return size;
  return std::nullopt;
}

// A channel list as the library reads it: per channel its 0-terminated name, the sample type
// (0 uint, 1 half, 2 float), 4 bytes of flags and the x and y sampling; an empty name ends it.
// The bytes per pixel of the channels at full resolution, or nothing when the list does not end
// exactly where its stated size does.
std::optional<uint64_t> exr_channel_bytes(std::span<const uint8_t> v) {
  uint64_t bytes = 0;
  size_t at = 0;
  for (;;) {
    if (at >= v.size()) return std::nullopt;
    if (v[at] == 0) return at + 1 == v.size() ? std::optional(bytes) : std::nullopt;
    const size_t room = std::min(v.size() - at, kExrMaxNameBytes);
    const auto* end = static_cast<const uint8_t*>(std::memchr(v.data() + at, 0, room));
    if (!end) return std::nullopt;
    at = static_cast<size_t>(end - v.data()) + 1;
    if (v.size() - at < 16) return std::nullopt;
    const int32_t type = exr_i32(v, at), xs = exr_i32(v, at + 8), ys = exr_i32(v, at + 12);
    if (xs == 1 && ys == 1) bytes += type == 1 ? 2 : 4;
    at += 16;
  }
}

// Whether a value of a type the library sizes by its content fills its stated size exactly.
bool exr_value_fits(std::string_view type, std::span<const uint8_t> v) {
  if (type == "preview") {  // width, height, then 4 bytes a pixel
    if (v.size() < 8) return false;
    const uint64_t pixels = uint64_t{common::read_le32(v, 0)} * common::read_le32(v, 4);
    return pixels <= (v.size() - 8) / 4 && 8 + pixels * 4 == v.size();
  }
  if (type == "stringvector") {  // length-prefixed strings
    size_t at = 0;
    while (at < v.size()) {
      if (v.size() - at < 4) return false;
      const int32_t n = exr_i32(v, at);
      at += 4;
      if (n < 0 || static_cast<size_t>(n) > v.size() - at) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  if (type == "floatvector") return v.size() % 4 == 0;
  // The library reads an ID manifest's size field as 8 bytes but counts it as 4, so it reads on
  // into the next attribute and misreads everything after: a file that has one is refused.
  if (type == "idmanifest") return false;
  if (auto fixed = exr_fixed_size(type)) return *fixed == v.size();
  return true;  // text, and types the library keeps as opaque bytes of the stated size
}

// Every attribute of every header fits in the file and fills its stated size as the library
// reads it (the library allocates by the stated size, or by sizes inside the value, before
// reading, so a header of a few hundred bytes could otherwise make it reserve and clear gigabytes
// before the read fails), and what the first header lays out.
std::expected<ExrLayout, std::string> read_exr_layout(std::span<const uint8_t> b) {
  const std::unexpected<std::string> cut("OpenEXR 文件头不完整"), bad("OpenEXR 文件头无效");
  if (b.size() < 8) return cut;
  const bool multi_part = (common::read_le32(b, 4) & kExrMultiPartFlag) != 0;
  ExrLayout layout;
  size_t pos = 8;
  // Steps over a 0-terminated name; nothing when it does not end in time.
  auto name = [&]() -> std::optional<std::string_view> {
    const size_t room = std::min(b.size() - pos, kExrMaxNameBytes);
    const auto* end = static_cast<const uint8_t*>(std::memchr(b.data() + pos, 0, room));
    if (!end) return std::nullopt;
    const std::string_view n(reinterpret_cast<const char*>(b.data() + pos),
                             static_cast<size_t>(end - (b.data() + pos)));
    pos += n.size() + 1;
    return n;
  };
  for (bool first = true;; first = false) {
    size_t attributes = 0;
    for (;;) {
      if (pos >= b.size()) return cut;
      if (b[pos] == 0) {
        ++pos;
        break;
      }
      const auto attr = name();
      if (!attr || pos >= b.size()) return cut;
      const auto type = name();
      if (!type || b.size() - pos < 4) return cut;
      const int32_t size = exr_i32(b, pos);
      pos += 4;
      if (size < 0 || static_cast<size_t>(size) > b.size() - pos) return cut;
      const auto value = b.subspan(pos, static_cast<size_t>(size));
      if (*type == "chlist") {
        const auto bytes = exr_channel_bytes(value);
        if (!bytes) return bad;
        if (first && *attr == "channels") layout.bytes_per_pixel = *bytes;
      } else if (!exr_value_fits(*type, value)) {
        return bad;
      }
      if (first && *attr == "dataWindow" && *type == "box2i") {
        layout.has_window = true;
        layout.min_x = exr_i32(value, 0);
        layout.min_y = exr_i32(value, 4);
        layout.max_x = exr_i32(value, 8);
        layout.max_y = exr_i32(value, 12);
      } else if (first && *attr == "compression" && *type == "compression") {
        layout.compression = value[0];
      } else if (first && *attr == "tiles" && *type == "tiledesc") {
        layout.tile_w = common::read_le32(value, 0);
        layout.tile_h = common::read_le32(value, 4);
      }
      pos += static_cast<size_t>(size);
      ++attributes;
    }
    if (!multi_part || attributes == 0) break;
  }
  layout.headers_end = pos;
  return layout;
}

// Scan lines in one chunk, by compression; the largest where the kind is unknown.
uint64_t exr_lines_per_chunk(int compression) {
  switch (compression) {
    case 0:  // none
    case 1:  // RLE
    case 2:  // ZIPS
      return 1;
    case 3:  // ZIP
    case 5:  // PXR24
      return 16;
    case 4:  // PIZ
    case 6:  // B44
    case 7:  // B44A
    case 8:  // DWAA
      return 32;
    default:  // DWAB and anything newer
      return 256;
  }
}

// The chunks of the picture and the bytes one holds decoded. The library's buffers hold a whole
// chunk, however few lines the picture has.
std::pair<uint64_t, uint64_t> exr_chunks(const ExrLayout& l) {
  const uint64_t uw = static_cast<uint64_t>(l.max_x - l.min_x + 1);
  const uint64_t uh = static_cast<uint64_t>(l.max_y - l.min_y + 1);
  uint64_t chunks = 0, chunk_pixels = 0;
  if (l.tile_w > 0 && l.tile_h > 0) {
    chunks = ((uw + l.tile_w - 1) / l.tile_w) * ((uh + l.tile_h - 1) / l.tile_h);
    chunk_pixels = saturating_product(l.tile_w, l.tile_h);
  } else {
    const uint64_t lines = exr_lines_per_chunk(l.compression);
    chunks = (uh + lines - 1) / lines;
    chunk_pixels = saturating_product(lines, uw);
  }
  return {chunks, saturating_product(chunk_pixels, l.bytes_per_pixel)};
}

// What the sizes the header declares cost before the library sees them: the decoded picture at
// its least against the memory limit, one chunk's buffer likewise, and the offset table against
// the bytes left.
std::expected<void, std::string> check_exr_layout(const ExrLayout& l, size_t file_size,
                                                  uint64_t max_bytes) {
  if (!l.has_window) return {};
  const int64_t w = l.max_x - l.min_x + 1, h = l.max_y - l.min_y + 1;
  if (w <= 0 || h <= 0) return std::unexpected("图片尺寸为 0");
  const uint64_t uw = static_cast<uint64_t>(w), uh = static_cast<uint64_t>(h);
  const uint64_t least = saturating_product(uw * uh, kExrLeastPixelBytes);
  if (least > max_bytes) return std::unexpected(memory_limit_text(least, max_bytes));
  const auto [chunks, chunk_bytes] = exr_chunks(l);
  if (chunk_bytes > max_bytes) return std::unexpected(memory_limit_text(chunk_bytes, max_bytes));
  if (chunks > (file_size - l.headers_end) / 8) return std::unexpected("OpenEXR 数据不完整");
  return {};
}

// The library's own limits, from ours: no side longer than a picture one pixel across could
// have within the memory limit, and no tile larger either.
void limit_openexr_sizes() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr int kSide = static_cast<int>(kDecodeMemoryLimit / kExrLeastPixelBytes);
    Imf::Header::setMaxImageSize(kSide, kSide);
    Imf::Header::setMaxTileSize(kSide, kSide);
  });
}

}  // namespace

namespace {

// The library opened on the bytes, once our own reading of the header and its sizes passed.
struct ExrOpened {
  MemoryStream stream;
  Imf::RgbaInputFile file;
  explicit ExrOpened(std::span<const uint8_t> bytes) : stream(bytes), file(stream, 0) {}
};

// The samples of the opened file: RGB(A) floats, with the library's buffer beside them held to
// max_bytes too.
RasterHeaderResult exr_header(const Imf::RgbaInputFile& file, uint64_t max_bytes) {
  const Imath::Box2i dw = file.dataWindow();
  const int64_t w = int64_t{dw.max.x} - dw.min.x + 1, h = int64_t{dw.max.y} - dw.min.y + 1;
  if (w <= 0 || h <= 0) return std::unexpected("图片尺寸为 0");
  const int bands = (file.channels() & Imf::WRITE_A) ? 4 : 3;
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  const uint64_t need = saturating_product(pixels, bands * sizeof(float) + sizeof(Imf::Rgba));
  if (need > max_bytes) return std::unexpected(memory_limit_text(need, max_bytes));
  return raster_header(static_cast<uint64_t>(w), static_cast<uint64_t>(h), bands, SampleType::F32,
                       max_bytes);
}

// Our checks of the header, then the library's opening of it; nothing when they fail.
std::expected<void, std::string> check_openexr(std::span<const uint8_t> bytes, uint64_t max_bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "\x76\x2f\x31\x01", 4) != 0)
    return std::unexpected("不是 OpenEXR 文件");
  const ExrLayout layout = BC_TRY(read_exr_layout(bytes));
  BC_TRY(check_exr_layout(layout, bytes.size(), max_bytes));
  limit_openexr_sizes();
  return {};
}

}  // namespace

uint64_t openexr_reader_bytes(std::span<const uint8_t> bytes, uint64_t width, uint64_t height) {
  // A chunk is held as read, inflated and converted while it is copied out: three copies, as
  // measured (a picture of one 4600 x 4600 tile holds 480 MiB more than its pixels).
  constexpr uint64_t kChunkCopies = 3;
  uint64_t chunks = 0;
  if (const auto layout = read_exr_layout(bytes); layout && layout->has_window &&
                                                  layout->max_x >= layout->min_x &&
                                                  layout->max_y >= layout->min_y)
    chunks = saturating_product(exr_chunks(*layout).second, kChunkCopies);
  return saturating_sum(saturating_product(saturating_product(width, height), sizeof(Imf::Rgba)),
                        chunks);
}

RasterHeaderResult read_openexr_header(std::span<const uint8_t> bytes, uint64_t max_bytes) {
  BC_TRY(check_openexr(bytes, max_bytes));
  try {
    ExrOpened opened(bytes);
    return exr_header(opened.file, max_bytes);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("OpenEXR 解码失败: {}", e.what()));
  } catch (...) {
    return std::unexpected("OpenEXR 解码失败");
  }
}

RasterResult decode_openexr(std::span<const uint8_t> bytes, uint64_t max_bytes) {
  BC_TRY(check_openexr(bytes, max_bytes));
  try {
    ExrOpened opened(bytes);
    Imf::RgbaInputFile& file = opened.file;
    const RasterHeader header = BC_TRY(exr_header(file, max_bytes));
    const Imath::Box2i dw = file.dataWindow();
    const int64_t w = header.width;
    const int bands = header.bands;
    const size_t pixels = size_t{header.width} * header.height;
    RasterResult made = allocate(header);
    std::vector<Imf::Rgba> halves(pixels);
    // The library addresses the buffer by data-window coordinates; computed on integers so that
    // a window far from the origin is no pointer overflow here.
    const intptr_t shift =
        (intptr_t{dw.min.x} + intptr_t{dw.min.y} * w) * static_cast<intptr_t>(sizeof(Imf::Rgba));
    file.setFrameBuffer(
        reinterpret_cast<Imf::Rgba*>(reinterpret_cast<intptr_t>(halves.data()) - shift), 1,
        static_cast<size_t>(w));
    file.readPixels(dw.min.y, dw.max.y);
    float* out = reinterpret_cast<float*>(made->samples.data());
    for (size_t i = 0; i < pixels; ++i) {
      out[i * bands] = halves[i].r;
      out[i * bands + 1] = halves[i].g;
      out[i * bands + 2] = halves[i].b;
      if (bands == 4) out[i * bands + 3] = halves[i].a;
    }
    return made;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("OpenEXR 解码失败: {}", e.what()));
  } catch (...) {
    return std::unexpected("OpenEXR 解码失败");
  }
}

}  // namespace icon_images
