#pragma once
// Stored uploads back to the page as previews, and share pictures the page rendered saved to a
// file the user picks.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folder_icons {

inline constexpr uint32_t kUploadPreviewBound = 256;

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
