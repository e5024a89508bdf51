#pragma once
// The menu's icons as the program stores them in "shell_menu_config.json", read afresh on every
// use with the scanner the program checks the file with (common/shell_menu_reader.h).
#include <cstdint>
#include <vector>

#include "common/shell_menu_reader.h"

namespace explorer_menu {

using common::kMaxMenuIcons;
using common::kMenuCategories;
using common::ShellMenuCategory;
using common::ShellMenuConfig;
using common::ShellMenuIcon;

enum class CategoryKind : uint8_t { Free = 0, Limited = 1, Custom = 2, User = 3 };

ShellMenuConfig shell_menu_config();
// Exactly ten entries, or none when the file or its "categories" array is missing.
std::vector<ShellMenuCategory> read_menu_categories();
std::vector<ShellMenuIcon> category_icons(CategoryKind kind, uint8_t index);

}  // namespace explorer_menu
