/*
 * Wraps SQLite handles in owning objects and turns result codes into message texts. A connection
 * prepares a statement, which is then bound, stepped and read; execute and the query helpers run
 * that whole path for one call and finalise the statement on return. Statements and transactions
 * refer to their connection without owning it, so it has to outlive them. A transaction sends its
 * BEGIN, COMMIT and ROLLBACK through the connection's batch call.
 */
#include "core/sqlite.h"

#include <sqlite3.h>
#include <tuple>

#include <climits>

#include "common/text.h"
#include "common/try.h"
#include "platform/path.h"

namespace core {
namespace {

// The connection's message is more detailed, but it describes the latest failure on that
// connection. It is used only when its code equals rc; otherwise the generic text for rc is
// returned.
std::string rc_text(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) == rc) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

}  // namespace

// ---- SqlStatement ----

SqlStatement& SqlStatement::operator=(SqlStatement&& o) noexcept {
  if (this != &o) {
    // The statement held so far is finalised first, since overwriting the pointer would leak it.
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

SqlStatement::~SqlStatement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

std::string SqlStatement::error_text(int rc) const {
  return rc_text(db_, rc);
}

// A statement that has been stepped must be reset before it is bound again, or SQLite refuses the
// new values.
SqlResult<void> SqlStatement::bind(SqlParams params) {
  if (!stmt_) return std::unexpected(std::string("statement is not prepared"));
  // This is the highest parameter number, not the number of places used: a statement with ?1 twice
  // takes 1 value, one with ?1 and ?3 takes 3.
  const int expected = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(params.size()) != expected) {
    return std::unexpected("wrong number of parameters: the statement takes " +
                           std::to_string(expected) + ", " + std::to_string(params.size()) +
                           " given");
  }
  // Parameters count from 1, while the column readers below count from 0.
  int idx = 1;
  for (const SqlParam& p : params) {
    int rc = SQLITE_OK;
    switch (p.kind()) {
      case SqlParam::Kind::Null:
        rc = sqlite3_bind_null(stmt_, idx);
        break;
      case SqlParam::Kind::Int:
        rc = sqlite3_bind_int64(stmt_, idx, p.as_int());
        break;
      case SqlParam::Kind::Real:
        rc = sqlite3_bind_double(stmt_, idx, p.as_real());
        break;
      case SqlParam::Kind::Text:
        // SqlParam holds only a view of the caller's text, so SQLite must take its own copy: the
        // view may be gone by the time the statement is stepped.
        rc = sqlite3_bind_text64(stmt_, idx, p.as_text().data(), p.as_text().size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    if (rc != SQLITE_OK) return std::unexpected(error_text(rc));
    ++idx;
  }
  return {};
}

SqlResult<bool> SqlStatement::step() {
  if (!stmt_) return std::unexpected(std::string("statement is not prepared"));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_text(rc));
}

// The code from sqlite3_reset is dropped because it repeats the failure of the last step, which
// step() has already reported.
void SqlStatement::reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int SqlStatement::column_count() const {
  return stmt_ ? sqlite3_column_count(stmt_) : 0;
}

bool SqlStatement::column_is_null(int i) const {
  return sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}

std::string SqlStatement::column_text(int i) const {
  // The text call must come before the byte count: it may convert the value to UTF-8, and the
  // count then refers to the converted form. Using the count keeps text with embedded NULs whole.
  const auto* p = sqlite3_column_text(stmt_, i);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::optional<std::string> SqlStatement::column_opt_text(int i) const {
  // Separates NULL from empty text, which column_text both returns as "".
  if (column_is_null(i)) return std::nullopt;
  return column_text(i);
}

int64_t SqlStatement::column_int64(int i) const {
  return sqlite3_column_int64(stmt_, i);
}

double SqlStatement::column_double(int i) const {
  return sqlite3_column_double(stmt_, i);
}

// ---- SqlConnection ----

SqlResult<SqlConnection> SqlConnection::open_with(std::string_view path, int flags) {
  // The path is passed on as a C string, which would end at the NUL and name a different file.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("path contains a NUL character"));
  }
  if (!common::is_valid_utf8(path)) return std::unexpected(std::string("path is not valid UTF-8"));
  const std::string win =
      platform::is_absolute(path) ? std::string(path) : platform::absolute(path);
  auto host = platform::to_host(win);
  if (!host) return std::unexpected(host.error().display());
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(host->c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. Its message is copied before
    // the close frees it, and closing a null handle does nothing.
    std::string err = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  // Later calls then return the specific code, such as 2067 for a unique constraint instead of the
  // general 19.
  sqlite3_extended_result_codes(db, 1);
  return SqlConnection(db);
}

SqlResult<SqlConnection> SqlConnection::open(std::string_view path) {
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

SqlResult<SqlConnection> SqlConnection::open_existing(std::string_view path) {
  return open_with(path, SQLITE_OPEN_READWRITE);
}

SqlResult<SqlConnection> SqlConnection::open_memory() {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string err = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  return SqlConnection(db);
}

SqlConnection& SqlConnection::operator=(SqlConnection&& o) noexcept {
  if (this != &o) {
    // Closes the connection held so far before taking over the other one, which is left closed.
    close();
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

SqlConnection::~SqlConnection() {
  close();
}

// Clearing db_ at the end makes a second call return at once, so the destructor can follow an
// explicit close.
void SqlConnection::close() {
  if (!db_) return;
  // Statements still alive elsewhere would keep a plain close from succeeding.
  while (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr)) sqlite3_finalize(s);
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string SqlConnection::error_text() const {
  return db_ ? sqlite3_errmsg(db_) : std::string("database is closed");
}

SqlResult<SqlStatement> SqlConnection::prepare(std::string_view sql) {
  if (!db_) return std::unexpected(error_text());
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(rc_text(db_, rc));
  // Text holding only blanks or comments compiles without error but yields no statement.
  if (!stmt) return std::unexpected(std::string("empty statement"));
  return SqlStatement(db_, stmt);
}

SqlResult<int64_t> SqlConnection::execute(std::string_view sql, SqlParams params) {
  auto stmt = BC_TRY(prepare(sql));
  BC_TRY(stmt.bind(params));
  auto r = BC_TRY(stmt.step());
  if (r) return std::unexpected(std::string("execute returned results: use a query instead"));
  // SQLite changes this count only for INSERT, UPDATE and DELETE, so after a CREATE TABLE it still
  // shows the previous one.
  return sqlite3_changes64(db_);
}

SqlResult<void> SqlConnection::execute_batch(std::string_view sql) {
  if (!db_) return std::unexpected(error_text());
  // sqlite3_exec needs a terminated string, which a view does not promise.
  const std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The message is copied before sqlite3_free releases SQLite's buffer.
    std::string msg = err ? err : rc_text(db_, rc);
    sqlite3_free(err);
    return std::unexpected(std::move(msg));
  }
  return {};
}

SqlResult<int64_t> SqlConnection::query_int64(std::string_view sql, SqlParams params) {
  auto stmt = BC_TRY(prepare(sql));
  BC_TRY(stmt.bind(params));
  auto r = BC_TRY(stmt.step());
  if (!r) return std::unexpected(std::string("query returned no rows"));
  // A NULL in the column reads as 0 here; query_opt_text keeps the two apart.
  return stmt.column_int64(0);
}

SqlResult<std::optional<std::string>> SqlConnection::query_opt_text(std::string_view sql,
                                                                    SqlParams params) {
  auto stmt = BC_TRY(prepare(sql));
  BC_TRY(stmt.bind(params));
  auto r = BC_TRY(stmt.step());
  if (!r) return std::unexpected(std::string("query returned no rows"));
  return stmt.column_opt_text(0);
}

SqlResult<void> SqlConnection::set_busy_timeout(int ms) {
  if (!db_) return std::unexpected(error_text());
  const int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return std::unexpected(rc_text(db_, rc));
  return {};
}

int64_t SqlConnection::last_insert_rowid() const {
  return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

// ---- SqlTransaction ----

SqlResult<SqlTransaction> SqlTransaction::begin(SqlConnection& conn, Mode mode) {
  // Immediate takes the write lock now, so a competing writer shows up here; Deferred takes locks
  // at the first read or write.
  BC_TRY(conn.execute_batch(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return SqlTransaction(&conn);
}

SqlTransaction::~SqlTransaction() {
  rollback();
}

SqlResult<void> SqlTransaction::commit() {
  if (!conn_) return std::unexpected(std::string("transaction already ended"));
  auto r = conn_->execute_batch("COMMIT");
  if (!r) return r;  // still open: the destructor rolls it back
  // Clearing conn_ marks the transaction as ended, so the destructor does nothing after a
  // successful commit.
  conn_ = nullptr;
  return {};
}

void SqlTransaction::rollback() {
  if (!conn_) return;
  // SQLite rolls back by itself after some errors, such as a full disk. Autocommit is then on
  // again and a ROLLBACK would only fail, so it is sent only while a transaction is open.
  if (conn_->handle() && !sqlite3_get_autocommit(conn_->handle())) {
    // Ending a transaction that failed: the connection rolls back when it closes anyway.
    std::ignore = conn_->execute_batch("ROLLBACK");
  }
  conn_ = nullptr;
}

}  // namespace core
