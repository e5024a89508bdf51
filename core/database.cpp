/*
 * Opens the SQLite database, brings its tables up to date and guards a shared connection.
 * open_database tries the given path, then a file in the temp folder, and applies the schema to
 * whichever opened; it returns nothing if both opens or the first table batch fail. open_db is a
 * separate route that opens only an existing file under LOCALAPPDATA and leaves its tables alone.
 * DbGuard holds the mutex for its lifetime and marks it poisoned when its holder leaves through an
 * exception, which lock_db reports to later holders.
 */
#include "core/database.h"

#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "common/text.h"
#include "core/app_paths.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace core {
namespace {

// The newline is joined on first so that the line goes out in one write, and the flush makes it
// visible even if the program ends soon after.
void err_line(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Tables that gain columns by migration are created here; the batch fails as a whole.
constexpr const char* kFirstBatch = R"sql(
CREATE TABLE IF NOT EXISTS artworks (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    description TEXT DEFAULT '',
    author_id TEXT NOT NULL,
    author_name TEXT DEFAULT '',
    author_level TEXT DEFAULT 'bronze',
    icon_shape TEXT DEFAULT 'folder',
    colors TEXT DEFAULT '{}',
    color_group TEXT DEFAULT 'blue',
    style TEXT DEFAULT 'flat',
    custom_style_name TEXT DEFAULT '',
    tags TEXT DEFAULT '[]',
    file_paths TEXT DEFAULT '[]',
    file_size INTEGER DEFAULT 0,
    download_count INTEGER DEFAULT 0,
    rating REAL DEFAULT 0,
    rating_count INTEGER DEFAULT 0,
    favorite_count INTEGER DEFAULT 0,
    status TEXT DEFAULT 'published',
    created_at INTEGER NOT NULL,
    preview_colors TEXT DEFAULT '[]',
    sort_order INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS favorites (
    id TEXT PRIMARY KEY,
    artwork_id TEXT NOT NULL,
    user_id TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS invite_codes (
    code TEXT PRIMARY KEY,
    created_by TEXT,
    used_by TEXT,
    created_at INTEGER NOT NULL,
    used_at INTEGER,
    max_uses INTEGER DEFAULT 1,
    use_count INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_artworks_author ON artworks(author_id);
CREATE INDEX IF NOT EXISTS idx_favorites_artwork ON favorites(artwork_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_favorites_unique ON favorites(artwork_id, user_id);
CREATE TABLE IF NOT EXISTS devices (
    device_id TEXT PRIMARY KEY,
    user_id TEXT DEFAULT '',
    os_name TEXT DEFAULT '',
    os_version TEXT DEFAULT '',
    os_arch TEXT DEFAULT '',
    app_version TEXT DEFAULT '',
    screen_resolution TEXT DEFAULT '',
    cpu_info TEXT DEFAULT '',
    memory_total TEXT DEFAULT '',
    locale TEXT DEFAULT '',
    created_at INTEGER NOT NULL,
    last_active_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_devices_user ON devices(user_id);
CREATE INDEX IF NOT EXISTS idx_devices_os ON devices(os_name, os_version);
)sql";

// Kept apart from the first batch because a failure here is only logged by apply_schema, and the
// database still opens.
constexpr const char* kSecondBatch = R"sql(
CREATE TABLE IF NOT EXISTS collections (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT DEFAULT '',
    author_id TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS file_hashes (
    hash TEXT PRIMARY KEY,
    file_key TEXT NOT NULL,
    original_name TEXT DEFAULT '',
    file_size INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS applied_records (
    folder_path TEXT PRIMARY KEY,
    icon_id TEXT NOT NULL DEFAULT '',
    icon_file TEXT DEFAULT '',
    applied_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS finance_expenses (
    id TEXT PRIMARY KEY,
    expense_date TEXT NOT NULL,
    amount REAL NOT NULL,
    category TEXT DEFAULT '',
    note TEXT DEFAULT '',
    created_at INTEGER NOT NULL
);
)sql";

// `name` is compared with the columns the table has; `alter` runs only when it is absent. A new
// file already has sort_order from the first batch but gets collection_id only through this
// migration.
struct ColumnMigration {
  const char* name;
  const char* alter;
};

// Columns later releases added to artworks; an older file gains the missing ones.
constexpr ColumnMigration kArtworkColumns[] = {
    {"collection_id", "ALTER TABLE artworks ADD COLUMN collection_id TEXT DEFAULT NULL"},
    {"sort_order", "ALTER TABLE artworks ADD COLUMN sort_order INTEGER DEFAULT 0"},
};

// Adds each missing column; failures are ignored (the table stays usable as it is).
void migrate_columns(SqlConnection& conn, std::string_view table,
                     std::span<const ColumnMigration> columns) {
  auto stmt = conn.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!stmt) return;
  std::vector<std::string> names;
  while (true) {
    auto row = stmt->step();
    // A failed step ends the loop just like the last row. The list may then be short, but an ALTER
    // for a column that exists merely fails, and that result is ignored.
    if (!row || !*row) break;
    names.push_back(stmt->column_text(1));
  }
  stmt = SqlStatement();
  for (const auto& col : columns) {
    bool present = false;
    for (const auto& n : names) present = present || n == col.name;
    // An older database without the column keeps working for the rest; the next start tries again.
    if (!present) std::ignore = conn.execute_batch(col.alter);
  }
}

// Opens `path` or, failing that, the temp file, and tunes the connection. Returns nothing only
// when both opens fail.
[[nodiscard]] std::optional<SqlConnection> open_configured(std::string_view path) {
  auto primary = SqlConnection::open(path);
  std::optional<SqlConnection> conn;
  if (primary) {
    conn = std::move(*primary);
  } else {
    // The path may hold invalid UTF-8, so it is sanitized before being printed.
    err_line("数据库初始化失败 (" + common::sanitize_utf8(path) + "): " + primary.error() +
             " - 尝试备用路径");
    // The fallback is a separate database: records in the primary file are not visible there, and
    // nothing is copied between the two.
    const std::string fallback = platform::join(platform::temp_dir(), kDatabaseFileName);
    auto second = SqlConnection::open(fallback);
    if (!second) {
      err_line("备用数据库路径也失败: " + second.error());
      return std::nullopt;
    }
    err_line("数据库已回退到: " + fallback);
    conn = std::move(*second);
  }
  // Tuning only: a connection that refuses these settings works with the defaults.
  std::ignore = conn->execute_batch("PRAGMA journal_mode = WAL");
  // In WAL mode NORMAL syncs at checkpoints rather than at each commit: a power cut may lose the
  // latest commits but does not corrupt the file.
  std::ignore = conn->execute_batch("PRAGMA synchronous = NORMAL");
  // A negative cache_size counts KiB rather than pages, so this is about 6.25 MiB whatever the
  // page size.
  std::ignore = conn->execute_batch("PRAGMA cache_size = -6400");
  std::ignore = conn->set_busy_timeout(kBusyTimeoutMs);
  return conn;
}

}  // namespace

// The order matters: the first batch must create artworks before its columns can be migrated.
// Running this again on a current database changes nothing, since tables and indexes use IF NOT
// EXISTS and present columns are skipped. Only a failure of the first batch is returned.
SqlResult<void> apply_schema(SqlConnection& conn) {
  if (auto r = conn.execute_batch(kFirstBatch); !r) return r;
  migrate_columns(conn, "artworks", kArtworkColumns);
  if (auto r = conn.execute_batch(kSecondBatch); !r) {
    err_line("创建 collections/file_hashes/applied_records/finance_expenses 表失败: " + r.error());
  }
  return {};
}

// The temp fallback covers a failed open only; if the schema cannot be applied, no second file is
// tried.
std::optional<SqlConnection> open_database(std::string_view path) {
  auto conn = open_configured(path);
  if (!conn) return std::nullopt;
  if (auto r = apply_schema(*conn); !r) {
    err_line("数据库建表失败: " + r.error());
    return std::nullopt;  // the connection closes here
  }
  return conn;
}

// ---- the shared connection's lock ----

DbGuard::DbGuard(DbMutex& m) : m_(&m), exceptions_(std::uncaught_exceptions()) {
  // The exception count was taken before this lock. A guard created while another exception is
  // already unwinding starts at 1 and, on a normal exit, still sees 1, so it does not poison the
  // lock.
  m_->mutex_.lock();
}

DbGuard::~DbGuard() {
  // A guard without a mutex holds no lock, so there is nothing to mark or release.
  if (!m_) return;
  // Leaving while an exception unwinds means the holder failed mid-work.
  if (std::uncaught_exceptions() > exceptions_) m_->poisoned_.store(true);
  // Released only after the flag is set, so the next holder is certain to see it.
  m_->mutex_.unlock();
}

// The flag is read once the lock is held. Poisoning only causes a message: the guard is returned
// anyway, and as the flag is not cleared here, later calls report it again.
DbGuard lock_db(DbMutex& m) {
  DbGuard g(m);
  if (m.poisoned_.load()) err_line("数据库锁已中毒，恢复中...");
  return g;
}

// Nothing is created: an unusable LOCALAPPDATA, a missing file or a failed open all give an empty
// result. The temp fallback of open_configured is not considered, and no schema is applied, so
// callers find just the tables the file already has.
std::optional<SqlConnection> open_db() {
  auto base = local_app_data_env();
  if (!base) return std::nullopt;
  const std::string path = platform::join(*base, kAppIdentifier, kDatabaseFileName);
  if (!platform::is_file(path)) return std::nullopt;
  auto conn = SqlConnection::open_existing(path);
  if (!conn) return std::nullopt;
  // Without a wait, a write that meets the shared connection's lock would fail at once and be
  // dropped by callers that carry on.
  // sqlite3_busy_timeout does not fail on an open connection.
  std::ignore = conn->set_busy_timeout(kBusyTimeoutMs);
  return std::move(*conn);
}

}  // namespace core
