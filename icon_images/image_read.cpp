#include "icon_images/image_read.h"

#include <array>
#include <span>

#include <fmt/format.h>

#include "app_shell/picked_paths.h"
#include "common/text.h"
#include "common/try.h"
#include "icon_images/base64_strict.h"
#include "icon_images/image_sniff.h"
#include "icon_images/output_paths.h"
#include "platform/fs.h"
#include "platform/fs_extra.h"
#include "platform/path.h"

namespace icon_images {

namespace {

constexpr std::array<std::string_view, 19> kRefusedExtensions = {
    "env",  "key",  "pem", "db",  "sqlite", "sqlite3", "pfx", "p12",  "json",  "yml",
    "yaml", "toml", "ini", "dat", "crt",    "cer",     "log", "conf", "config"};
constexpr std::array<std::string_view, 5> kRefusedFragments = {"master.key", "id_rsa", "id_ed25519",
                                                               "htpasswd", "netrc"};

std::string_view name_of(std::string_view path) {
  const size_t sep = path.find_last_of("\\/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

}  // namespace

bool has_refused_image_extension(std::string_view path) {
  const std::string_view name = name_of(path);
  const size_t dot = name.rfind('.');
  // ".env" alone has no extension: only a dot after the first character starts one.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = common::ascii_lower(name.substr(dot + 1));
  for (auto refused : kRefusedExtensions)
    if (ext == refused) return true;
  return false;
}

bool has_refused_name_fragment(std::string_view path) {
  const std::string lowered = common::ascii_lower(path);
  for (auto fragment : kRefusedFragments)
    if (lowered.find(fragment) != std::string::npos) return true;
  return false;
}

std::expected<std::string, std::string> read_image_data_url(const std::string& path) {
  BC_TRY(reject_path_traversal(path, "图片路径"));
  if (!platform::is_absolute(path)) return std::unexpected("图片路径必须是绝对路径");
  // A share or a device is refused by its text, before anything connects to it.
  if (!app_shell::PickedPaths::global().form_admitted(path))
    return std::unexpected("图片路径不能是网络路径或设备路径");

  auto entry = platform::stat_entry(path);
  if (!entry) return std::unexpected("图片不存在");
  if ((entry->attributes & platform::kAttrReparsePoint) &&
      (entry->reparse_tag & platform::kReparseTagNameSurrogateBit))
    return std::unexpected("不支持通过符号链接读取图片");
  if (entry->is_dir()) return std::unexpected("图片路径不是文件");
  if (entry->size > kMaxImageReadBytes) return std::unexpected("图片过大（超过 60MB）");
  if (has_refused_image_extension(path) || has_refused_name_fragment(path))
    return std::unexpected("该文件不是可用图片");

  // The checks above hold for the entry as it was; the read repeats them on the open file, so a
  // link or a larger file put in its place meanwhile is refused, not read.
  auto bytes = platform::read_regular_file(path, kMaxImageReadBytes, false);
  if (!bytes) {
    switch (bytes.error().kind) {
      case platform::ReadRefusal::Link:
        return std::unexpected("不支持通过符号链接读取图片");
      case platform::ReadRefusal::NotFile:
        return std::unexpected("图片路径不是文件");
      case platform::ReadRefusal::TooLarge:
        return std::unexpected("图片过大（超过 60MB）");
      case platform::ReadRefusal::Os:
      case platform::ReadRefusal::NotAdmitted:  // not asked for here
        return std::unexpected(fmt::format("读取图片失败: {}", bytes.error().os.display()));
    }
  }
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()),
                                      bytes->size());
  const std::string_view mime = sniff_image_mime(data);
  if (!mime.starts_with("image/") || mime == "image/svg+xml")
    return std::unexpected("该文件不是有效图片，已拒绝读取");
  return data_url(mime, data);
}

}  // namespace icon_images
