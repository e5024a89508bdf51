#pragma once
// Background removal without a model: what touches the picture's border is taken as the
// background. Also the picture loading and saving that the AI path of the job shares with it.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "app_shell/picked_paths.h"

namespace background_removal {

// An 8-bit RGBA picture, row by row.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// Opens, recognises (from the first bytes; with `extension_fallback` also from the file name's
// extension) and decodes the picture at `path` into RGBA8. Errors: "图片加载失败: {}".
[[nodiscard]] std::expected<RgbaImage, std::string> load_rgba8(const std::string& path,
                                                               bool extension_fallback);

// The checks in front of writing `output_path`: the one rule for writes the page asks for
// (icon_images::prepare_output_target, label "输出路径", a ".png" name), after which its folder
// is created with its missing ancestors.
[[nodiscard]] std::expected<void, std::string> prepare_output_path(
    const std::string& output_path,
    const app_shell::PickedPaths& picked = app_shell::PickedPaths::global());

// Writes the picture as PNG, which keeps the alpha channel, to the file opened by the same rule;
// a failure to write gives "保存 PNG 失败: {}".
[[nodiscard]] std::expected<void, std::string> save_rgba8(
    const std::string& output_path, const RgbaImage& image,
    app_shell::PickedPaths& picked = app_shell::PickedPaths::global());

// The first look at the picture's path, on its text: a share or a device is refused untouched
// unless the user handed it over (`picked`).
[[nodiscard]] std::expected<void, std::string> judge_input_path(
    const std::string& input_path, const app_shell::PickedPaths& picked);

// The background mask (0 = background … 255 = kept), one byte per pixel, row by row. `rgba`
// holds width * height pixels; the alpha channel is ignored. width and height are at least 1.
std::vector<uint8_t> classic_background_mask(std::span<const uint8_t> rgba, uint32_t width,
                                             uint32_t height);

// Removes the background of the picture at `input_path` and writes it, with the mask as its
// alpha channel, to `output_path`; answers `output_path` as passed, or a message for the user.
[[nodiscard]] std::expected<std::string, std::string> remove_background_classic(
    const std::string& input_path, const std::string& output_path,
    app_shell::PickedPaths& picked = app_shell::PickedPaths::global());

}  // namespace background_removal
