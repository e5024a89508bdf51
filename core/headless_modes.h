#pragma once
// The command-line modes that run without a window. Each returns the process's exit code, which
// is 0 whatever the outcome.
#include <string>

namespace core {

// "--notify <folder>": makes Explorer redraw the folder.
int notify_mode(const std::string& folder);
// "--heal-iconcache": the icon-cache repair.
int heal_icon_cache();
// "--recycle-all": gives every customised folder its default icon back.
int recycle_all_icons();

}  // namespace core
