#pragma once
// Long-path prefixes in the paths desktop.ini files and the Shell hand over.
#include <string>
#include <string_view>

namespace folder_icons {

// "\\?\" removed when the text begins with exactly these four characters; "\\?\UNC\" (any
// letter case) becomes the "\\" of a share path.
std::string strip_long_prefix(std::string_view path);

}  // namespace folder_icons
