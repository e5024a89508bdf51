#pragma once
// The ICO maker: one picture file to an icon holding it at several square sizes as PNG images.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/picked_paths.h"
#include "icon_images/ico_writer.h"

namespace icon_images {

inline const std::vector<uint32_t> kDefaultIcoSizes = {256, 128, 64, 48, 32, 16};

// Sorted descending without duplicates; the default list when `sizes` is absent or empty.
std::vector<uint32_t> normalise_ico_sizes(const std::optional<std::vector<uint32_t>>& sizes);

// The pictures of the icon, largest first, built from the picture file at `input_path`.
[[nodiscard]] std::expected<std::vector<IcoPicture>, std::string> build_ico_pictures(
    const std::string& input_path, const std::optional<std::vector<uint32_t>>& sizes);

// The `create_ico` command: answers `output_path` as passed once the file is written. The
// output follows the one rule for writes the page asks for (open_output_target) and ends in
// ".ico"; a share or device named as the source is refused untouched unless handed over (`picked`).
[[nodiscard]] std::expected<std::string, std::string> create_ico(
    const std::string& input_path, const std::string& output_path,
    const std::optional<std::vector<uint32_t>>& sizes,
    app_shell::PickedPaths& picked = app_shell::PickedPaths::global());

}  // namespace icon_images
