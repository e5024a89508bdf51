#include "explorer_menu/menu_config.h"

#include <string>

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

}  // namespace

ShellMenuConfig shell_menu_config() {
  auto text = read_config();
  if (!text) {
    shell_log("shell_menu_config: not found: " + config_path());
    return {};
  }
  ShellMenuConfig cfg = common::read_menu_lists(*text);
  shell_log("shell_menu_config: free=" + std::to_string(cfg.free.size()) + ", vip=" +
            std::to_string(cfg.vip.size()) + ", custom=" + std::to_string(cfg.custom.size()));
  return cfg;
}

std::vector<ShellMenuCategory> read_menu_categories() {
  auto text = read_config();
  if (!text) return {};
  return common::read_menu_categories(*text);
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
