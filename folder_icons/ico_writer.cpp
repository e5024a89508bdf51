/*
 * Builds an ICO file in memory from pictures that are already PNG-encoded, copying their bytes
 * unchanged. The directory of fixed-size entries comes first and the picture data follows, so each
 * entry announces an offset whose bytes are appended later. Both loops must therefore visit the
 * pictures in the same order.
 */
#include "folder_icons/ico_writer.h"

#include <limits>

#include <fmt/format.h>

namespace folder_icons {

namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> build_ico(std::span<const IcoPicture> pictures) {
  constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
  if (pictures.size() > std::numeric_limits<uint16_t>::max())
    return std::unexpected(
        fmt::format("图标数量过多（{}），ICO 最多容纳 65535 张图片", pictures.size()));

  // Offsets are 32-bit: add up in 64 bits and refuse a file that would not be addressable.
  uint64_t total = kIcoHeaderSize + kIcoEntrySize * pictures.size();
  for (const auto& p : pictures) total += p.png.size();
  // Past this check the 32-bit casts of lengths and offsets below lose nothing, since none of them
  // exceeds the total.
  if (total > kMax32) return std::unexpected("ICO 文件超过 4 GiB，无法写入偏移量");

  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(total));
  put16(out, 0);  // reserved
  put16(out, 1);  // image type: icon
  put16(out, static_cast<uint16_t>(pictures.size()));
  // Picture data starts right after the directory. For two pictures that is 6 + 2 * 16 = 38, and a
  // first picture of 1000 bytes puts the second at 1038.
  uint32_t offset = static_cast<uint32_t>(kIcoHeaderSize + kIcoEntrySize * pictures.size());
  for (const auto& p : pictures) {
    // A side has only one byte, and ICO reads 0 as 256.
    const uint8_t dim = p.size < 256 ? static_cast<uint8_t>(p.size) : 0;
    out.push_back(dim);  // width
    out.push_back(dim);  // height
    out.push_back(0);    // colour count
    out.push_back(0);    // reserved
    put16(out, 1);       // colour planes
    put16(out, 32);      // bits per pixel
    put32(out, static_cast<uint32_t>(p.png.size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(p.png.size());
  }
  for (const auto& p : pictures) out.insert(out.end(), p.png.begin(), p.png.end());
  return out;
}

std::expected<std::vector<uint8_t>, std::string> wrap_png_as_ico(uint32_t size,
                                                                 std::span<const uint8_t> png) {
  IcoPicture p{size, std::vector<uint8_t>(png.begin(), png.end())};
  return build_ico(std::span<const IcoPicture>(&p, 1));
}

}  // namespace folder_icons
