#pragma once
// Program entry pieces that need no GUI: the argument list, the choice of mode, the search for the
// web-view runtime, the set-up step and the context thread. The program's `run` (program/run.cpp)
// puts them together with the shell.
#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/ipc.h"

namespace core {

// Keeps the process's arguments for collect_args (main's argv, each made valid UTF-8).
void set_process_args(int argc, char** argv);
// The process's arguments, program path first, in command-line order.
std::vector<std::string> collect_args();

enum class Mode { Notify, HealIconCache, RecycleAll, Windowed };
struct ModeChoice {
  Mode mode = Mode::Windowed;
  std::optional<std::string> notify_folder;  // Notify: the argument after the first "--notify"
};
// The first switch of "--notify", "--heal-iconcache", "--recycle-all" found anywhere in the list
// (exact, case-sensitive whole arguments; the program path is compared too) wins.
ModeChoice choose_mode(const std::vector<std::string>& args);
// Runs the window-less mode the arguments ask for and returns its exit code; nothing for the
// windowed application.
[[nodiscard]] std::optional<int> run_mode(const std::vector<std::string>& args);

inline constexpr std::string_view kWebView2FolderEnv = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr std::array<std::string_view, 4> kWebView2InstallRoots = {
    "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application",
    "C:\\Program Files\\Microsoft\\EdgeWebView\\Application",
    "C:\\Program Files\\Microsoft\\Edge\\Application",
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application",
};
// Points WEBVIEW2_BROWSER_EXECUTABLE_FOLDER at an installed runtime when it does not already
// name one. Every file-system error is a miss.
void locate_webview2_runtime();

// "qov_setup.log" in the user's temporary folder.
std::string setup_log_path();
// Appends "message\n" to the set-up log; a log that cannot be written is skipped.
void setup_log(std::string_view message);

// The set-up step, run once by the shell on the main thread. `args` is the process's argument
// list (collect_args()).
[[nodiscard]] std::expected<void, std::string> setup(app_shell::AppHandle& app,
                                                     const std::vector<std::string>& args);
// Body of the show-main thread: sleeps 6 s and shows the window (no focus, no un-minimise).
void show_main_later(app_shell::Window& main);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it. True when the body
// ended normally, false when it failed (the failure is already in the crash log); the error is
// the thread that could not be made ("unable to create thread with 8MiB stack").
[[nodiscard]] std::expected<bool, std::string> run_on_thread_with_stack(
    const std::function<void()>& body, size_t stack_bytes);
inline constexpr size_t kContextThreadStack = size_t{8} << 20;

// Starts a detached background thread whose failures go to the crash log; a thread that cannot
// be made is fatal.
void spawn_detached(std::function<void()> body,
                    std::source_location where = std::source_location::current());
// Waits up to `limit` for every thread started by spawn_detached to end; true when none runs.
// A process must not end (and its statics go) under such a thread: tests wait here.
[[nodiscard]] bool wait_detached_threads(std::chrono::milliseconds limit);

// An unrecoverable failure of the main thread during start-up: written to the crash log, then the
// process ends with exit code 101.
[[noreturn]] void fatal(const std::string& text,
                        std::source_location where = std::source_location::current());

}  // namespace core
