#pragma once
// The local database "brindlecove.db": opening (with a fallback place), connection settings,
// schema and in-place migrations, the shared connection of AppState, and connections of a
// command's own.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/sqlite.h"

namespace core {

inline constexpr std::string_view kDatabaseFileName = "brindlecove.db";
// How long a connection waits for another connection's lock before reporting "database is locked".
inline constexpr int kBusyTimeoutMs = 5000;

// Opens the database at `path` (a Windows path; a bare file name resolves against the current
// folder), falling back to "brindlecove.db" in the temporary folder, applies the connection
// settings and brings the schema up to date. Nothing when no place works or the first schema
// batch fails; the reasons go to standard error.
[[nodiscard]] std::optional<SqlConnection> open_database(std::string_view path);

// Schema and migrations on an open connection (what open_database runs after the settings).
// Fails only when the first creation batch fails.
[[nodiscard]] SqlResult<void> apply_schema(SqlConnection& conn);

class DbGuard;

// One SQLite connection behind a mutex. A holder that leaves by an exception marks the lock
// poisoned; later lockers are told on standard error and go on with the connection unchanged.
class DbMutex {
 public:
  explicit DbMutex(SqlConnection conn) : conn_(std::move(conn)) {}
  DbMutex(const DbMutex&) = delete;
  DbMutex& operator=(const DbMutex&) = delete;
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  friend class DbGuard;
  friend DbGuard lock_db(DbMutex& m);
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  SqlConnection conn_;
};

// Holds the shared connection's lock for a scope.
class DbGuard {
 public:
  DbGuard(DbGuard&& o) noexcept : m_(std::exchange(o.m_, nullptr)), exceptions_(o.exceptions_) {}
  DbGuard& operator=(DbGuard&&) = delete;
  DbGuard(const DbGuard&) = delete;
  ~DbGuard();
  SqlConnection& operator*() const { return m_->conn_; }
  SqlConnection* operator->() const { return &m_->conn_; }
  SqlConnection& conn() const { return m_->conn_; }

 private:
  friend DbGuard lock_db(DbMutex& m);
  explicit DbGuard(DbMutex& m);
  DbMutex* m_;
  int exceptions_;
};

// The main program's managed state: the shared connection, for the life of the process.
struct AppState {
  explicit AppState(SqlConnection conn) : db(std::move(conn)) {}
  DbMutex db;
};

// Locks the shared connection. Never fails: a poisoned lock is taken over all the same
// (with "数据库锁已中毒，恢复中..." on standard error).
DbGuard lock_db(DbMutex& m);
inline DbGuard lock_db(AppState& state) {
  return lock_db(state.db);
}

// A command's own connection to LOCALAPPDATA\com.brindlecove.app\brindlecove.db; nothing when
// LOCALAPPDATA is unusable, the file does not exist (nothing is created) or the open fails.
// The caller owns it. It waits up to kBusyTimeoutMs for another writer, like the shared one.
[[nodiscard]] std::optional<SqlConnection> open_db();

}  // namespace core
