#include "folder_icons/applied_records.h"

#include <tuple>

#include "common/try.h"
#include "core/database.h"

namespace folder_icons {
namespace {

constexpr std::string_view kUpsert =
    "INSERT INTO applied_records (folder_path, icon_id, icon_file, applied_at) "
    "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(folder_path) DO UPDATE SET "
    "icon_id = excluded.icon_id, icon_file = excluded.icon_file, applied_at = excluded.applied_at";

}  // namespace

std::optional<core::SqlConnection> open_records_db() {
  auto db = core::open_db();
  if (!db) return std::nullopt;
  // The folder-icon commands run on the event-loop thread: never wait for another writer.
  // sqlite3_busy_timeout does not fail on an open connection.
  std::ignore = db->set_busy_timeout(0);
  return db;
}

core::SqlResult<void> upsert_applied_record(core::SqlConnection& db, const AppliedRecord& row,
                                            uint64_t applied_at) {
  BC_TRY(db.execute(kUpsert, {row.folder_path, row.icon_id, row.icon_file, applied_at}));
  return {};
}

size_t upsert_applied_records(core::SqlConnection& db, const std::vector<AppliedRecord>& rows,
                              uint64_t applied_at) {
  if (!db.execute("BEGIN DEFERRED")) return 0;
  size_t written = 0;
  if (auto stmt = db.prepare(kUpsert)) {
    for (const auto& row : rows) {
      stmt->reset();
      if (!stmt->bind({row.folder_path, row.icon_id, row.icon_file, applied_at})) continue;
      if (stmt->step()) ++written;
    }
  }
  if (!db.execute("COMMIT")) {
    // Already failing: a rollback that fails too leaves the transaction to end with the
    // connection, which keeps none of the rows either.
    std::ignore = db.execute("ROLLBACK");
    return 0;
  }
  return written;
}

core::SqlResult<void> delete_applied_record(core::SqlConnection& db, std::string_view folder_key) {
  BC_TRY(db.execute("DELETE FROM applied_records WHERE folder_path = ?1", {folder_key}));
  return {};
}

}  // namespace folder_icons
