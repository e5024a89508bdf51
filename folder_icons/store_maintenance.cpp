#include "folder_icons/store_maintenance.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/app_identity.h"
#include "common/text.h"
#include "core/app_paths.h"
#include "core/database.h"
#include "folder_icons/utf16_text.h"
#include "icon_images/uploads.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace folder_icons {
namespace {

using namespace std::chrono_literals;
constexpr int64_t kHourSecs = 3600;
constexpr int64_t kWeekSecs = 604800;
constexpr uint64_t kWeekMs = 604'800'000;

// Whole seconds since the entry's last write; nothing when that lies in the future.
[[nodiscard]] std::optional<int64_t> age_secs(const platform::FileInfo& info, int64_t now_ms) {
  if (info.modified_unix_ms > now_ms) return std::nullopt;
  return (now_ms - info.modified_unix_ms) / 1000;
}

// Best effort: a file that stays is swept again on a later start.
void delete_file(const std::string& path) {
  std::ignore = platform::set_attributes(path, platform::kAttrNormal);
  std::ignore = platform::remove_file(path);
}

// Rules 3 to 6: old regular files of one folder whose names qualify.
void sweep_folder(const std::string& dir, int64_t min_age_secs,
                  const std::function<bool(std::string_view)>& name_ok) {
  auto entries = platform::list_dir(dir);
  if (!entries) return;
  const auto now_ms = static_cast<int64_t>(platform::unix_now_ms());
  for (const auto& e : *entries) {
    if (!common::is_valid_utf8(e.name) || !name_ok(e.name)) continue;
    const std::string path = platform::join(dir, e.name);
    auto target = platform::stat_target(path);
    if (!target || target->is_dir()) continue;
    auto age = age_secs(e.info, now_ms);
    if (!age || *age < min_age_secs) continue;
    delete_file(path);
  }
}

// Rule 1: "ic_" icons in icon_cache that no record names any more.
void sweep_unrecorded_cache_icons(core::SqlConnection& db) {
  auto local = platform::get_env_text("LOCALAPPDATA");
  if (!local) return;
  const std::string dir = platform::join(*local, common::kAppIdentifier, "icon_cache");
  auto entries = platform::list_dir(dir);
  if (!entries) return;
  const auto now_ms = static_cast<int64_t>(platform::unix_now_ms());
  for (const auto& e : *entries) {
    if (!common::is_valid_utf8(e.name) || !e.name.starts_with("ic_") ||
        !common::ascii_lower(e.name).ends_with(".ico")) {
      continue;
    }
    auto age = age_secs(e.info, now_ms);
    if (!age || *age < kHourSecs) continue;
    const std::string path = platform::join(dir, e.name);
    auto canon = platform::canonicalize(path);
    const std::string key = canon ? std::string(strip_long_prefix(*canon)) : path;
    auto count = db.query_int64(
        "SELECT COUNT(*) FROM applied_records WHERE icon_file = ?1 COLLATE NOCASE", {key});
    if (count && *count == 0) delete_file(path);
  }
}

// Rule 2: rows of folders gone for at least a week, with their cached icon when nothing else
// names it.
void prune_stale_records(core::SqlConnection& db, uint64_t now) {
  struct Row {
    std::string folder;
    std::optional<std::string> icon_file;
    int64_t applied_at;
  };
  std::vector<Row> rows;
  {
    auto stmt = db.prepare("SELECT folder_path, icon_file, applied_at FROM applied_records");
    if (!stmt) return;
    for (;;) {
      auto r = stmt->step();
      if (!r || !*r) break;
      if (stmt->column_is_null(0) || stmt->column_is_null(2)) continue;
      rows.push_back({stmt->column_text(0), stmt->column_opt_text(1), stmt->column_int64(2)});
    }
  }
  for (const auto& row : rows) {
    if (row.folder.empty() || platform::stat_target(row.folder)) continue;
    const uint64_t applied = row.applied_at < 0 ? 0 : static_cast<uint64_t>(row.applied_at);
    const uint64_t age = now > applied ? now - applied : 0;
    if (age < kWeekMs) continue;
    // A row that cannot go now is pruned on a later start; the count below still sees it, so
    // its icon stays too.
    std::ignore = db.execute("DELETE FROM applied_records WHERE folder_path = ?1", {row.folder});
    if (!row.icon_file || row.icon_file->empty() || !platform::stat_target(*row.icon_file))
      continue;
    auto count = db.query_int64("SELECT COUNT(*) FROM applied_records WHERE icon_file = ?1",
                                {*row.icon_file});
    // The path comes from the database: only files of our own caches may go.
    if (count && *count == 0 && is_cache_icon_file(*row.icon_file)) delete_file(*row.icon_file);
  }
}

}  // namespace

bool is_cache_icon_file(std::string_view path) {
  if (!platform::is_absolute(path)) return false;
  if (auto e = platform::stat_entry(path);
      e && e->is_link() && (e->reparse_tag & platform::kReparseTagNameSurrogateBit)) {
    return false;
  }
  auto canon = platform::canonicalize(path);
  auto data = platform::canonicalize(core::app_data_dir_or_cwd());
  if (!canon || !data || !platform::path_starts_with(*canon, *data)) return false;
  const std::string name = platform::file_name(*canon);
  if (!common::is_valid_utf8(name)) return false;
  const std::string lower = common::ascii_lower(name);
  const bool prefix = (lower.starts_with("ic_") && lower.size() > 3) || lower.starts_with("icon_");
  return prefix && (lower.ends_with(".ico") || lower.ends_with(".png"));
}

void clean_icon_caches() {
  platform::clock().sleep_for(5s);
  if (auto db = core::open_db()) {
    std::ignore = db->set_busy_timeout(0);  // cannot fail on an open connection
    const uint64_t now = platform::unix_now_ms();
    sweep_unrecorded_cache_icons(*db);
    prune_stale_records(*db, now);
  }
  const std::string temp = platform::temp_dir();
  sweep_folder(platform::join(temp, "brindlecove"), kHourSecs,
               [](std::string_view) { return true; });
  sweep_folder(temp, kWeekSecs, [](std::string_view n) { return n.starts_with("qov_icon_"); });
  sweep_folder(icon_images::temp_icon_dir(), kWeekSecs,
               [](std::string_view n) { return n.starts_with("icon_"); });
  sweep_folder(icon_images::drop_cache_dir(), kWeekSecs, [](std::string_view) { return true; });
}

}  // namespace folder_icons
