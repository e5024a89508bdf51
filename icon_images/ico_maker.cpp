#include "icon_images/ico_maker.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/try.h"
#include "icon_images/image_codec.h"
#include "icon_images/output_paths.h"
#include "icon_images/written_files.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace icon_images {

namespace {

// One n x n RGBA picture must stay within the decoder's own memory limit.
constexpr uint64_t kMaxPictureBytes = kDecodeMemoryLimit;

[[nodiscard]] std::expected<Picture, std::string> load_source(const std::string& path,
                                                              uint32_t largest) {
  auto format = format_from_extension(path);
  if (!format) return std::unexpected("图片加载失败: 无法从文件扩展名识别图片格式");
  // Opened once and checked open: a folder or a device is refused, not read.
  auto bytes = BC_TRY(read_picture_file(path));
  DecodeOptions options{largest};
  // Beside the fitted picture, one size at a time: the two passes of its resize and the pixels
  // the larger pass reads (at most three copies at the picture's sample size), the RGBA copy and
  // the PNG (the encoder's output and the copy of it kept); the largest size costs the most.
  options.road = [largest](uint64_t w, uint64_t h, uint64_t picture) {
    const uint64_t pixels = saturating_product(w, h);
    const uint64_t sample_bytes = pixels == 0 ? 4 : std::max<uint64_t>(picture / pixels, 1);
    const uint64_t area = saturating_product(largest, largest);
    return saturating_sum(picture, saturating_product(area, 3 * sample_bytes + 3 * 4));
  };
  auto pic = decode_image(common::byte_view(bytes), *format, options);
  if (!pic) return std::unexpected(fmt::format("图片加载失败: {}", pic.error()));
  return pic;
}

}  // namespace

std::vector<uint32_t> normalise_ico_sizes(const std::optional<std::vector<uint32_t>>& sizes) {
  std::vector<uint32_t> list = sizes && !sizes->empty() ? *sizes : kDefaultIcoSizes;
  std::sort(list.begin(), list.end(), std::greater<>());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

std::expected<std::vector<IcoPicture>, std::string> build_ico_pictures(
    const std::string& input_path, const std::optional<std::vector<uint32_t>>& sizes) {
  if (!platform::stat_target(input_path))
    return std::unexpected(fmt::format("源文件不存在: {}", input_path));

  const std::vector<uint32_t> list = normalise_ico_sizes(sizes);
  // Decoding fits the picture inside the largest size once, before any per-size work.
  auto base = BC_TRY(load_source(input_path, list.front()));
  if (list.size() > 0xFFFF)
    return std::unexpected(
        fmt::format("图标尺寸数量过多（{}），ICO 最多容纳 65535 张图片", list.size()));

  const uint32_t w = base.width(), h = base.height();
  Picture square = base;
  uint32_t side = w;
  if (w != h) {
    side = std::max(std::min(w, h), 1u);
    auto cropped = crop(base, (w - std::min(w, side)) / 2, (h - std::min(h, side)) / 2, side, side);
    if (!cropped) return std::unexpected(fmt::format("图片加载失败: {}", cropped.error()));
    square = std::move(*cropped);
  }

  std::vector<IcoPicture> pictures;
  pictures.reserve(list.size());
  for (const uint32_t n : list) {
    const uint64_t edge = std::max(n, 1u);
    if (edge * edge * 4 > kMaxPictureBytes)
      return std::unexpected(
          fmt::format("PNG 编码失败(size={}): 图片尺寸过大，单张图片不能超过 512 MiB", n));
    auto resized = resize_lanczos3(square, n, n);
    if (!resized)
      return std::unexpected(fmt::format("PNG 编码失败(size={}): {}", n, resized.error()));
    auto rgba = to_rgba8(*resized);
    if (!rgba) return std::unexpected(fmt::format("PNG 编码失败(size={}): {}", n, rgba.error()));
    auto png = encode_png_rgba8(*rgba, resized->width(), resized->height());
    if (!png) return std::unexpected(fmt::format("PNG 编码失败(size={}): {}", n, png.error()));
    pictures.push_back({n, std::move(*png)});
  }
  return pictures;
}

std::expected<std::string, std::string> create_ico(
    const std::string& input_path, const std::string& output_path,
    const std::optional<std::vector<uint32_t>>& sizes, app_shell::PickedPaths& picked) {
  if (!picked.form_admitted(input_path)) return std::unexpected("源路径不能是网络路径或设备路径");
  auto pictures = BC_TRY(build_ico_pictures(input_path, sizes));
  auto ico = BC_TRY(build_ico(pictures));

  static constexpr OutputRule kRule{"输出路径", "ico",
                                    "写入 ICO 失败: 不支持的输出格式，请使用 .ico 文件名",
                                    "创建输出目录失败: ", "写入 ICO 失败: "};
  auto file = BC_TRY(open_output_target(output_path, kRule, picked));
  if (auto written = file.write_all(std::span<const uint8_t>(ico)); !written)
    return std::unexpected(fmt::format("写入 ICO 失败: {}", written.error().display()));
  remember_written(output_path, file);
  return output_path;
}

}  // namespace icon_images
