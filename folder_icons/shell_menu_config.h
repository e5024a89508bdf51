#pragma once
// shell_menu_config.json: the context-menu configuration that the Explorer plug-in reads.
#include <expected>
#include <string>
#include <string_view>

namespace folder_icons {

// "<LOCALAPPDATA>\com.brindlecove.app", or "." when LOCALAPPDATA is unusable.
std::string shell_menu_config_dir();
// The checks the text passes before it is stored: a JSON object whose icon lists ("free", "vip",
// "custom", each category's "icons") hold at most 15 {name, path}; at most 10 categories; names
// valid UTF-8 of at most 64 characters without control characters; every path an existing .ico
// file in the program's icon stores (icon_cache, applied_icons, uploads). Error "菜单配置无效: ...".
[[nodiscard]] std::expected<void, std::string> check_shell_menu_config(std::string_view config);
// Checks the interface's text, then stores it unchanged (created or truncated in place: the plug-in may hold
// the file open while it reads, which a rename over it would trip on).
// Errors: "创建目录失败: {}", "写入菜单配置失败: {}".
[[nodiscard]] std::expected<void, std::string> write_shell_menu_config(std::string_view config);

}  // namespace folder_icons
