#pragma once
// Stored uploads back to the page as previews, and share pictures the page rendered saved to a
// file the user picks.
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/picked_paths.h"
#include "icon_images/image_codec.h"

namespace folder_icons {

inline constexpr uint32_t kUploadPreviewBound = 256;
// The tool pages show originals no larger than this a side (their panels are at most about
// 300 CSS pixels, twice that on a dense screen).
inline constexpr uint32_t kPicturePreviewBound = 512;

// A picture's preview as PNG: decoded by its content (else as `fallback` says), fitted inside
// bound x bound, under the picture budget judged from the header before any pixel is decoded.
// Errors: "图片加载失败: {}" with the decoder's text (a picture over the limits names them).
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> preview_png(
    std::span<const uint8_t> bytes, uint32_t bound,
    std::optional<icon_images::ImageFormat> fallback = std::nullopt);

// The `read_picture_preview` command: a PNG data URL of the picture file at `path`, fitted inside
// kPicturePreviewBound, so that a page never decodes a large original itself. Only a file the
// page may read otherwise (folder_icons::copyable_source, judged on the opened file) is read.
[[nodiscard]] std::expected<std::string, std::string> read_picture_preview(
    const std::string& path,
    const app_shell::PickedPaths& picked = app_shell::PickedPaths::global());

// The `read_upload_file` command: a PNG preview no larger than 256 x 256 for a picture, the raw
// bytes with their sniffed type for anything else.
[[nodiscard]] std::expected<std::string, std::string> read_upload_file(std::string_view key);

struct SaveDialogRequest {
  std::string suggested_name;
  std::string filter_name;              // "PNG 图片"
  std::vector<std::string> extensions;  // {"png"}
};
// The native save dialog, waited for. Nothing when the user cancels; otherwise the chosen path
// (Windows form) or the reason the choice is not a usable path.
using SaveDialog =
    std::function<std::optional<std::expected<std::string, std::string>>(const SaveDialogRequest&)>;

// The `save_share_image` command: the path written, or nothing when the user cancelled.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> save_share_image(
    std::string_view file_name, std::string_view base64_data, const SaveDialog& dialog);

}  // namespace folder_icons
