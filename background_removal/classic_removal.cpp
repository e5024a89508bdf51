#include "background_removal/classic_removal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

#include <fmt/format.h>

#include "common/try.h"
#include "icon_images/image_codec.h"
#include "icon_images/output_paths.h"
#include "icon_images/written_files.h"
#include "platform/allocator.h"
#include "platform/fs.h"
#include "platform/fs_extra.h"
#include "platform/path.h"

namespace background_removal {

namespace {

constexpr uint32_t kSampleDivisor = 500;
constexpr int kCentres = 3;
constexpr int kIterations = 10;
constexpr float kNearBackground = 18.0f;
constexpr float kFarFromBackground = 62.0f;
constexpr int kBlurPasses = 2;
constexpr uint8_t kSnapLow = 16;
constexpr uint8_t kSnapHigh = 240;

using Rgb = std::array<float, 3>;

Rgb pixel_rgb(std::span<const uint8_t> rgba, size_t index) {
  const size_t o = index * 4;
  return {static_cast<float>(rgba[o]), static_cast<float>(rgba[o + 1]),
          static_cast<float>(rgba[o + 2])};
}

float squared_distance(const Rgb& a, const Rgb& b) {
  const float dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return dr * dr + dg * dg + db * db;
}

// Index of the nearest centre (the lower one on a tie) and its squared distance.
std::pair<int, float> nearest(const std::array<Rgb, kCentres>& centres, const Rgb& c) {
  int best = 0;
  float best_d = squared_distance(c, centres[0]);
  for (int i = 1; i < kCentres; ++i) {
    const float d = squared_distance(c, centres[i]);
    if (d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return {best, best_d};
}

// Background colours learnt from the border: samples every step-th border pixel, then k-means.
std::array<Rgb, kCentres> border_centres(std::span<const uint8_t> rgba, uint32_t w, uint32_t h) {
  const uint32_t step = std::max<uint32_t>(std::max(w, h) / kSampleDivisor, 1);
  std::vector<Rgb> samples;
  for (uint32_t x = 0; x < w; x += step) {
    samples.push_back(pixel_rgb(rgba, x));
    samples.push_back(pixel_rgb(rgba, static_cast<size_t>(h - 1) * w + x));
  }
  for (uint32_t y = 0; y < h; y += step) {
    samples.push_back(pixel_rgb(rgba, static_cast<size_t>(y) * w));
    samples.push_back(pixel_rgb(rgba, static_cast<size_t>(y) * w + (w - 1)));
  }
  const size_t m = samples.size();
  std::array<Rgb, kCentres> centres = {samples[0], samples[m / 3], samples[2 * m / 3]};
  for (int it = 0; it < kIterations; ++it) {
    std::array<Rgb, kCentres> sums{};
    std::array<uint64_t, kCentres> counts{};
    for (const Rgb& s : samples) {
      const int k = nearest(centres, s).first;
      for (int c = 0; c < 3; ++c) sums[k][c] += s[c];
      ++counts[k];
    }
    for (int k = 0; k < kCentres; ++k) {
      if (counts[k] == 0) continue;  // keeps its colour for the next round
      for (int c = 0; c < 3; ++c) sums[k][c] /= static_cast<float>(counts[k]);
      centres[k] = sums[k];
    }
  }
  return centres;
}

uint8_t distance_byte(float d) {
  if (d <= kNearBackground) return 0;
  if (d >= kFarFromBackground) return 255;
  const float v = (d - kNearBackground) / (kFarFromBackground - kNearBackground) * 255.0f;
  return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// Keeps the distance of what the border reaches through values below 255; the rest is 255.
void keep_border_connected(std::vector<uint8_t>& map, uint32_t w, uint32_t h) {
  std::vector<uint8_t> visited;
  platform::reserve_in_large_pages(visited, map.size());
  visited.resize(map.size(), 0);
  std::deque<uint32_t> queue;
  auto take = [&](uint32_t index) {
    if (visited[index] || map[index] == 255) return;
    visited[index] = 1;
    queue.push_back(index);
  };
  for (uint32_t x = 0; x < w; ++x) {
    take(x);
    take((h - 1) * w + x);
  }
  for (uint32_t y = 0; y < h; ++y) {
    take(y * w);
    take(y * w + (w - 1));
  }
  while (!queue.empty()) {
    const uint32_t index = queue.front();
    queue.pop_front();
    const uint32_t x = index % w, y = index / w;
    if (x > 0) take(index - 1);
    if (y > 0) take(index - w);
    if (x + 1 < w) take(index + 1);
    if (y + 1 < h) take(index + w);
  }
  for (size_t i = 0; i < map.size(); ++i)
    if (!visited[i]) map[i] = 255;
}

// One pass of the 3 x 3 mean over the pixels inside the picture, truncated.
void blur3x3(std::vector<uint8_t>& map, uint32_t w, uint32_t h) {
  std::vector<uint8_t> src;
  platform::reserve_in_large_pages(src, map.size());
  src.assign(map.begin(), map.end());
  // A pixel on the border: the mean of its neighbours inside the picture.
  auto edge = [&](uint32_t x, uint32_t y) {
    const uint32_t y0 = y > 0 ? y - 1 : 0, y1 = std::min(y + 1, h - 1);
    const uint32_t x0 = x > 0 ? x - 1 : 0, x1 = std::min(x + 1, w - 1);
    uint32_t sum = 0, count = 0;
    for (uint32_t yy = y0; yy <= y1; ++yy)
      for (uint32_t xx = x0; xx <= x1; ++xx) {
        sum += src[static_cast<size_t>(yy) * w + xx];
        ++count;
      }
    return static_cast<uint8_t>(sum / count);
  };
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* out = &map[static_cast<size_t>(y) * w];
    if (y == 0 || y + 1 == h || w < 3) {
      for (uint32_t x = 0; x < w; ++x) out[x] = edge(x, y);
      continue;
    }
    // Inside, all nine are there: the same sum over a constant count, which the loop can do
    // many pixels at a time.
    const uint8_t* above = &src[static_cast<size_t>(y - 1) * w];
    const uint8_t* row = above + w;
    const uint8_t* below = row + w;
    out[0] = edge(0, y);
    for (uint32_t x = 1; x + 1 < w; ++x) {
      const uint32_t sum = uint32_t{above[x - 1]} + above[x] + above[x + 1] + row[x - 1] + row[x] +
                           row[x + 1] + below[x - 1] + below[x] + below[x + 1];
      out[x] = static_cast<uint8_t>(sum / 9);
    }
    out[w - 1] = edge(w - 1, y);
  }
}

// What removing a background holds for a w x h picture besides the picture as decoded: its RGBA
// copy while it is converted, then the RGBA picture and, at the most, ten bytes a pixel more (the
// classic walk's distance map, visited marks and queue; the model's picture over white and its
// copy handed to the resize, and its mask; the mask and the PNG of the result, the encoder's
// output and the copy of it kept), and the float rows of the mask's resize from the model's side.
uint64_t removal_bytes(uint64_t w, uint64_t h, uint64_t picture) {
  using icon_images::saturating_product;
  using icon_images::saturating_sum;
  constexpr uint64_t kMoreBytesPerPixel = 10, kModelSide = 1024, kFloat = 4;
  const uint64_t rgba = icon_images::rgba8_bytes(w, h);
  const uint64_t after = saturating_sum(
      saturating_sum(rgba, saturating_product(saturating_product(w, h), kMoreBytesPerPixel)),
      saturating_product(h, kModelSide * kFloat));
  return std::max(saturating_sum(picture, rgba), after);
}

}  // namespace

std::expected<RgbaImage, std::string> load_rgba8(const std::string& path, bool extension_fallback) {
  auto bytes = BC_TRY(icon_images::read_picture_file(path));
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  auto format = icon_images::format_from_content(data);
  if (!format && extension_fallback) format = icon_images::format_from_extension(path);
  if (!format) return std::unexpected("图片加载失败: 无法识别图片格式");
  icon_images::DecodeOptions options;
  options.road = removal_bytes;
  options.max_pixels = icon_images::kFullSizePixels;
  auto picture = icon_images::decode_rgba8(data, *format, options);
  if (!picture) return std::unexpected(fmt::format("图片加载失败: {}", picture.error()));
  return RgbaImage{picture->width, picture->height, std::move(picture->rgba)};
}

namespace {

constexpr icon_images::OutputRule kOutputRule{
    "输出路径", "png", "保存 PNG 失败: 不支持的输出图片格式，请使用 .png 文件名",
    "创建输出目录失败: ", "保存 PNG 失败: "};

}  // namespace

std::expected<void, std::string> prepare_output_path(const std::string& output_path,
                                                     const app_shell::PickedPaths& picked) {
  return icon_images::prepare_output_target(output_path, kOutputRule, picked);
}

std::expected<void, std::string> save_rgba8(const std::string& output_path, const RgbaImage& image,
                                            app_shell::PickedPaths& picked) {
  auto png = icon_images::encode_png_rgba8(image.rgba, image.width, image.height);
  if (!png) return std::unexpected(fmt::format("保存 PNG 失败: {}", png.error()));
  auto file = BC_TRY(icon_images::open_output_target(output_path, kOutputRule, picked));
  if (auto written = file.write_all(std::span<const uint8_t>(*png)); !written)
    return std::unexpected(fmt::format("保存 PNG 失败: {}", written.error().display()));
  icon_images::remember_written(output_path, file);
  return {};
}

std::expected<void, std::string> judge_input_path(const std::string& input_path,
                                                  const app_shell::PickedPaths& picked) {
  if (!picked.form_admitted(input_path)) return std::unexpected("源路径不能是网络路径或设备路径");
  return {};
}

std::vector<uint8_t> classic_background_mask(std::span<const uint8_t> rgba, uint32_t w,
                                             uint32_t h) {
  const size_t n = static_cast<size_t>(w) * h;
  const auto centres = border_centres(rgba, w, h);
  std::vector<uint8_t> map;
  platform::reserve_in_large_pages(map, n);
  map.resize(n);
  for (size_t i = 0; i < n; ++i)
    map[i] = distance_byte(std::sqrt(nearest(centres, pixel_rgb(rgba, i)).second));
  keep_border_connected(map, w, h);
  for (int pass = 0; pass < kBlurPasses; ++pass) blur3x3(map, w, h);
  for (uint8_t& v : map) {
    if (v < kSnapLow)
      v = 0;
    else if (v > kSnapHigh)
      v = 255;
  }
  return map;
}

std::expected<std::string, std::string> remove_background_classic(const std::string& input_path,
                                                                  const std::string& output_path,
                                                                  app_shell::PickedPaths& picked) {
  BC_TRY(judge_input_path(input_path, picked));
  if (!platform::stat_target(input_path))
    return std::unexpected(fmt::format("源文件不存在: {}", input_path));
  auto image = BC_TRY(load_rgba8(input_path, true));
  if (image.width == 0 || image.height == 0) return std::unexpected("图片尺寸异常");

  const auto mask = classic_background_mask(image.rgba, image.width, image.height);
  // The input's own alpha is replaced; its colours stay.
  for (size_t i = 0; i < mask.size(); ++i) image.rgba[i * 4 + 3] = mask[i];

  BC_TRY(prepare_output_path(output_path, picked));
  BC_TRY(save_rgba8(output_path, image, picked));
  return output_path;
}

}  // namespace background_removal
