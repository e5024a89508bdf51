/*
 * Keeps fetched pictures as files in one cache folder and returns them as data URLs. Reading,
 * writing and deleting each validate the key first, because it serves as the file name and its
 * extension later decides the MIME type. A missing entry is not an error: a read returns an empty
 * optional and a delete succeeds.
 */
#include "folder_icons/icon_cache.h"

#include <span>
#include <tuple>

#include <fmt/format.h>

#include "common/try.h"
#include "core/app_paths.h"
#include "icon_images/base64_strict.h"
#include "icon_images/uploads.h"
#include "platform/fs.h"
#include "platform/fs_extra.h"
#include "platform/path.h"

namespace folder_icons {

namespace {

// Plain ASCII ranges, so the locale plays no part and bytes of non-ASCII UTF-8 text are refused.
// Slashes, backslashes and colons are refused too, which keeps a key from naming a sub-folder or
// another drive.
bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

}  // namespace

std::string web_icon_cache_dir() {
  return platform::join(core::app_data_dir_or_cwd(), "icon_webcache");
}

std::expected<std::string, std::string> validate_cache_key(std::string_view key) {
  // "a.png" passes, while "png" has no dot and "a..png" has two in a row.
  if (key.empty() || key.size() > 128 || key.find("..") != std::string_view::npos ||
      key.find('.') == std::string_view::npos)
    return std::unexpected("非法缓存键");
  for (char c : key)
    if (!is_key_char(c)) return std::unexpected("非法缓存键");
  return std::string(key);
}

std::string_view mime_for_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // "photo.min.PNG" gives "png". Without a dot the whole name counts as the extension, so "png"
  // alone also gives image/png.
  const std::string ext =
      platform::to_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "bmp") return "image/bmp";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

std::expected<std::optional<std::string>, std::string> icon_cache_read(std::string_view key) {
  auto valid = BC_TRY(validate_cache_key(key));
  auto path = icon_images::contained_store_path(web_icon_cache_dir(), valid);
  if (!path) return std::unexpected("非法缓存路径");
  if (!platform::stat_target(*path)) return std::optional<std::string>{};
  auto content = platform::read_regular_file(*path, icon_images::kMaxWholeReadBytes, true);
  if (!content) {
    const auto& e = content.error();
    return std::unexpected(fmt::format(
        "读取缓存失败: {}", e.kind == platform::ReadRefusal::Os        ? e.os.display()
                            : e.kind == platform::ReadRefusal::NotFile ? std::string("不是文件")
                                                                       : std::string("文件过大")));
  }
  // icon_cache_write refuses empty data, so a file of no bytes is treated as a missing entry
  // rather than returned as an empty picture.
  if (content->empty()) {
    // An empty file that stays is found and skipped again next time.
    std::ignore = platform::remove_file(*path);
    return std::optional<std::string>{};
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(content->data()),
                                       content->size());
  // The type comes from the key, not from the bytes: PNG data stored under "a.jpg" is labelled
  // image/jpeg.
  return std::optional<std::string>(icon_images::data_url(mime_for_extension(valid), bytes));
}

std::expected<void, std::string> icon_cache_write(std::string_view key, std::string_view data) {
  auto valid = BC_TRY(validate_cache_key(key));
  auto bytes = icon_images::decode_data_argument(data);
  if (!bytes) return std::unexpected(fmt::format("Base64解码失败: {}", bytes.error()));
  if (bytes->empty()) return std::unexpected("缓存数据为空");
  // The limit applies to the decoded bytes, not to the longer Base64 text. All checks on the data
  // come before the folder is created, so refused input leaves the disk untouched.
  if (bytes->size() > icon_images::kMaxStoredIconBytes) return std::unexpected("缓存数据过大");
  const std::string dir = web_icon_cache_dir();
  if (auto made = platform::create_dir_all(dir); !made)
    return std::unexpected(fmt::format("创建缓存目录失败: {}", made.error().display()));
  if (auto written =
          platform::write_file(platform::join(dir, valid), std::span<const uint8_t>(*bytes));
      !written)
    return std::unexpected(fmt::format("写入缓存失败: {}", written.error().display()));
  return {};
}

std::expected<void, std::string> icon_cache_delete(std::string_view key) {
  auto valid = BC_TRY(validate_cache_key(key));
  auto path = icon_images::contained_store_path(web_icon_cache_dir(), valid);
  if (!path) return std::unexpected("非法缓存路径");
  // Deleting a key that has no file succeeds, so a caller may repeat the call.
  if (platform::stat_target(*path)) {
    if (auto removed = platform::remove_file(*path); !removed)
      return std::unexpected(fmt::format("删除缓存失败: {}", removed.error().display()));
  }
  return {};
}

}  // namespace folder_icons
