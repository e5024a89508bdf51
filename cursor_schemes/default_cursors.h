#pragma once
// Undoing our cursor scheme, the active scheme's status, and the scheme folders left behind by
// earlier renders.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace cursor_schemes {

// Brings back the backed-up cursors (or the system defaults) and clears the backup:
// "已恢复{}" or the rejection text.
[[nodiscard]] std::expected<std::string, std::string> restore_default_cursors();
// {"active": scheme name, "values": {role: path}} for the five roles a scheme sets.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> get_cursor_status();
// The scheme folders under "cursors" in the data folder, newest first.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> recover_cursor_schemes();

}  // namespace cursor_schemes
