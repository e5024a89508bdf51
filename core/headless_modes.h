#pragma once
// The command-line modes that run without a window, and the icon-cache repair that one of them
// carries out. Each mode returns the process's exit code, which is 0 whatever the outcome.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace core {

// The folder-icon work the modes need; the folder-icon subsystem links above the core, so the
// program fills these before any mode runs. An empty hook is skipped.
struct ModeHooks {
  std::function<void(std::string_view folder)> notify_folder_icon_changed;
  std::function<void()> broadcast_shell_change;
  // Restores one folder's default icon; the value is the outcome's success flag.
  std::function<std::expected<bool, std::string>(const std::string& folder)> restore_folder_icon;
};
ModeHooks& mode_hooks();

// "--notify <folder>": makes Explorer redraw the folder.
[[nodiscard]] int notify_mode(const std::string& folder);
// "--recycle-all": gives every customised folder its default icon back.
[[nodiscard]] int recycle_all_icons();

// "--heal-iconcache": the icon-cache repair, at most once per process.
[[nodiscard]] int heal_icon_cache();

inline constexpr std::string_view kHealRequestStamp = "heal_ovw.stamp";
inline constexpr std::string_view kHealDoneStamp = "heal_healed.stamp";
inline constexpr std::string_view kHealLogName = "heal.log";
inline constexpr int kHealMaxAttempts = 30;

extern std::atomic<bool> HEAL_STARTED;

// LOCALAPPDATA\com.brindlecove.app, else the absolute working folder, else ".". Creates nothing.
std::string resolve_app_data_dir();
// Last-write time in Unix milliseconds (links followed); nothing when unreadable or before 1970.
[[nodiscard]] std::optional<int64_t> file_mtime_millis(const std::string& path);
// A request stamp newer than the last completion stamp.
bool heal_is_due();
// Creates or truncates the stamp with the text "1".
[[nodiscard]] platform::Status write_stamp_file(const std::string& path);
// Appends "[<ms>] <message>" to heal.log in `folder`; errors are dropped.
void heal_log(const std::string& folder, std::string_view message);

// Ends Explorer: the exit code of "taskkill /F /IM explorer.exe", nothing when it could not run.
using KillExplorer = std::function<std::optional<int>()>;
[[nodiscard]] std::optional<int> kill_explorer_with_taskkill();
// The repair itself (without the once-per-process latch); `kill` is replaceable for tests.
void repair_icon_cache(const KillExplorer& kill = kill_explorer_with_taskkill);

// The IPC command force_refresh_iconcache: stamps the request and starts "--heal-iconcache".
void force_refresh_iconcache();

}  // namespace core
