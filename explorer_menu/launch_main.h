#pragma once
// Handing the first selected folder over to the main program.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

namespace explorer_menu {

[[nodiscard]] std::optional<std::string> get_first_folder_path(platform::IShellItemArray* items);
// The Invoke of the more-icons ("MoreIconsSubCommand", "replace") and vault ("VaultCommand",
// "vault-encrypt") commands.
[[nodiscard]] platform::HRESULT launch_for_selection(platform::IShellItemArray* items,
                                                     std::string_view who, std::string_view action);
void launch_main_app(std::string_view folder, std::string_view action);
[[nodiscard]] std::optional<std::string> find_main_exe();
// The folders find_main_exe searches, in order (duplicates kept).
std::vector<std::string> main_exe_candidate_dirs(const std::string& dll_dir);
[[nodiscard]] std::optional<std::string> get_install_dir_from_registry();

}  // namespace explorer_menu
