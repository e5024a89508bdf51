#pragma once
// The context-menu keys that older versions registered, removed at every start.
#include <array>
#include <functional>
#include <string_view>

namespace core {

inline constexpr std::array<std::string_view, 4> kOldContextMenuKeys = {
    "HKCU\\Software\\Classes\\Directory\\shell\\Marrowlight",
    "HKCU\\Software\\Classes\\Directory\\Background\\shell\\Marrowlight",
    "HKCU\\Software\\Classes\\Directory\\shell\\MarrowlightRestore",
    "HKCU\\Software\\Classes\\Directory\\Background\\shell\\MarrowlightRestore",
};

// Runs "reg delete <key> /f" for each key in order, waiting for each; when at least one run
// exits with 0, calls `broadcast` once. Skipped when the program's own path cannot be had.
// Gives how many keys were deleted.
int delete_old_context_menu_keys(const std::function<void()>& broadcast);

}  // namespace core
