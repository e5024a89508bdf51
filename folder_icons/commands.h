#pragma once
// The folder-icon IPC commands.
#include "core/dispatcher.h"

namespace folder_icons {

// Binds replace_folder_icon, batch_replace_icons, restore_folder_icon, batch_restore_icons,
// get_folder_info, list_subfolders, list_broken_applied_records, refresh_folder_icons and
// write_shell_menu_config.
void bind_folder_icons_commands(core::CommandTable& table);

}  // namespace folder_icons
