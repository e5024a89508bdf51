#pragma once
// The menu's icons as the program stores them in "shell_menu_config.json", read with a small
// scanner that cuts out the few keys the menu needs and never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace explorer_menu {

struct ShellMenuIcon {
  std::string name;  // the title before copy suffixes are stripped
  std::string path;  // never empty
  bool operator==(const ShellMenuIcon&) const = default;
};

struct ShellMenuConfig {
  std::vector<ShellMenuIcon> free, vip, custom;
};

struct ShellMenuCategory {
  std::string name;
  std::vector<ShellMenuIcon> icons;
};

enum class CategoryKind : uint8_t { Free = 0, Limited = 1, Custom = 2, User = 3 };

inline constexpr size_t kMaxMenuIcons = 15;
inline constexpr size_t kMenuCategories = 10;

ShellMenuConfig shell_menu_config();
// Exactly ten entries, or none when the file or its "categories" array is missing.
std::vector<ShellMenuCategory> read_menu_categories();
std::vector<ShellMenuIcon> category_icons(CategoryKind kind, uint8_t index);

// The scanner, on the text of the file.
[[nodiscard]] std::optional<std::string> extract_json_array(std::string_view text,
                                                            std::string_view key);
[[nodiscard]] std::optional<std::string> extract_json_string(std::string_view text,
                                                             std::string_view key);
std::vector<ShellMenuIcon> parse_icon_array(std::string_view array_text);

}  // namespace explorer_menu
