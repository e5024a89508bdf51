#include "core/headless_modes.h"

#include <cstdio>
#include <tuple>
#include <vector>

#include <fmt/core.h>

#include "common/text.h"
#include "common/try.h"
#include "core/app_paths.h"
#include "core/database.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

#include <sqlite3.h>

namespace core {

std::atomic<bool> HEAL_STARTED{false};

ModeHooks& mode_hooks() {
  static ModeHooks hooks;
  return hooks;
}

int notify_mode(const std::string& folder) {
  auto& hooks = mode_hooks();
  if (hooks.notify_folder_icon_changed) hooks.notify_folder_icon_changed(folder);
  if (hooks.broadcast_shell_change) hooks.broadcast_shell_change();
  return 0;
}

namespace {

// Every folder_path of applied_records that reads as text; a stepping error keeps what was read.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> recorded_folders(
    SqlConnection& conn) {
  auto st = BC_TRY(conn.prepare("SELECT folder_path FROM applied_records"));
  std::vector<std::string> folders;
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;
    if (sqlite3_column_type(st.handle(), 0) != SQLITE_TEXT) continue;
    folders.push_back(st.column_text(0));
  }
  return folders;
}

}  // namespace

int recycle_all_icons() {
  std::string folder = ".";
  if (auto base = local_app_data_env()) folder = platform::join(*base, kAppIdentifier);
  // A folder that cannot be made leaves the log unwritten; the mode runs on.
  std::ignore = platform::create_dir_all(folder);
  std::string path = platform::join(folder, kDatabaseFileName);
  if (!common::is_valid_utf8(path)) path = std::string(kDatabaseFileName);

  auto conn = open_database(path);
  if (!conn) return 0;
  DbMutex db(std::move(*conn));
  auto guard = lock_db(db);
  auto folders = recorded_folders(*guard);
  if (!folders) {
    std::fputs(fmt::format("图标回收失败: {}\n", folders.error()).c_str(), stderr);
    std::fflush(stderr);
    return 0;
  }

  const auto& restore = mode_hooks().restore_folder_icon;
  int restored = 0, failed = 0;
  for (const auto& f : *folders) {
    auto r = restore ? restore(f) : std::expected<bool, std::string>(std::unexpected(""));
    if (r && *r)
      ++restored;
    else
      ++failed;
  }
  std::fputs(fmt::format("图标回收完成: 恢复 {} 个文件夹, 失败 {}\n", restored, failed).c_str(),
             stdout);
  std::fflush(stdout);
  return 0;
}

// ---- icon-cache repair ----

std::string resolve_app_data_dir() {
  if (auto base = local_app_data_env()) return platform::join(*base, kAppIdentifier);
  std::string cwd = platform::current_dir();
  return cwd.empty() ? std::string(".") : cwd;
}

std::optional<int64_t> file_mtime_millis(const std::string& path) {
  auto info = platform::stat_target(path);
  if (!info || info->modified_unix_ms < 0) return std::nullopt;
  return info->modified_unix_ms;
}

bool heal_is_due() {
  std::string dir = resolve_app_data_dir();
  auto asked = file_mtime_millis(platform::join(dir, kHealRequestStamp));
  if (!asked) return false;
  auto healed = file_mtime_millis(platform::join(dir, kHealDoneStamp));
  return !healed || *healed < *asked;
}

platform::Status write_stamp_file(const std::string& path) {
  return platform::write_file(path, std::string_view("1"));
}

void heal_log(const std::string& folder, std::string_view message) {
  auto file =
      platform::File::open(platform::join(folder, kHealLogName), platform::OpenMode::Append);
  if (!file) return;
  int64_t now = platform::clock().now_unix_ms();
  // A log line that cannot be written is simply missing.
  std::ignore = file->write_all(fmt::format("[{}] {}\n", now < 0 ? 0 : now, message));
}

std::optional<int> kill_explorer_with_taskkill() {
  platform::ProcessOptions options;
  options.wait = true;
  options.no_window = true;
  auto r = platform::create_process("", "taskkill /F /IM explorer.exe", options);
  if (!r) return std::nullopt;
  return r->exit_code;
}

namespace {

constexpr auto kHealRetryPause = std::chrono::milliseconds(100);
constexpr std::string_view kRootCacheName = "IconCache.db";

// Explorer's per-size caches: "iconcache_*.db", compared case-sensitively.
bool is_explorer_cache_name(std::string_view name) {
  return name.starts_with("iconcache_") && name.ends_with(".db");
}

std::vector<std::string> explorer_cache_entries(const std::string& explorer_dir) {
  std::vector<std::string> out;
  auto entries = platform::list_dir(explorer_dir);
  if (!entries) return out;
  for (const auto& e : *entries) {
    std::string name = common::sanitize_utf8(e.name);
    if (is_explorer_cache_name(name)) out.push_back(platform::join(explorer_dir, e.name));
  }
  return out;
}

// Deletes what it can and answers how many cache files are left.
size_t clear_icon_caches() {
  auto local = platform::get_env("LOCALAPPDATA");
  if (!local) return 0;
  std::string root_cache = platform::join(*local, kRootCacheName);
  std::string explorer_dir = platform::join(*local, "Microsoft\\Windows\\Explorer");
  // Best effort: a cache file that stays is rebuilt by the shell all the same.
  std::ignore = platform::remove_file(root_cache);
  for (const auto& p : explorer_cache_entries(explorer_dir)) std::ignore = platform::remove_file(p);
  size_t left = platform::stat_target(root_cache) ? 1 : 0;
  return left + explorer_cache_entries(explorer_dir).size();
}

}  // namespace

void repair_icon_cache(const KillExplorer& kill) {
  std::string dir = resolve_app_data_dir();
  if (!heal_is_due()) return;
  heal_log(dir, "heal start: killing explorer");
  auto code = kill ? kill() : std::nullopt;
  if (!code || *code != 0) {
    heal_log(dir, "heal aborted: taskkill failed");
    return;
  }

  bool cleared = false;
  for (int attempt = 1; attempt <= kHealMaxAttempts; ++attempt) {
    if (clear_icon_caches() == 0) {
      if (attempt >= 2) heal_log(dir, fmt::format("heal cleared on attempt {}", attempt));
      cleared = true;
      break;
    }
    // Explorer's processes may still be letting go of the files.
    platform::clock().sleep_for(kHealRetryPause);
  }

  platform::ProcessOptions detached;
  // The shell may already be running again; nothing to do about a refused start here.
  std::ignore = platform::create_process("", "explorer.exe", detached);

  if (!cleared) {
    heal_log(dir, "heal incomplete: caches still locked, will retry on next exit");
    return;
  }
  // Without the stamp the next start only heals once more.
  std::ignore = write_stamp_file(platform::join(dir, kHealDoneStamp));
  heal_log(dir, "heal done: explorer restarted with fresh iconcache");
}

int heal_icon_cache() {
  if (HEAL_STARTED.exchange(true)) return 0;
  repair_icon_cache();
  return 0;
}

void force_refresh_iconcache() {
  // Without the stamp the helper started below still heals.
  std::ignore = write_stamp_file(platform::join(resolve_app_data_dir(), kHealRequestStamp));
  if (!heal_is_due()) return;
  std::string exe = platform::current_exe();
  if (exe.empty()) return;
  platform::ProcessOptions detached;
  // A helper that cannot be started leaves the stamp for the next start.
  std::ignore =
      platform::create_process(exe, platform::quote_arg(exe) + " --heal-iconcache", detached);
}

}  // namespace core
