#include "folder_icons/folder_paths.h"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "folder_icons/output_folder.h"
#include "folder_icons/utf16_text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace folder_icons {

bool is_protected_system_path(std::string_view path) {
  std::string text = platform::to_lower(path);
  std::string_view rest = text;
  if (rest.size() >= 4 && (rest.starts_with("\\\\?\\") || rest.starts_with("\\\\.\\"))) {
    rest.remove_prefix(4);
  }
  // Taken afresh on every call so that a changed environment counts at once.
  std::vector<std::string> prefixes;
  for (std::string_view var : {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramData"}) {
    if (auto v = platform::get_env_text(var)) prefixes.push_back(platform::to_lower(*v));
  }
  if (prefixes.empty()) {
    prefixes = {"c:\\windows", "c:\\program files", "c:\\program files (x86)", "c:\\programdata"};
  }
  for (const auto& p : prefixes) {
    if (rest.starts_with(p)) return true;
  }
  // A share: "\\srv\s" as written, "\\?\UNC\srv\s" as canonicalisation gives it.
  if (text.starts_with("\\\\?\\unc\\")) return true;
  return rest.size() >= 2 && rest.starts_with("\\\\") && !rest.starts_with("\\\\?\\");
}

namespace {
// A folder on a share or behind a device form is refused by its text before anything opens it:
// canonicalising it would connect to the share, and only then could its canonical form be
// judged. A drive's own device spelling ("\\.\D:\a") reaches nothing but the drive.
bool share_or_device(std::string_view folder) {
  switch (platform::path_form(folder)) {
    case platform::PathForm::Network:
      return true;
    case platform::PathForm::Device:
      return !platform::is_drive_device_path(folder);
    default:
      return false;
  }
}
}  // namespace

std::expected<std::string, std::string> validate_folder_path(std::string_view folder) {
  if (share_or_device(folder)) return std::unexpected("不允许操作系统目录");
  auto canon = platform::canonicalize(folder);
  if (!canon || folder.empty()) return std::unexpected("路径解析失败");
  if (is_protected_system_path(*canon)) return std::unexpected("不允许操作系统目录");
  if (!platform::is_directory(*canon)) return std::unexpected("指定的路径不是文件夹");
  return std::move(*canon);
}

std::expected<std::string, std::string> validate_folder_path(std::string_view folder,
                                                             platform::Folder& opened) {
  opened.close();
  if (share_or_device(folder)) return std::unexpected("不允许操作系统目录");
  if (auto f = platform::Folder::open(folder); f && !folder.empty()) {
    if (is_protected_system_path(f->canonical())) return std::unexpected("不允许操作系统目录");
    opened = std::move(*f);
    return opened.canonical();
  }
  return validate_folder_path(folder);
}

std::expected<std::string, std::string> validate_icon_path(std::string_view icon) {
  if (icon.empty()) return std::unexpected("图标路径为空");
  if (icon.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    return std::unexpected("图标路径包含非法字符");
  }
  // Judged on the text before anything opens it: looking up a share or a device reaches it (on
  // Windows with the user's credentials).
  if (platform::drive_root(icon).empty())
    return std::unexpected("图标路径必须是本机磁盘上的完整路径");
  auto canon = platform::canonicalize(icon);
  if (!canon) {
    return std::unexpected(
        fmt::format("图标路径解析失败: {}（文件可能已被系统清理，请重新选择图标后重试）", icon));
  }
  if (!platform::stat_target(*canon)) {
    return std::unexpected(fmt::format("图标文件不存在: {}", icon));
  }
  if (is_protected_system_path(*canon)) return std::unexpected("不允许使用系统目录中的图标");
  // The stored copy is one the page may read back: only what copy_file would hand out.
  if (!copyable_source(*canon))
    return std::unexpected(fmt::format("图标文件不在允许使用的范围内: {}", icon));
  return std::string(strip_long_prefix(*canon));
}

std::expected<uint32_t, std::string> get_file_attributes(std::string_view path) {
  auto a = platform::get_attributes(path);
  if (!a || *a == platform::kInvalidFileAttributes) return std::unexpected("获取文件属性失败");
  return *a;
}

}  // namespace folder_icons
