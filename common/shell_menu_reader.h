#pragma once
// How the Explorer menu reads "shell_menu_config.json": a small scanner that cuts out the few keys
// the menu needs and never fails. The plug-in reads the file with it, and the program checks a
// text with the same code before storing it, so that what is checked is what the menu loads.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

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

inline constexpr size_t kMaxMenuIcons = 15;
inline constexpr size_t kMenuCategories = 10;
// The folders of the per-user data folder whose icons the menu may name: icons the program itself
// stored. The menu loads every one of them on each right-click and writes it into desktop.ini.
inline constexpr std::array<std::string_view, 3> kMenuIconFolders = {"icon_cache", "applied_icons",
                                                                     "uploads"};

// The scanner, on the file's text (invalid UTF-8 reads as U+FFFD).
[[nodiscard]] std::optional<std::string> extract_json_array(std::string_view text,
                                                            std::string_view key);
[[nodiscard]] std::optional<std::string> extract_json_string(std::string_view text,
                                                             std::string_view key);
std::vector<ShellMenuIcon> parse_icon_array(std::string_view array_text);

// The three fixed lists the file's text yields; missing pieces give empty lists.
ShellMenuConfig read_menu_lists(std::string_view text);
// Exactly ten entries, or none when the text has no "categories" array.
std::vector<ShellMenuCategory> read_menu_categories(std::string_view text);

}  // namespace common
