// Placeholders: the bodies of the window-less modes arrive with the folder-icon refresh and
// restore code. Until then each mode ends at once with its exit code.
#include "core/headless_modes.h"

namespace core {

int notify_mode(const std::string& /*folder*/) {
  return 0;
}

int heal_icon_cache() {
  return 0;
}

int recycle_all_icons() {
  return 0;
}

}  // namespace core
