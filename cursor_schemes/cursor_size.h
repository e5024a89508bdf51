#pragma once
// The user's logical cursor size ("CursorBaseSize" in "Control Panel\Cursors"): reading it, and
// setting it with every stored cursor file of ours brought up to date and an optional reload of
// the system cursors 600 ms later.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cursor_schemes/cursor_registry.h"

namespace cursor_schemes {

// The stored size unchanged (32 when missing or not a DWORD); "读取指针大小失败: {}".
[[nodiscard]] std::expected<uint32_t, std::string> get_cursor_size();

// Stores the size clamped to 32..256 and answers it; rebuilds the cursor files under "cursors"
// first; with `reload_system`, rewrites the scheme name and starts the reload thread.
// "打开注册表失败: {}", "写入指针大小失败: {}".
[[nodiscard]] std::expected<uint32_t, std::string> set_cursor_size(uint32_t size,
                                                                   bool reload_system);

// Offers every file under "<data folder>\cursors" (sub-folders included, links not followed) to
// the ".cur" rebuilder with the keep-full flag, then to the ".ani" rebuilder. Nothing is reported.
void rebuild_all_cursor_files();

// The text as REG_SZ (UTF-16LE with one terminating 0 unit).
[[nodiscard]] platform::Status set_reg_string(const RegKey& key, std::string_view name,
                                              std::string_view text);

// Starts a detached thread running delayed_cursor_reload.
void spawn_cursor_reload();
// Sleeps 600 ms, then has the system reload its cursors from the registry.
void delayed_cursor_reload();
// Reload threads started and not yet finished (for diagnostics and tests).
uint32_t cursor_reloads_in_flight();

}  // namespace cursor_schemes
