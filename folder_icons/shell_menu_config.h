#pragma once
// shell_menu_config.json: the context-menu configuration that the Explorer plug-in reads.
#include <expected>
#include <string>
#include <string_view>

namespace folder_icons {

// "<LOCALAPPDATA>\com.brindlecove.app", or "." when LOCALAPPDATA is unusable.
std::string shell_menu_config_dir();
// Stores the interface's text unchanged (created or truncated in place: the plug-in may hold
// the file open while it reads, which a rename over it would trip on).
// Errors: "创建目录失败: {}", "写入菜单配置失败: {}".
std::expected<void, std::string> write_shell_menu_config(std::string_view config);

}  // namespace folder_icons
