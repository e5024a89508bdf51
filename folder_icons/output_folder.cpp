#include "folder_icons/output_folder.h"

#include <fmt/format.h>

#include "common/text.h"
#include "common/try.h"
#include "icon_images/output_paths.h"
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

std::expected<std::string, std::string> get_output_dir(const std::optional<std::string>& kind) {
  const std::string name = kind.value_or("输出");
  const bool bad = common::trim_white_space(name).empty() ||
                   name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos ||
                   name == "." || name == "..";
  if (bad) return std::unexpected("输出目录名称非法");
  auto profile = user_profile_dir();
  if (!profile) return std::unexpected(fmt::format("取不到用户目录: {}", profile.error()));
  const std::string dir = platform::join(*profile, "Documents", "Brindlecove", name);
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

std::expected<std::string, std::string> copy_file(const std::string& from, const std::string& to) {
  BC_TRY(background_removal::reject_path_traversal(from, "源路径"));
  BC_TRY(background_removal::reject_path_traversal(to, "目标路径"));
  if (!platform::stat_target(from)) return std::unexpected(fmt::format("源文件不存在: {}", from));
  if (!platform::is_absolute(to)) return std::unexpected("目标路径必须是绝对路径");
  const std::string dir = platform::parent(to);
  if (dir.empty()) return std::unexpected("目标路径无效");
  BC_TRY(background_removal::validate_output_dir(dir));
  if (auto made = platform::create_dir_all(dir); !made)
    return std::unexpected(fmt::format("创建目标目录失败: {}", made.error().display()));
  if (auto copied = platform::copy_file(from, to); !copied)
    return std::unexpected(fmt::format("复制失败: {}", copied.error().display()));
  return to;
}

}  // namespace folder_icons
