#include "folder_icons/share_image.h"

#include <span>

#include <fmt/format.h>

#include "common/try.h"
#include "core/app_paths.h"
#include "icon_images/base64_strict.h"
#include "icon_images/image_codec.h"
#include "icon_images/image_sniff.h"
#include "icon_images/uploads.h"
#include "platform/fs.h"
#include "platform/fs_extra.h"
#include "platform/path.h"

namespace folder_icons {

namespace {

// The preview: decoded by its content, fitted inside 256 x 256, re-encoded in its own format.
[[nodiscard]] std::optional<std::vector<uint8_t>> preview_png(std::span<const uint8_t> bytes) {
  auto format = icon_images::format_from_content(bytes);
  if (!format) return std::nullopt;
  auto pic =
      icon_images::decode_image(bytes, *format, icon_images::DecodeOptions{kUploadPreviewBound});
  if (!pic) return std::nullopt;
  auto png = icon_images::encode_png(*pic);
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace

std::expected<std::string, std::string> read_upload_file(std::string_view key) {
  auto content = BC_TRY(icon_images::read_stored_upload(key));
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(content.data()),
                                       content.size());
  if (auto png = preview_png(bytes)) return icon_images::data_url("image/png", *png);
  return icon_images::data_url(icon_images::sniff_image_mime(bytes), bytes);
}

std::expected<std::optional<std::string>, std::string> save_share_image(
    std::string_view file_name, std::string_view base64_data, const SaveDialog& dialog) {
  const size_t comma = base64_data.rfind(',');
  const std::string_view payload =
      comma == std::string_view::npos ? base64_data : base64_data.substr(comma + 1);
  auto bytes = icon_images::decode_data_argument(payload);
  if (!bytes) return std::unexpected(fmt::format("解码失败: {}", bytes.error()));

  if (!dialog) return std::unexpected("路径无效: 没有可用的保存对话框");
  auto chosen = dialog(SaveDialogRequest{std::string(file_name), "PNG 图片", {"png"}});
  if (!chosen) return std::optional<std::string>{};
  if (!*chosen) return std::unexpected(fmt::format("路径无效: {}", chosen->error()));
  const std::string& path = **chosen;
  if (auto written = platform::write_file(path, std::span<const uint8_t>(*bytes)); !written)
    return std::unexpected(fmt::format("写入失败: {}", written.error().display()));
  return std::optional<std::string>(path);
}

}  // namespace folder_icons
