#pragma once
// Undoing our cursor scheme, the active scheme's status, and the scheme folders left behind by
// earlier renders.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cursor_schemes {

// Brings back the backed-up cursors (or the system defaults) and clears the backup:
// restored_text of the scheme's name, or the rejection text.
[[nodiscard]] std::expected<std::string, std::string> restore_default_cursors();
// "已恢复" and the scheme's name ("已恢复 Windows 默认", "已恢复我的方案").
[[nodiscard]] std::string restored_text(std::string_view scheme_name);
// {"active": scheme name, "values": {role: path}} for the five roles a scheme sets.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> get_cursor_status();
// The scheme folders under "cursors" in the data folder, newest first.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> recover_cursor_schemes();

}  // namespace cursor_schemes
