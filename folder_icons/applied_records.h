#pragma once
// Rows of applied_records, written and deleted through a connection of the command's own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.h"

namespace folder_icons {

struct AppliedRecord {
  std::string folder_path;  // the record key: canonical path without "\\?\"
  std::string icon_id;
  std::string icon_file;
};

// A connection of the command's own, or nothing when there is no database file. It does not
// wait for another writer's lock: a write that meets one fails at once and is skipped.
[[nodiscard]] std::optional<core::SqlConnection> open_records_db();

// Inserts the folder's row or replaces its icon_id, icon_file and applied_at.
[[nodiscard]] core::SqlResult<void> upsert_applied_record(core::SqlConnection& db,
                                                          const AppliedRecord& row,
                                                          uint64_t applied_at);
// All rows in one deferred transaction with one time stamp; a failing row is skipped, a failed
// commit keeps none. Returns the number of rows committed.
size_t upsert_applied_records(core::SqlConnection& db, const std::vector<AppliedRecord>& rows,
                              uint64_t applied_at);
[[nodiscard]] core::SqlResult<void> delete_applied_record(core::SqlConnection& db,
                                                          std::string_view folder_key);

}  // namespace folder_icons
