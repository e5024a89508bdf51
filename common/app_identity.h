#pragma once
// The application identifier: the name of the program's folder under LOCALAPPDATA and APPDATA,
// and of its window class, socket and package.
#include <string_view>

namespace common {

inline constexpr std::string_view kAppIdentifier = "com.brindlecove.app";

}  // namespace common
