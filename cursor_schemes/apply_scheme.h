#pragma once
// Making a rendered cursor scheme the user's active cursor scheme: rebuild its files, back up
// the previous scheme once, write the registry and load the cursors into the system table.
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "core/dispatcher.h"
#include "cursor_schemes/cursor_registry.h"

namespace cursor_schemes {

// A scheme as the interface sends it: its name and, per interface role, the cursor file.
struct CursorScheme {
  std::string name;
  std::map<std::string, std::string> paths;
};

// The record reader: an object with "name" and "paths" or an array of those two in order.
[[nodiscard]] core::json_read::Read<CursorScheme> read_cursor_scheme(const nlohmann::json& v);

// LOCALAPPDATA\com.brindlecove.app, or the reason it cannot be named.
[[nodiscard]] std::expected<std::string, std::string> cursor_data_dir();

// The answer text ("{} 个指针已生效" / "没有可写入的指针") or the rejection text.
[[nodiscard]] std::expected<std::string, std::string> apply_cursor_scheme(
    const CursorScheme& scheme);

}  // namespace cursor_schemes
