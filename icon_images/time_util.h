#pragma once
// The program's wall-clock time in milliseconds.
#include <cstdint>

namespace folder_icons {

// Milliseconds since 1970-01-01 00:00 UTC from platform::clock(); 0 for any earlier time.
uint64_t now_millis();

}  // namespace folder_icons
