/*
 * Makes Explorer notice changed icons through shell notifications, without touching the folders
 * themselves. The spawn functions move their input into a detached thread, where a worker mixes
 * pretend renames, item and parent updates, and window refreshes with short pauses. The costly
 * global broadcast can be requested through a debounce loop, which two atomics share with its
 * callers: the time of the latest request and a flag that a loop is running. At most one such loop
 * is meant to run, and requests made meanwhile only move the time forward.
 */
#include "folder_icons/explorer_refresh.h"

#include <atomic>
#include <tuple>

#include <fmt/format.h>

#include "common/text.h"
#include "core/logs.h"
#include "folder_icons/utf16_text.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "common/app_identity.h"

namespace folder_icons {
namespace {

using namespace std::chrono_literals;
using platform::kShcnfDword;
using platform::kShcnfFlush;
using platform::kShcnfPathW;
// The items are paths, and the flush flag makes the call wait until the notification is delivered.
// That wait is why these calls belong on worker threads.
constexpr uint32_t kPathFlush = kShcnfPathW | kShcnfFlush;
constexpr uint64_t kDebounceMs = 400;

std::atomic<uint64_t> g_last_request_ms{0};
std::atomic<bool> g_loop_running{false};

// Live refresh threads, so tests and shutdown can wait for them. Never destroyed: a detached
// thread may still touch it while the process ends.
platform::ThreadGroup& refresh_threads() {
  static auto* group = new platform::ThreadGroup;
  return *group;
}

// False when no thread could be started, which is already reported to the crash log.
template <class F>
bool spawn_detached(F&& body) {
  auto started =
      refresh_threads().start([body = std::forward<F>(body)]() mutable { core::guarded(body); });
  if (started) return true;
  // No thread to be had: an internal failure for the crash log, not the command's.
  core::panic_hook("unable to create thread: " + started.error().display(),
                   std::source_location::current());
  return false;
}

void sleep_ms(std::chrono::milliseconds d) {
  platform::clock().sleep_for(d);
}

std::string trim_trailing_separators(std::string_view p) {
  while (!p.empty() && p.back() == '\\') p.remove_suffix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  // The result can be empty, for example for a lone backslash, so callers that build on it have to
  // check.
  return std::string(p);
}

void notify_image_cache(uint32_t flags) {
  // SHCNE_UPDATEIMAGE with the image index -1 as second item.
  platform::sh_change_notify(platform::kShcneUpdateImage, flags, {}, "-1");
}

void shell_refresh_loop() {
  for (;;) {
    sleep_ms(std::chrono::milliseconds(kDebounceMs));
    const uint64_t now = platform::unix_now_ms();
    const uint64_t last = g_last_request_ms.load();
    // Example: with requests at 1000 and 1300, the loop wakes at 1400, sees a gap of 100 and
    // sleeps again; at 1800 the gap is 500 and one broadcast serves both. A clock set back counts
    // as a gap of 0 and means another round.
    if ((now > last ? now - last : 0) < kDebounceMs) continue;
    // Taken before the broadcast, so that a request arriving while it runs counts as newer and
    // gets a round of its own.
    const uint64_t t = platform::unix_now_ms();
    broadcast_shell_change();
    if (g_last_request_ms.load() > t) continue;
    g_loop_running.store(false);
    // A request between the check above and the reset started no loop of its own.
    if (g_last_request_ms.load() > t) request_shell_refresh();
    return;
  }
}

}  // namespace

std::optional<std::string> parent_path_str(std::string_view path) {
  const std::string trimmed = trim_trailing_separators(path);
  const size_t sep = trimmed.find_last_of("\\/");
  // Trailing separators are gone by now, so "D:\" is searched as "D:" and has no parent.
  if (sep == std::string::npos) return std::nullopt;
  return trimmed.substr(0, sep);
}

void notify_folder_icon_changed(std::string_view folder) {
  const auto path = strip_long_prefix(folder);
  if (path.empty()) return;
  platform::sh_change_notify(platform::kShcneUpdateItem, kPathFlush, path);
  const std::string ini = fmt::format("{}\\desktop.ini", path);
  if (platform::exists(ini))
    platform::sh_change_notify(platform::kShcneUpdateItem, kPathFlush, ini);
  // A drive root has no parent to update, but its own item and the image cache are still notified.
  if (auto parent = parent_path_str(path)) {
    platform::sh_change_notify(platform::kShcneUpdateDir, kPathFlush, *parent);
  }
  notify_image_cache(kShcnfDword);
}

void nudge_folder_rename(std::string_view folder) {
  const auto path = strip_long_prefix(folder);
  if (path.empty()) return;
  // Without the trimming, "D:\Photos\" would give "D:\Photos\__qov_tmp", a child of the folder,
  // instead of the sibling name "D:\Photos__qov_tmp".
  const std::string pretend = trim_trailing_separators(path) + std::string(kPretendRenameSuffix);
  platform::sh_change_notify(platform::kShcneRenameFolder, kPathFlush, path, pretend);
  // Gives Explorer a moment to act on the first rename before the second one takes it back.
  sleep_ms(50ms);
  platform::sh_change_notify(platform::kShcneRenameFolder, kPathFlush, pretend, path);
}

void refresh_explorer_windows() {
  platform::refresh_explorer_windows();
}

void broadcast_shell_change() {
  // This concerns file associations as a whole and names no item, so Explorer may reload icons
  // everywhere. That cost is the reason to bundle requests.
  platform::sh_change_notify(platform::kShcneAssocChanged, platform::kShcnfIdList | kShcnfFlush);
  // A window that does not answer in time is skipped, as on Windows: nothing to undo.
  std::ignore = platform::broadcast_message(platform::kWmSettingChange, 0, "Environment",
                                            platform::kSmtoAbortIfHung, 2000);
}

void request_shell_refresh() {
  // The time must be stored before the flag is tested. The other way round, a loop could clear the
  // flag and do its last check in between, and this request would be lost.
  g_last_request_ms.exchange(platform::unix_now_ms());
  if (g_loop_running.exchange(true)) return;
  // A loop that fails or never starts must not keep later requests from starting one.
  const bool started = spawn_detached([] {
    try {
      shell_refresh_loop();
    } catch (...) {
      // Clears the flag before passing the exception on to the guard around the thread body;
      // otherwise each later request would take the dead loop for a running one.
      g_loop_running.store(false);
      throw;
    }
  });
  if (!started) g_loop_running.store(false);
}

void replace_refresh_worker(std::string folder) {
  nudge_folder_rename(folder);
  // Lets the pretend rename settle before the update notices for the real path go out.
  sleep_ms(50ms);
  notify_folder_icon_changed(folder);
  refresh_explorer_windows();
}

void restore_refresh_worker(std::string folder) {
  notify_folder_icon_changed(folder);
  refresh_explorer_windows();
}

void refresh_folders_worker(std::vector<std::string> paths) {
  for (const auto& p : paths) {
    nudge_folder_rename(p);
    sleep_ms(30ms);
  }
  // Each non-empty path costs 50 ms inside the nudge and 30 ms here, so ten folders take at least
  // 920 ms before the broadcast, which is sent directly and not debounced.
  sleep_ms(120ms);
  broadcast_shell_change();
}

void batch_refresh_worker(std::vector<std::string> folders) {
  const auto start = platform::clock().monotonic();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& f : folders) {
    std::string trimmed = trim_trailing_separators(strip_long_prefix(f));
    if (trimmed.empty()) continue;
    std::string pretend = trimmed + std::string(kPretendRenameSuffix);
    pairs.emplace_back(std::move(trimmed), std::move(pretend));
  }
  if (!pairs.empty()) {
    // All folders are renamed away first and then all back, so the whole batch shares one 50 ms
    // pause; nudging 100 folders one by one would spend 5 seconds on pauses.
    for (const auto& [real, pretend] : pairs) {
      platform::sh_change_notify(platform::kShcneRenameFolder, kPathFlush, real, pretend);
    }
    sleep_ms(50ms);
    for (const auto& [real, pretend] : pairs) {
      platform::sh_change_notify(platform::kShcneRenameFolder, kPathFlush, pretend, real);
    }
  }
  for (const auto& f : folders) {
    const auto path = strip_long_prefix(f);
    if (path.empty()) continue;
    platform::sh_change_notify(platform::kShcneUpdateItem, kPathFlush, path);
    const std::string ini = fmt::format("{}\\desktop.ini", path);
    if (platform::exists(ini)) {
      platform::sh_change_notify(platform::kShcneUpdateItem, kPathFlush, ini);
    }
  }
  std::vector<std::string> parents;
  for (const auto& f : folders) {
    auto parent = parent_path_str(strip_long_prefix(f));
    if (!parent) continue;
    bool seen = false;
    // Folders of one batch often share a parent, and one update per parent is enough. ASCII case
    // is ignored because Windows paths normally are case-insensitive: D:\Pics and d:\pics count
    // once.
    for (const auto& p : parents) seen = seen || common::ascii_iequals(p, *parent);
    if (!seen) parents.push_back(std::move(*parent));
  }
  for (const auto& p : parents) {
    platform::sh_change_notify(platform::kShcneUpdateDir, kPathFlush, p);
  }
  notify_image_cache(kShcnfDword | kShcnfFlush);
  refresh_explorer_windows();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock().monotonic() - start);
  append_desktop_ini_diag(
      fmt::format("batch notify done n={} refresh_ms={}", folders.size(), ms.count()));
  // Debounced, so batches that finish shortly after one another can share a single broadcast.
  request_shell_refresh();
}

