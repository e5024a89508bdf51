#pragma once
// Start with Windows: a value in the current user's Run key that starts this program with
// "--autostart" at sign-in, and the check whether the running process was started that way.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace cursor_schemes {

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kAutostartValue = "BrindlecoveCursor";
inline constexpr std::string_view kAutostartSwitch = "--autostart";

// True when the Run value exists as a text value (its text is not compared); "读取开机自启失败:
// {}".
[[nodiscard]] std::expected<bool, std::string> get_cursor_autostart();
// Writes "\"<program path>\" --autostart" (enabled) or deletes the value (its absence is fine);
// answers `enabled`. "打开开机自启项失败: {}", "获取程序路径失败: {}", "写入开机自启失败: {}".
[[nodiscard]] std::expected<bool, std::string> set_cursor_autostart(bool enabled);
// The Run value's command line for a program path.
std::string autostart_command_line(std::string_view program_path);
// True when one argument, the program name included, is exactly "--autostart".
bool is_autostart_launch(const std::vector<std::string>& args);

}  // namespace cursor_schemes
