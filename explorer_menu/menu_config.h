#pragma once
// The menu's icons as the program stores them in "shell_menu_config.json", read afresh on every
// use with the scanner the program checks the file with (common/shell_menu_reader.h).
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/shell_menu_reader.h"

namespace explorer_menu {

using common::kMaxMenuIcons;
using common::kMenuCategories;
using common::ShellMenuCategory;
using common::ShellMenuConfig;
using common::ShellMenuIcon;

enum class CategoryKind : uint8_t { Free = 0, Limited = 1, Custom = 2, User = 3 };

// A menu file that is not a JSON object gives nothing, and only icons in the program's own icon
// folders are kept (is_program_icon_path): the file lies where other programs could write.
ShellMenuConfig shell_menu_config();
// Exactly ten entries, or none when the file or its "categories" array is missing or the file is
// not a JSON object; icons outside the program's folders are dropped here too.
std::vector<ShellMenuCategory> read_menu_categories();
std::vector<ShellMenuIcon> category_icons(CategoryKind kind, uint8_t index);
// A drive path (plain or "\\?\"), without ".." steps, inside one of the program's icon folders
// of the data folder (common::kMenuIconFolders). Judged on the text alone.
bool is_program_icon_path(std::string_view path);

}  // namespace explorer_menu