void spawn_replace_refresh(std::string folder) {
  spawn_detached([f = std::move(folder)]() mutable { replace_refresh_worker(std::move(f)); });
}
void spawn_restore_refresh(std::string folder) {
  spawn_detached([f = std::move(folder)]() mutable { restore_refresh_worker(std::move(f)); });
}
void spawn_restore_refresh_batch(std::vector<std::string> folders) {
  spawn_detached([f = std::move(folders)]() mutable {
    // Runs the folders one after another, so a large batch does not start a thread per folder.
    for (auto& folder : f) restore_refresh_worker(std::move(folder));
  });
}
void spawn_refresh_folders(std::vector<std::string> paths) {
  spawn_detached([p = std::move(paths)]() mutable { refresh_folders_worker(std::move(p)); });
}
void spawn_batch_refresh(std::vector<std::string> folders) {
  spawn_detached([f = std::move(folders)]() mutable { batch_refresh_worker(std::move(f)); });
}

bool wait_refresh_idle(std::chrono::milliseconds limit) {
  return refresh_threads().wait_idle(limit);
}

int live_refresh_threads() {
  return refresh_threads().running();
}

void append_desktop_ini_diag(std::string_view text) {
  std::string dir;
  if (auto v = platform::get_env_text("LOCALAPPDATA")) {
    dir = platform::join(*v, common::kAppIdentifier);
  }
  // Without LOCALAPPDATA the log goes to the current directory under the same name.
  const std::string file = dir.empty() ? std::string("desktop_ini_diag.log")
                                       : platform::join(dir, "desktop_ini_diag.log");
  auto f = platform::File::open(file, platform::OpenMode::Append);
  if (!f) return;
  // A diagnostics line that cannot be written is simply missing.
  std::ignore = f->write_all(fmt::format("[{}] {}\n", platform::unix_now_ms(), text));
}

}  // namespace folder_icons
