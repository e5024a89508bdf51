#include "explorer_menu/menu_config.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "explorer_menu/extension_paths.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace explorer_menu {

namespace {

std::string config_path() {
  return platform::join(extension_data_dir(), "shell_menu_config.json");
}

platform::Result<std::string> read_config() {
  return platform::read_file(config_path());
}

// The program stores one JSON object; any other text is not its file (a planted picture, say,
// whose bytes happen to hold a quoted "free"), and the menu offers nothing from it. Judged on the
// text as the scanner reads it, invalid UTF-8 replaced.
bool is_json_object(std::string_view bytes) {
  const std::string text = common::utf8_lossy(bytes);
  const size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string::npos && text[first] == '{' && nlohmann::json::accept(text);
}

// Drops the icons outside the program's own folders, saying so in the log.
void keep_program_icons(std::vector<ShellMenuIcon>& icons) {
  std::erase_if(icons, [](const ShellMenuIcon& icon) {
    if (is_program_icon_path(icon.path)) return false;
    shell_log("shell_menu_config: icon outside the program's folders dropped: " + icon.path);
    return true;
  });
}

}  // namespace

bool is_program_icon_path(std::string_view path) {
  // A share, device or relative form is refused on its text: looking it up would reach it.
  if (platform::drive_root(path).empty()) return false;
  const auto parts = platform::parse_path(path).parts;
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return false;
  const std::string data = extension_data_dir();
  return std::any_of(common::kMenuIconFolders.begin(), common::kMenuIconFolders.end(),
                     [&](std::string_view folder) {
                       const std::string store = platform::join(data, folder);
                       return platform::path_starts_with(path, store) &&
                              !platform::path_equals(path, store);
                     });
}

ShellMenuConfig shell_menu_config() {
  auto text = read_config();
  if (!text) {
    shell_log("shell_menu_config: not found: " + config_path());
    return {};
  }
  if (!is_json_object(*text)) {
    shell_log("shell_menu_config: not a JSON object, ignored: " + config_path());
    return {};
  }
  ShellMenuConfig cfg = common::read_menu_lists(*text);
  for (auto* list : {&cfg.free, &cfg.vip, &cfg.custom}) keep_program_icons(*list);
  shell_log("shell_menu_config: free=" + std::to_string(cfg.free.size()) + ", vip=" +
            std::to_string(cfg.vip.size()) + ", custom=" + std::to_string(cfg.custom.size()));
  return cfg;
}

std::vector<ShellMenuCategory> read_menu_categories() {
  auto text = read_config();
  if (!text || !is_json_object(*text)) return {};
  auto categories = common::read_menu_categories(*text);
  for (auto& category : categories) keep_program_icons(category.icons);
  return categories;
}

std::vector<ShellMenuIcon> category_icons(CategoryKind kind, uint8_t index) {
  switch (kind) {
    case CategoryKind::Free:
      return shell_menu_config().free;
    case CategoryKind::Limited:
      return shell_menu_config().vip;
    case CategoryKind::Custom:
      return shell_menu_config().custom;
    case CategoryKind::User: {
      auto cats = read_menu_categories();
      if (index < cats.size()) return cats[index].icons;
      return {};
    }
  }
  return {};
}

}  // namespace explorer_menu
