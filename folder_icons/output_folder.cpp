#include "folder_icons/output_folder.h"

#include <fmt/format.h>

#include <vector>

#include "common/text.h"
#include "common/try.h"
#include "folder_icons/icon_cache.h"
#include "icon_images/output_paths.h"
#include "icon_images/uploads.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

namespace folder_icons {

std::expected<std::string, std::string> user_profile_dir() {
  auto profile = platform::get_env("USERPROFILE");
  if (!profile) return std::unexpected("environment variable not found");
  if (!common::is_valid_utf8(*profile))
    return std::unexpected("environment variable was not valid unicode");
  return *profile;
}

namespace {

// `canonical` lies inside one of the folders (which need not exist yet).
bool inside_any(std::string_view canonical, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    auto root = platform::canonicalize_for_create(folder);
    if (root && platform::path_starts_with(canonical, *root)) return true;
  }
  return false;
}

// What the program itself made or keeps, which a page may copy out.
std::vector<std::string> own_folders() {
  std::vector<std::string> folders = {icon_images::uploads_dir(), icon_images::temp_icon_dir(),
                                      icon_images::drop_cache_dir(), web_icon_cache_dir()};
  if (auto root = output_root()) folders.push_back(std::move(*root));
  return folders;
}

}  // namespace

bool may_read_source(std::string_view canonical, const app_shell::PickedPaths& picked) {
  return inside_any(canonical, own_folders()) || picked.may_read(canonical);
}

std::expected<std::string, std::string> output_root() {
  auto profile = user_profile_dir();
  if (!profile) return std::unexpected(fmt::format("取不到用户目录: {}", profile.error()));
  return platform::join(*profile, "Documents", "Brindlecove");
}

std::expected<std::string, std::string> get_output_dir(const std::optional<std::string>& kind) {
  const std::string name = kind.value_or("输出");
  const bool bad = common::trim_white_space(name).empty() ||
                   name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos ||
                   name == "." || name == "..";
  if (bad) return std::unexpected("输出目录名称非法");
  const std::string dir = platform::join(BC_TRY(output_root()), name);
  if (auto made = platform::create_dir_all(dir); !made)
    return std::unexpected(fmt::format("创建输出目录失败: {}", made.error().display()));
  return dir;
}

std::expected<void, std::string> reveal_path(std::string_view path) {
  auto info = platform::stat_target(path);
  if (!info) return std::unexpected(fmt::format("路径不存在: {}", path));
  const bool folder = info->is_dir();
  const std::string arg = folder ? std::string(path) : fmt::format("/select,{}", path);
  platform::ProcessOptions options;
  options.no_window = false;  // Explorer starts as the user would start it
  auto started =
      platform::create_process("", platform::join_command_line({"explorer", arg}), options);
  if (!started)
    return std::unexpected(std::string(folder ? "打开文件夹失败: " : "定位文件失败: ") +
                           started.error().display());
  return {};
}

std::expected<std::string, std::string> copy_file(const std::string& from, const std::string& to,
                                                  const app_shell::PickedPaths& picked) {
  BC_TRY(icon_images::reject_path_traversal(from, "源路径"));
  BC_TRY(icon_images::reject_path_traversal(to, "目标路径"));
  if (!platform::stat_target(from)) return std::unexpected(fmt::format("源文件不存在: {}", from));
  // Only what the program made, or what the user handed over, leaves through here: never a key
  // or a lock file named by a page.
  auto source = platform::canonicalize(from);
  if (!source || !may_read_source(*source, picked))
    return std::unexpected(fmt::format("源文件不在允许复制的范围内: {}", from));
  if (!platform::is_absolute(to)) return std::unexpected("目标路径必须是绝对路径");
  const std::string dir = platform::parent(to);
  if (dir.empty()) return std::unexpected("目标路径无效");
  BC_TRY(icon_images::validate_output_dir(dir));
  // Written only where the user chose to save, or among the tools' own results.
  auto target = platform::canonicalize_for_create(to);
  auto root = output_root();
  if (!picked.may_write(to) && !(target && root && inside_any(*target, {*root})))
    return std::unexpected(fmt::format("目标路径不在允许写入的范围内: {}", to));
  if (auto made = platform::create_dir_all(dir); !made)
    return std::unexpected(fmt::format("创建目标目录失败: {}", made.error().display()));
  // Copied from the path that was checked, its links already resolved.
  if (auto copied = platform::copy_file(*source, to); !copied)
    return std::unexpected(fmt::format("复制失败: {}", copied.error().display()));
  return to;
}

}  // namespace folder_icons
