#pragma once
// Applying an icon to the selected folders from the menu, and taking it away again, inside
// Explorer's process: desktop.ini, attributes, Shell notifications, the refresh notifier.
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

namespace explorer_menu {

// The file-system paths of the selected items, in order; items without one are skipped.
std::vector<std::string> get_folder_paths_from_array(platform::IShellItemArray* items);
// An icon item's Invoke: every folder gets the icon, then the notifier runs for all of them.
[[nodiscard]] platform::HRESULT apply_icon_to_selection(platform::IShellItemArray* items,
                                                        std::string_view icon_path);
void apply_folder_icon(std::string_view folder, std::string_view icon);
void write_desktop_ini(std::string_view folder, std::string_view icon);
// The bytes this extension writes: FF FE, then the two lines in UTF-16LE.
std::string desktop_ini_bytes(std::string_view icon);
void notify_folder(std::string_view folder);
// Starts "qov-notify.exe" beside the extension for the folders, eight per process.
void launch_refresh_process(const std::vector<std::string>& folders);
[[nodiscard]] platform::HRESULT restore_folder_icon_command(platform::IShellItemArray* items,
                                                            platform::IBindCtx* bc);

}  // namespace explorer_menu
