#pragma once
// A thin RAII layer over the SQLite C API: connections, prepared statements with positional
// parameters (?1, ?2, ...), and transactions. Errors come back as the database's message text;
// nothing here throws or ends the program.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace core {

template <class T>
using SqlResult = std::expected<T, std::string>;

// One bound parameter value. Text is copied by SQLite when bound.
class SqlParam {
 public:
  enum class Kind { Null, Int, Real, Text };
  SqlParam(std::nullptr_t) : kind_(Kind::Null) {}
  SqlParam(int v) : kind_(Kind::Int), i_(v) {}
  SqlParam(unsigned v) : kind_(Kind::Int), i_(v) {}
  SqlParam(long v) : kind_(Kind::Int), i_(v) {}
  SqlParam(long long v) : kind_(Kind::Int), i_(v) {}
  // Values above INT64_MAX are stored as INT64_MAX.
  SqlParam(unsigned long v) : kind_(Kind::Int), i_(clamp_u64(v)) {}
  SqlParam(unsigned long long v) : kind_(Kind::Int), i_(clamp_u64(v)) {}
  SqlParam(bool v) : kind_(Kind::Int), i_(v ? 1 : 0) {}
  SqlParam(double v) : kind_(Kind::Real), d_(v) {}
  SqlParam(std::string_view v) : kind_(Kind::Text), s_(v) {}
  SqlParam(const std::string& v) : kind_(Kind::Text), s_(v) {}
  SqlParam(const char* v) : kind_(v ? Kind::Text : Kind::Null), s_(v ? v : "") {}
  template <class T>
  SqlParam(const std::optional<T>& v) : SqlParam(nullptr) {
    if (v) *this = SqlParam(*v);
  }

  Kind kind() const { return kind_; }
  int64_t as_int() const { return i_; }
  double as_real() const { return d_; }
  std::string_view as_text() const { return s_; }

 private:
  static int64_t clamp_u64(unsigned long long v) {
    return v > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
  }
  Kind kind_;
  int64_t i_ = 0;
  double d_ = 0;
  std::string_view s_;
};

using SqlParams = std::initializer_list<SqlParam>;

class SqlStatement {
 public:
  SqlStatement() = default;
  SqlStatement(SqlStatement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
  SqlStatement& operator=(SqlStatement&& o) noexcept;
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;
  ~SqlStatement();

  // Binds ?1..?N in order; a count that differs from the statement's is an error.
  [[nodiscard]] SqlResult<void> bind(SqlParams params);
  // True when a row is ready, false when the statement has finished.
  [[nodiscard]] SqlResult<bool> step();
  // Back to the start, bindings cleared, for running it again.
  void reset();

  int column_count() const;
  bool column_is_null(int i) const;
  // Text of a column (NULL gives "").
  std::string column_text(int i) const;
  // NULL gives nothing.
  [[nodiscard]] std::optional<std::string> column_opt_text(int i) const;
  int64_t column_int64(int i) const;
  double column_double(int i) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class SqlConnection;
  SqlStatement(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
  std::string error_text(int rc) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqlConnection {
 public:
  // Opens read-write, creating the file when missing. `path` is a Windows path (relative paths
  // resolve against the current folder); it must be valid UTF-8 without NUL.
  [[nodiscard]] static SqlResult<SqlConnection> open(std::string_view path);
  // Opens read-write an existing file only.
  [[nodiscard]] static SqlResult<SqlConnection> open_existing(std::string_view path);
  // In-memory database (tests, scratch work).
  [[nodiscard]] static SqlResult<SqlConnection> open_memory();

  SqlConnection() = default;
  SqlConnection(SqlConnection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  SqlConnection& operator=(SqlConnection&& o) noexcept;
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;
  // Finalises what is left and closes.
  ~SqlConnection();

  bool is_open() const { return db_ != nullptr; }
  void close();

  // One statement with positional parameters; the number of changed rows. A statement that
  // yields a row, or a parameter count that differs from the statement's, is an error.
  [[nodiscard]] SqlResult<int64_t> execute(std::string_view sql, SqlParams params = {});
  // Several statements in one text, no parameters (schema scripts).
  [[nodiscard]] SqlResult<void> execute_batch(std::string_view sql);
  [[nodiscard]] SqlResult<SqlStatement> prepare(std::string_view sql);
  // The first column of the first row of a query; an error when it yields no row.
  [[nodiscard]] SqlResult<int64_t> query_int64(std::string_view sql, SqlParams params = {});
  [[nodiscard]] SqlResult<std::optional<std::string>> query_opt_text(std::string_view sql,
                                                                     SqlParams params = {});

  [[nodiscard]] SqlResult<void> set_busy_timeout(int ms);
  int64_t last_insert_rowid() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit SqlConnection(sqlite3* db) : db_(db) {}
  [[nodiscard]] static SqlResult<SqlConnection> open_with(std::string_view path, int flags);
  std::string error_text() const;
  sqlite3* db_ = nullptr;
};

// A transaction that rolls back unless committed.
class SqlTransaction {
 public:
  enum class Mode { Deferred, Immediate };
  [[nodiscard]] static SqlResult<SqlTransaction> begin(SqlConnection& conn,
                                                       Mode mode = Mode::Deferred);
  SqlTransaction(SqlTransaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  SqlTransaction& operator=(SqlTransaction&&) = delete;
  SqlTransaction(const SqlTransaction&) = delete;
  ~SqlTransaction();

  [[nodiscard]] SqlResult<void> commit();
  void rollback();

 private:
  explicit SqlTransaction(SqlConnection* c) : conn_(c) {}
  SqlConnection* conn_ = nullptr;
};

}  // namespace core
