// Start with Windows through the current user's Run key.
#include "cursor_schemes/autostart.h"

#include <fmt/format.h>
#include <algorithm>
#include <tuple>

#include "cursor_schemes/cursor_registry.h"
#include "cursor_schemes/cursor_size.h"
#include "platform/env.h"

namespace cursor_schemes {

std::expected<bool, std::string> get_cursor_autostart() {
  auto key = open_reg_key(platform::Hive::CurrentUser, kRunKey, KEY_READ);
  if (!key) return std::unexpected(fmt::format("读取开机自启失败: {}", key.error().display()));
  auto raw = read_reg_raw(*key, kAutostartValue);
  // A value that cannot be read answers false, like an absent one; only a key that does not open
  // is an error.
  if (!raw) return false;
  return raw->type == REG_SZ || raw->type == REG_EXPAND_SZ || raw->type == REG_MULTI_SZ;
}

std::string autostart_command_line(std::string_view program_path) {
  // The quotes keep a path with spaces in one piece. The switch stays outside them, so that
  // is_autostart_launch finds it as an argument of its own.
  return fmt::format("\"{}\" {}", program_path, kAutostartSwitch);
}

std::expected<bool, std::string> set_cursor_autostart(bool enabled) {
  auto key = open_reg_key(platform::Hive::CurrentUser, kRunKey, KEY_SET_VALUE);
  if (!key) return std::unexpected(fmt::format("打开开机自启项失败: {}", key.error().display()));
  if (enabled) {
    const std::string exe = platform::current_exe();
    // An empty path is the sign of failure and carries no error code, so a fixed "file not found"
    // fills the message. Going on would register a command line without a program.
    if (exe.empty())
      return std::unexpected(fmt::format(
          "获取程序路径失败: {}", platform::OsError{platform::kErrorFileNotFound}.display()));
    if (auto st = set_reg_string(*key, kAutostartValue, autostart_command_line(exe)); !st)
      return std::unexpected(fmt::format("写入开机自启失败: {}", st.error().display()));
  } else {
    // RegDeleteValueW; a value that is not there is not an error for the user.
    std::ignore = platform::reg_delete_value(key->root, key->path, kAutostartValue);
  }
  return enabled;
}

bool is_autostart_launch(const std::vector<std::string>& args) {
  // A longer argument that merely begins with the switch does not count.
  return std::ranges::find(args, kAutostartSwitch) != args.end();
}

}  // namespace cursor_schemes
