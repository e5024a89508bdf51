#pragma once
// Where the extension lives, the data folder it shares with the program, the texts it hands to
// Explorer, and its debug log.
#include <optional>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace explorer_menu {

// The folder holding the extension's own library file.
[[nodiscard]] std::optional<std::string> get_dll_dir();
// "<LOCALAPPDATA>\com.brindlecove.app"; relative when LOCALAPPDATA is unset or not text.
std::string extension_data_dir();
// "<main program>,0" beside the extension (or above its "resources" folder), else the host
// process's executable; task memory the caller owns, or null.
platform::WCHAR* app_icon_resource();
// A NUL-terminated UTF-16 copy in task memory, or null when the allocation fails.
platform::WCHAR* to_com_string(std::string_view text);
// One line in "dll_debug.log" when ZQ_SHELL_LOG is present; never fails.
void shell_log(std::string_view message);

// The path's last component is exactly "resources".
bool is_resources_folder(std::string_view folder);
// "Exists" for the extension: the metadata of the path can be read, links followed.
bool entry_exists(std::string_view path);

}  // namespace explorer_menu
