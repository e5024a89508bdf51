/*
 * Packs finished PNG streams into one icon file held in memory. The offsets are worked out first
 * from the stream lengths alone, which is also where every size limit is enforced; header,
 * directory and streams are then written in one pass. Pictures keep the caller's order, and
 * nothing here looks inside a PNG.
 */
#include "icon_images/ico_writer.h"

#include <limits>

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/try.h"

namespace icon_images {

namespace {}  // namespace

std::expected<std::vector<uint32_t>, std::string> ico_image_offsets(
    std::span<const uint64_t> lengths) {
  constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
  if (lengths.size() > std::numeric_limits<uint16_t>::max())
    return std::unexpected(
        fmt::format("图标数量过多（{}），ICO 最多容纳 65535 张图片", lengths.size()));
  // Offsets and lengths are 32-bit: add up in 64 bits and refuse what would not be addressable.
  std::vector<uint32_t> offsets;
  offsets.reserve(lengths.size());
  // The first picture starts right after the directory: lengths 100 and 50 give 6 + 32 = 38, then
  // 138.
  uint64_t at = kIcoHeaderSize + kIcoEntrySize * lengths.size();
  for (uint64_t len : lengths) {
    // Testing the picture's end covers both its offset and its length, so the narrowing casts here
    // and in build_ico lose nothing.
    if (at + len > kMax32) return std::unexpected("ICO 文件超过 4 GiB，无法写入偏移量");
    offsets.push_back(static_cast<uint32_t>(at));
    at += len;
  }
  return offsets;
}

std::expected<std::vector<uint8_t>, std::string> build_ico(std::span<const IcoPicture> pictures) {
  std::vector<uint64_t> lengths;
  lengths.reserve(pictures.size());
  uint64_t total = kIcoHeaderSize + kIcoEntrySize * pictures.size();
  for (const auto& p : pictures) {
    lengths.push_back(p.png.size());
    total += p.png.size();
  }
  // Must come before the output is reserved and the count is cast to 16 bits, since it refuses
  // what would not fit. No pictures at all pass, giving a bare 6-byte header.
  auto offsets = BC_TRY(ico_image_offsets(lengths));

  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(total));
  common::append_le16(out, 0);  // reserved
  common::append_le16(out, 1);  // image type: icon
  common::append_le16(out, static_cast<uint16_t>(pictures.size()));
  for (size_t i = 0; i < pictures.size(); ++i) {
    const IcoPicture& p = pictures[i];
    const uint8_t dim = p.size < 256 ? static_cast<uint8_t>(p.size) : 0;  // 0 reads as 256+
    out.push_back(dim);                                                   // width
    out.push_back(dim);                                                   // height
    out.push_back(0);                                                     // colour count
    out.push_back(0);                                                     // reserved
    common::append_le16(out, 1);                                          // colour planes
    common::append_le16(out, 32);                                         // bits per pixel
    common::append_le32(out, static_cast<uint32_t>(p.png.size()));
    common::append_le32(out, offsets[i]);
  }
  // Same order as the entries and no padding, or the recorded offsets would point at the wrong
  // bytes.
  for (const auto& p : pictures) out.insert(out.end(), p.png.begin(), p.png.end());
  return out;
}

std::expected<std::vector<uint8_t>, std::string> wrap_png_as_ico(uint32_t size,
                                                                 std::span<const uint8_t> png) {
  // The size is recorded as given, not compared with the PNG's own.
  IcoPicture p{size, std::vector<uint8_t>(png.begin(), png.end())};
  return build_ico(std::span<const IcoPicture>(&p, 1));
}

}  // namespace icon_images
