#include "folder_icons/shell_menu_config.h"

#include <fmt/format.h>

#include "common/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace folder_icons {

std::string shell_menu_config_dir() {
  auto v = platform::get_env("LOCALAPPDATA");
  if (!v || !common::is_valid_utf8(*v)) return ".";
  return platform::join(*v, "com.brindlecove.app");
}

std::expected<void, std::string> write_shell_menu_config(std::string_view config) {
  const std::string dir = shell_menu_config_dir();
  if (auto st = platform::create_dir_all(dir); !st) {
    return std::unexpected(fmt::format("创建目录失败: {}", st.error().display()));
  }
  if (auto st = platform::write_file(platform::join(dir, "shell_menu_config.json"), config); !st) {
    return std::unexpected(fmt::format("写入菜单配置失败: {}", st.error().display()));
  }
  return {};
}

}  // namespace folder_icons
