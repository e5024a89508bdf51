#pragma once
// The menu model: the command objects Explorer asks for titles, icons, states and submenus.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "explorer_menu/com_server.h"
#include "explorer_menu/menu_config.h"
#include "platform/com.h"

namespace explorer_menu {

// One entry of a submenu.
struct SubMenuItem {
  enum class Type : uint8_t { Icon, Message, Separator, Restore, MoreIcons };
  Type type = Type::Separator;
  ShellMenuIcon icon;  // Icon
  std::string text;    // Message
  uint8_t index = 0;   // Message: the category's index
  static SubMenuItem of(Type t) {
    SubMenuItem it;
    it.type = t;
    return it;
  }
};

// A new command object of the factory's kind (reference count 1), as its IExplorerCommand.
platform::IExplorerCommand* create_command(CommandKind kind, uint8_t index);
// The items a category's submenu lists.
std::vector<SubMenuItem> category_submenu(CategoryKind kind, uint8_t index);
// A new enumerator over the items (reference count 1, cursor 0).
platform::IEnumExplorerCommand* create_sub_command_enumerator(std::vector<SubMenuItem> items);

// The menu title of an icon name: the copy suffixes that Windows adds to duplicated names,
// taken off repeatedly, then the white space around.
std::string strip_copy_suffixes(std::string_view name);
// The canonical name of an icon item: a hash of the path's UTF-8 bytes.
platform::GUID icon_item_canonical_name(std::string_view path);

}  // namespace explorer_menu
