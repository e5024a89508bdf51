/*
 * Turns picture bytes into small PNG data URLs for the page, and writes a picture the page
 * rendered to a file the user picks. Picked files and stored uploads reach preview_png by separate
 * routes: a file must first be admitted by path, an upload is fetched by its key. They also differ
 * on failure, since a file that cannot be previewed is an error while an upload is sent back raw.
 */
#include "folder_icons/share_image.h"

#include <span>

#include <fmt/format.h>

#include "common/try.h"
#include "core/app_paths.h"
#include "folder_icons/output_folder.h"
#include "icon_images/base64_strict.h"
#include "icon_images/image_codec.h"
#include "icon_images/image_sniff.h"
#include "icon_images/output_paths.h"
#include "icon_images/uploads.h"
#include "platform/fs.h"
#include "platform/fs_extra.h"
#include "platform/path.h"

namespace folder_icons {

std::expected<std::vector<uint8_t>, std::string> preview_png(
    std::span<const uint8_t> bytes, uint32_t bound,
    std::optional<icon_images::ImageFormat> fallback) {
  // The content decides before the hint does: PNG bytes in a file named a.jpg are decoded as PNG,
  // and the fallback counts only when the bytes are not recognised.
  auto format = icon_images::format_from_content(bytes);
  if (!format) format = fallback;
  if (!format) return std::unexpected("图片加载失败: 无法识别图片格式");
  auto pic = icon_images::decode_image(bytes, *format, icon_images::DecodeOptions{bound});
  if (!pic) return std::unexpected(fmt::format("图片加载失败: {}", pic.error()));
  // In its own format where PNG holds it; floating-point pictures as 8-bit RGBA.
  if (auto png = icon_images::encode_png(*pic)) return std::move(*png);
  // Reached only when encode_png could not take the picture's own pixel format.
  auto rgba = icon_images::to_rgba8(*pic);
  if (!rgba) return std::unexpected(fmt::format("图片加载失败: {}", rgba.error()));
  auto png = icon_images::encode_png_rgba8(*rgba, pic->width(), pic->height());
  if (!png) return std::unexpected(fmt::format("图片加载失败: {}", png.error()));
  return std::move(*png);
}

std::expected<std::string, std::string> read_picture_preview(const std::string& path,
                                                             const app_shell::PickedPaths& picked) {
  BC_TRY(icon_images::reject_path_traversal(path, "图片路径"));
  if (!platform::is_absolute(path)) return std::unexpected("图片路径必须是绝对路径");
  // A share or a device is refused by its text, before anything connects to it.
  const bool network = platform::path_form(path) == platform::PathForm::Network;
  // A path written in network form goes on only if this check admits it, and only then is the open
  // below told to accept network paths.
  if (!picked.form_admitted(path)) return std::unexpected("图片路径不能是网络路径或设备路径");
  if (!platform::stat_target(path)) return std::unexpected(fmt::format("源文件不存在: {}", path));
  // Read as the page's own file reads are: the file opened is judged, once. A file larger than
  // the whole picture budget cannot be decoded within it.
  auto bytes = platform::read_admitted_file(
      path, icon_images::kPictureBudget,
      [&](std::string_view canonical) { return copyable_source(canonical, picked); },
      network ? platform::NetworkPaths::Admitted : platform::NetworkPaths::Refused);
  if (!bytes) {
    // Each kind returns, because the code below reads the value of bytes. A kind added to
    // ReadRefusal needs its own case here.
    switch (bytes.error().kind) {
      case platform::ReadRefusal::NotAdmitted:
      case platform::ReadRefusal::Link:
        return std::unexpected(fmt::format("需在本次运行中重新选择这张图片: {}", path));
      case platform::ReadRefusal::NotFile:
        return std::unexpected("图片加载失败: 不是文件");
      case platform::ReadRefusal::TooLarge:
        return std::unexpected("图片加载失败: 文件过大");
      case platform::ReadRefusal::Os:
        return std::unexpected(fmt::format("图片加载失败: {}", bytes.error().os.display()));
    }
  }
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()),
                                      bytes->size());
  auto png =
      BC_TRY(preview_png(data, kPicturePreviewBound, icon_images::format_from_extension(path)));
  return icon_images::data_url("image/png", png);
}

// Any preview failure, including a picture over the decoding limits, falls through to the raw
// bytes, so the only error comes from fetching the upload.
std::expected<std::string, std::string> read_upload_file(std::string_view key) {
  auto content = BC_TRY(icon_images::read_stored_upload(key));
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(content.data()),
                                       content.size());
  if (auto png = preview_png(bytes, kUploadPreviewBound))
    return icon_images::data_url("image/png", *png);
  return icon_images::data_url(icon_images::sniff_image_mime(bytes), bytes);
}

std::expected<std::optional<std::string>, std::string> save_share_image(
    std::string_view file_name, std::string_view base64_data, const SaveDialog& dialog) {
  // Accepts a data URL or bare base64: in "data:image/png;base64,iVBO" the comma is at 21, so the
  // payload starts at 22. Base64 itself has no comma.
  const size_t comma = base64_data.rfind(',');
  const std::string_view payload =
      comma == std::string_view::npos ? base64_data : base64_data.substr(comma + 1);
  // Decoding comes before the dialog, so that bad data fails without asking the user for a file
  // name.
  auto bytes = icon_images::decode_data_argument(payload);
  if (!bytes) return std::unexpected(fmt::format("解码失败: {}", bytes.error()));

  if (!dialog) return std::unexpected("路径无效: 没有可用的保存对话框");
  auto chosen = dialog(SaveDialogRequest{std::string(file_name), "PNG 图片", {"png"}});
  // The outer optional is empty on cancel, which is a success with no path; the inner expected
  // holds the path or the reason it is unusable.
  if (!chosen) return std::optional<std::string>{};
  if (!*chosen) return std::unexpected(fmt::format("路径无效: {}", chosen->error()));
  const std::string& path = **chosen;
  if (auto written = platform::write_file(path, std::span<const uint8_t>(*bytes)); !written)
    return std::unexpected(fmt::format("写入失败: {}", written.error().display()));
  return std::optional<std::string>(path);
}

}  // namespace folder_icons
