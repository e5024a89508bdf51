#pragma once
// Shell items for what Explorer hands to a menu command: an IShellItemArray over paths.
#include <optional>
#include <string>
#include <vector>

#include "platform/com.h"

namespace platform {

// One selected item: its file-system path as UTF-16 (so that a test can hand over an unpaired
// surrogate), or nothing for an item without one (GetDisplayName fails, as for a virtual item).
struct ShellItemSpec {
  std::optional<std::u16string> path;
  static ShellItemSpec from_path(std::string_view utf8_path);
  static ShellItemSpec without_path() { return {}; }
};

// A new array (reference count 1) over the items, in order. Every GetItemAt makes a fresh item
// the caller releases.
IShellItemArray* create_shell_item_array(std::vector<ShellItemSpec> items);
IShellItemArray* create_shell_item_array_from_paths(const std::vector<std::string>& paths);

// Shell items and arrays of this module still alive (for leak checks).
long live_shell_items();

}  // namespace platform
