#pragma once
// Making Explorer redraw folders whose icon changed: per-folder notifications, pretend renames,
// window refreshes, one debounced global broadcast, and the detached worker threads that keep
// the commands from waiting on Explorer.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folder_icons {

inline constexpr std::string_view kPretendRenameSuffix = "__qov_tmp";

// The parent part of a path ("D:\Photos\2024" -> "D:\Photos", "D:\Photos" -> "D:"), or nothing.
[[nodiscard]] std::optional<std::string> parent_path_str(std::string_view path);
// Change notifications for the folder, its desktop.ini, its parent and the image cache.
void notify_folder_icon_changed(std::string_view folder);
// Tells the shell the folder was renamed to "<folder>__qov_tmp" and back; nothing moves on disk.
void nudge_folder_rename(std::string_view folder);
// Refreshes the open Explorer windows.
void refresh_explorer_windows();
// The global association-changed notification and the WM_SETTINGCHANGE broadcast.
void broadcast_shell_change();
// Asks for one broadcast once 400 ms pass without a further request; returns at once.
void request_shell_refresh();

// Worker bodies (each normally runs on a detached thread of its own).
void replace_refresh_worker(std::string folder);
void restore_refresh_worker(std::string folder);
void refresh_folders_worker(std::vector<std::string> paths);
void batch_refresh_worker(std::vector<std::string> folders);

// Start the worker on a new detached thread.
void spawn_replace_refresh(std::string folder);
void spawn_restore_refresh(std::string folder);
// restore_refresh_worker for each folder in order, on one thread (a batch restore).
void spawn_restore_refresh_batch(std::vector<std::string> folders);
void spawn_refresh_folders(std::vector<std::string> paths);
void spawn_batch_refresh(std::vector<std::string> folders);

// Waits (in real time, at most `limit`) until no worker or debounce thread is running; true when
// they all ended. For tests and orderly shutdown.
[[nodiscard]] bool wait_refresh_idle(std::chrono::milliseconds limit = std::chrono::seconds(10));
// How many worker and debounce threads are running now.
int live_refresh_threads();

// Appends "[<unix ms>] <text>" to desktop_ini_diag.log in the data folder; never fails.
void append_desktop_ini_diag(std::string_view text);

}  // namespace folder_icons
