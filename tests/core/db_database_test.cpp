/*
 * Tests how the program's SQLite database is opened, created, upgraded and shared. Most tests run
 * on a simulated machine and call open_database() on a path, then inspect the resulting tables,
 * settings or captured stderr text. Older or damaged files are first made through a plain
 * SqlConnection, which leaves the schema as written, and must be closed before the real open.
 * Later tests cover a second connection from open_db(), the locked connection inside AppState, and
 * the wrapper's own rules for statements and transactions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/database.h"
#include "core/logs.h"
#include "db_test_support.h"
#include "platform/env.h"

namespace {

using core::SqlConnection;
using core_test::columns_of;

class DatabaseTest : public core_test::MachineTest {};

// Order counts, since the lists are compared element by element. This is the order of a newly
// created table; a file that lacked both last columns gains them the other way round, so code that
// relies on column positions would see a difference between the two.
const std::vector<std::string> kArtworkColumns = {"id",
                                                  "title",
                                                  "description",
                                                  "author_id",
                                                  "author_name",
                                                  "author_level",
                                                  "icon_shape",
                                                  "colors",
                                                  "color_group",
                                                  "style",
                                                  "custom_style_name",
                                                  "tags",
                                                  "file_paths",
                                                  "file_size",
                                                  "download_count",
                                                  "rating",
                                                  "rating_count",
                                                  "favorite_count",
                                                  "status",
                                                  "created_at",
                                                  "preview_colors",
                                                  "sort_order",
                                                  "collection_id"};

// Puts the whole schema into one text, sorted by name so two dumps can be compared. The ifnull is
// needed because SQLite stores no SQL for the indexes it makes itself, such as those behind a text
// primary key. A failing step ends the loop like the end of the rows.
std::string schema_dump(SqlConnection& c) {
  std::string out;
  auto st = c.prepare("SELECT type, name, ifnull(sql, '') FROM sqlite_master ORDER BY name");
  while (st->step().value_or(false)) {
    out += st->column_text(0) + " " + st->column_text(1) + " " + st->column_text(2) + "\n";
  }
  return out;
}

TEST_F(DatabaseTest, NewDatabaseGetsFullSchemaAndSettings) {
  auto db = core::open_database(db_path());
  ASSERT_TRUE(db);
  EXPECT_TRUE(std::filesystem::exists(host(db_path())));

  EXPECT_EQ(columns_of(*db, "artworks"), kArtworkColumns);
  const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
      {"favorites", {"id", "artwork_id", "user_id", "created_at"}},
      {"invite_codes",
       {"code", "created_by", "used_by", "created_at", "used_at", "max_uses", "use_count"}},
      {"devices",
       {"device_id", "user_id", "os_name", "os_version", "os_arch", "app_version",
        "screen_resolution", "cpu_info", "memory_total", "locale", "created_at", "last_active_at"}},
      {"collections", {"id", "name", "description", "author_id", "created_at"}},
      {"file_hashes", {"hash", "file_key", "original_name", "file_size", "created_at"}},
      {"applied_records", {"folder_path", "icon_id", "icon_file", "applied_at"}},
      {"finance_expenses", {"id", "expense_date", "amount", "category", "note", "created_at"}},
  };
  for (const auto& [table, cols] : tables) EXPECT_EQ(columns_of(*db, table), cols) << table;

  const std::vector<std::tuple<std::string, std::string, int>> indexes = {
      {"idx_artworks_author", "artworks", 0},
      {"idx_favorites_artwork", "favorites", 0},
      {"idx_favorites_unique", "favorites", 1},
      {"idx_devices_user", "devices", 0},
      {"idx_devices_os", "devices", 0}};
  for (const auto& [name, table, unique] : indexes) {
    auto st = db->prepare("SELECT \"unique\" FROM pragma_index_list(?1) WHERE name = ?2");
    ASSERT_TRUE(st->bind({table, name}));
    ASSERT_TRUE(st->step().value_or(false)) << name;
    EXPECT_EQ(st->column_int64(0), unique) << name;
  }

  // Defaults of the two tables the program writes.
  ASSERT_EQ(db->execute("INSERT INTO applied_records (folder_path) VALUES (?1)", {"C:\\a"}), 1);
  auto st = db->prepare("SELECT icon_id, icon_file, applied_at FROM applied_records");
  ASSERT_TRUE(st->step().value_or(false));
  // The optional read tells an empty text from NULL, so this proves the default is '' and not
  // merely missing.
  EXPECT_EQ(st->column_opt_text(0), "");
  EXPECT_EQ(st->column_opt_text(1), "");
  EXPECT_EQ(st->column_int64(2), 0);

  EXPECT_EQ(db->query_opt_text("PRAGMA journal_mode")->value_or(""), "wal");
  EXPECT_EQ(db->query_int64("PRAGMA synchronous"), 1);  // NORMAL
  // A negative cache_size is an amount in KiB rather than a number of pages, so this is 6400 KiB.
  EXPECT_EQ(db->query_int64("PRAGMA cache_size"), -6400);
  EXPECT_EQ(db->query_int64("PRAGMA busy_timeout"), 5000);
}

TEST_F(DatabaseTest, SecondOpenChangesNothing) {
  std::string first;
  {
    // The inner scope closes this connection, so the second open starts from the file alone.
    auto db = core::open_database(db_path());
    ASSERT_TRUE(db);
    ASSERT_EQ(
        db->execute("INSERT INTO file_hashes (hash, file_key, created_at) VALUES (?1, ?2, ?3)",
                    {"ab", "k.dat", 5}),
        1);
    first = schema_dump(*db);
  }
  auto db = core::open_database(db_path());
  ASSERT_TRUE(db);
  // SQLite keeps the text of each CREATE statement and changes it when a column is added, so equal
  // dumps also rule out a repeated migration.
  EXPECT_EQ(schema_dump(*db), first);
  EXPECT_EQ(db->query_int64("SELECT count(*) FROM file_hashes"), 1);
}

// An older file: artworks without some of the later columns, rows in it and in applied_records,
// and no file_hashes table yet.
struct MigrationCase {
  const char* name;
  const char* artworks_tail;       // columns after preview_colors in the old file
  std::vector<std::string> added;  // what the migration must append, in order
};

class DatabaseMigrationTest : public DatabaseTest,
                              public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(DatabaseMigrationTest, OlderFileGainsMissingColumnsAndKeepsRows) {
  const auto& c = GetParam();
  {
    // Opened without open_database(), which would build the current schema before the old one
    // could be written.
    auto old = SqlConnection::open(db_path());
    ASSERT_TRUE(old) << old.error();
    const std::string create =
        "CREATE TABLE artworks (id TEXT PRIMARY KEY, title TEXT NOT NULL, description TEXT "
        "DEFAULT '', author_id TEXT NOT NULL, author_name TEXT DEFAULT '', author_level TEXT "
        "DEFAULT 'bronze', icon_shape TEXT DEFAULT 'folder', colors TEXT DEFAULT '{}', "
        "color_group TEXT DEFAULT 'blue', style TEXT DEFAULT 'flat', custom_style_name TEXT "
        "DEFAULT '', tags TEXT DEFAULT '[]', file_paths TEXT DEFAULT '[]', file_size INTEGER "
        "DEFAULT 0, download_count INTEGER DEFAULT 0, rating REAL DEFAULT 0, rating_count "
        "INTEGER DEFAULT 0, favorite_count INTEGER DEFAULT 0, status TEXT DEFAULT 'published', "
        "created_at INTEGER NOT NULL, preview_colors TEXT DEFAULT '[]'" +
        std::string(c.artworks_tail) +
        ");"
        "CREATE TABLE applied_records (folder_path TEXT PRIMARY KEY, icon_id TEXT NOT NULL "
        "DEFAULT '', icon_file TEXT DEFAULT '', applied_at INTEGER NOT NULL DEFAULT 0);";
    ASSERT_TRUE(old->execute_batch(create));
    // Rows are put in before the upgrade, so that a migration which dropped and rebuilt a table
    // would be noticed.
    ASSERT_EQ(old->execute("INSERT INTO artworks (id, title, author_id, created_at) "
                           "VALUES (?1, ?2, ?3, ?4)",
                           {"a1", "Old art", "u1", 7}),
              1);
    // No column list is given, so the four values follow the order of the CREATE TABLE text above.
    ASSERT_EQ(old->execute("INSERT INTO applied_records VALUES (?1, ?2, ?3, ?4)",
                           {"D:\\Photos", "icon-9", "C:\\x.ico", 1700000000000LL}),
              1);
  }
  std::vector<std::string> before;
  {
    // Reads the old column list from the file before open_database() has touched it. The base is
    // 21 columns, plus whatever the case's tail adds.
    auto again = SqlConnection::open(db_path());
    before = columns_of(*again, "artworks");
  }

  auto db = core::open_database(db_path());
  ASSERT_TRUE(db);
  auto after = columns_of(*db, "artworks");
  // Added columns land at the end of a table in SQLite, so the expected list is the old one
  // followed by the additions. For LacksCollection that is 22 columns plus collection_id, giving
  // 23.
  auto expected = before;
  expected.insert(expected.end(), c.added.begin(), c.added.end());
  EXPECT_EQ(after, expected);

  EXPECT_EQ(db->query_opt_text("SELECT title FROM artworks WHERE id = 'a1'")->value_or(""),
            "Old art");
  auto st = db->prepare(
      "SELECT icon_id, icon_file, applied_at FROM applied_records "
      "WHERE folder_path = ?1");
  ASSERT_TRUE(st->bind({"D:\\Photos"}));
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->column_text(0), "icon-9");
  EXPECT_EQ(st->column_text(1), "C:\\x.ico");
  EXPECT_EQ(st->column_int64(2), 1700000000000LL);
  // The old file had no such table; a non-empty column list shows that the open created it.
  EXPECT_FALSE(columns_of(*db, "file_hashes").empty());
}

// The four cases cover each combination of the two later columns. Complete expects no additions,
// which guards against adding a column that already exists. The last argument turns the case name
// into the test's name, so names must stay unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseMigrationTest,
    ::testing::Values(
        MigrationCase{"LacksBoth", "", {"collection_id", "sort_order"}},
        MigrationCase{"LacksCollection", ", sort_order INTEGER DEFAULT 0", {"collection_id"}},
        MigrationCase{"LacksSortOrder", ", collection_id TEXT DEFAULT NULL", {"sort_order"}},
        MigrationCase{"Complete", ", sort_order INTEGER DEFAULT 0, collection_id TEXT", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseTest, FallsBackToTempFolderWhenDataFolderCannotHoldTheFile) {
  // A file where the data folder should be: nothing can be created inside it.
  const std::string blocked = platform::join(data_dir(), "blocked");
  ASSERT_TRUE(platform::write_file(blocked, std::string_view("x")));
  const std::string primary = platform::join(blocked, "brindlecove.db");
  const std::string fallback = platform::join(platform::temp_dir(), "brindlecove.db");

  testing::internal::CaptureStderr();
  auto db = core::open_database(primary);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db);

  const std::string line1 = "数据库初始化失败 (" + primary + "): ";
  const std::string line2 = "数据库已回退到: " + fallback + "\n";
  // The middle of the first line holds an error text from below, so just its start and its end are
  // compared.
  EXPECT_EQ(err.rfind(line1, 0), 0u) << err;
  const auto nl = err.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(err.substr(0, nl).ends_with(" - 尝试备用路径")) << err;
  // The rest must equal the second line exactly, so further output after the fallback would fail
  // here.
  EXPECT_EQ(err.substr(nl + 1), line2);

  EXPECT_TRUE(std::filesystem::exists(host(fallback)));
  // The fallback file must be a fully built database, not merely an opened one.
  EXPECT_EQ(columns_of(*db, "artworks"), kArtworkColumns);
}

TEST_F(DatabaseTest, NothingWhenFallbackFailsToo) {
  const std::string blocked = platform::join(data_dir(), "blocked");
  ASSERT_TRUE(platform::write_file(blocked, std::string_view("x")));
  // Both variables point at the plain file, so the temp folder is blocked whichever of them is
  // consulted.
  platform::set_env("TEMP", blocked);
  platform::set_env("TMP", blocked);

  testing::internal::CaptureStderr();
  auto db = core::open_database(platform::join(blocked, "brindlecove.db"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(db);
  const auto nl = err.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(err.substr(nl + 1).rfind("备用数据库路径也失败: ", 0), 0u) << err;
  // Exactly two lines are expected: one for the primary path and one for the fallback.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

// The first batch is essential and its failure yields no connection. The second is not: its error
// is printed and the connection is still returned with the tables made up to that point.
TEST_F(DatabaseTest, FirstBatchFailureGivesNothingSecondBatchFailureKeepsConnection) {
  {
    // artworks without author_id: its index in the first batch cannot be made.
    auto old = SqlConnection::open(db_path());
    ASSERT_TRUE(old->execute_batch("CREATE TABLE artworks (id TEXT PRIMARY KEY)"));
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(core::open_database(db_path()));
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("数据库建表失败: ", 0), 0u);

  const std::string other = platform::join(data_dir(), "other.db");
  {
    // An index named file_hashes stops the second batch there.
    auto old = SqlConnection::open(other);
    // Tables and indexes share one set of names in SQLite, so a table file_hashes cannot be made
    // beside this index.
    ASSERT_TRUE(old->execute_batch("CREATE TABLE t (x); CREATE INDEX file_hashes ON t(x);"));
  }
  testing::internal::CaptureStderr();
  auto db = core::open_database(other);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db);
  EXPECT_EQ(err.rfind("创建 collections/file_hashes/applied_records/finance_expenses 表失败: ", 0),
            0u)
      << err;
  EXPECT_FALSE(columns_of(*db, "collections").empty());
  // An empty column list means the table does not exist: collections was made before the failing
  // statement, applied_records would have come after it.
  EXPECT_TRUE(columns_of(*db, "applied_records").empty());
}

// open_db() gives a separate connection to a database that is already there. Creating the file is
// left to open_database(), which is why the first call fails and must leave nothing behind.
TEST_F(DatabaseTest, OpenDbNeedsAnExistingFileAndLocalAppData) {
  EXPECT_FALSE(core::open_db());
  EXPECT_FALSE(std::filesystem::exists(host(db_path())));  // nothing created

  // The connection is dropped at the end of this check; what counts is the file it leaves.
  ASSERT_TRUE(core::open_database(db_path()));
  auto own = core::open_db();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->query_opt_text("PRAGMA journal_mode")->value_or(""), "wal");
  EXPECT_EQ(own->query_int64("PRAGMA busy_timeout"), core::kBusyTimeoutMs);

  // Without this variable open_db() gives nothing, even though app_data_dir() has a temp folder to
  // fall back on.
  platform::unset_env("LOCALAPPDATA");
  EXPECT_FALSE(core::open_db());
}

TEST_F(DatabaseTest, DataFolderRules) {
  const std::string local = *platform::get_env("LOCALAPPDATA");
  EXPECT_EQ(core::app_data_dir(), platform::join(local, "com.brindlecove.app"));
  EXPECT_EQ(core::app_data_dir_or_cwd(), core::app_data_dir());

  // The empty entry stands for an unset variable, and the other is invalid UTF-8; both must be
  // treated alike. The two functions then differ: one falls back to the temp folder, the other to
  // the current folder.
  for (const char* bad : {"", "\xff\xfe"}) {
    if (*bad) {
      platform::set_env("LOCALAPPDATA", bad);
    } else {
      platform::unset_env("LOCALAPPDATA");
    }
    EXPECT_EQ(core::app_data_dir(), platform::join(platform::temp_dir(), "com.brindlecove.app"));
    EXPECT_EQ(core::app_data_dir_or_cwd(), ".");
  }
}

// One thread writes 150 rows through the shared connection in 30 transactions of five, the other
// writes 150 through its own. Their path prefixes differ, so REPLACE cannot overwrite the first
// thread's rows and the total must be 300.
TEST_F(DatabaseTest, SharedAndOwnConnectionsWriteSideBySide) {
  auto shared = core::open_database(db_path());
  ASSERT_TRUE(shared);
  core::AppState state(std::move(*shared));
  constexpr int kRows = 150;
  std::atomic<int> failures{0};

  std::thread a([&] {
    for (int i = 0; i < kRows; i += 5) {
      auto db = core::lock_db(state);
      // Declared after the lock holder, so it is destroyed first: an unfinished transaction is
      // rolled back while the lock is still held.
      auto tx = core::SqlTransaction::begin(db.conn());
      if (!tx) {
        ++failures;
        continue;
      }
      for (int k = i; k < i + 5; ++k) {
        if (db->execute("INSERT INTO applied_records (folder_path, applied_at) VALUES (?1, ?2)",
                        {"C:\\shared\\" + std::to_string(k), k}) != 1) {
          ++failures;
        }
      }
      if (!tx->commit()) ++failures;
    }
  });
  std::thread b([&] {
    auto own = core::open_db();
    if (!own) {
      // Without a connection none of this thread's rows get written, so all of them count as
      // failures.
      failures += kRows;
      return;
    }
    for (int k = 0; k < kRows; ++k) {
      if (own->execute("INSERT OR REPLACE INTO applied_records (folder_path, icon_id) "
                       "VALUES (?1, ?2)",
                       {"C:\\own\\" + std::to_string(k), "i"}) != 1) {
        ++failures;
      }
    }
  });
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // Taken after both threads have been joined, so the count sees their finished work.
  auto db = core::lock_db(state);
  EXPECT_EQ(db->query_int64("SELECT count(*) FROM applied_records"), 2 * kRows);
}

TEST_F(DatabaseTest, BusyWriteIsReportedAsAnError) {
  auto shared = core::open_database(db_path());
  ASSERT_TRUE(shared);
  auto own = core::open_db();
  ASSERT_TRUE(own);
  // With no waiting time the blocked write fails at once instead of holding the test up for the
  // usual five seconds.
  ASSERT_TRUE(own->set_busy_timeout(0));
  // Immediate takes the write lock when the transaction begins. A deferred one would hold no lock
  // yet, as nothing is written through it, and the insert below would succeed.
  auto tx = core::SqlTransaction::begin(*shared, core::SqlTransaction::Mode::Immediate);
  ASSERT_TRUE(tx);
  auto r = own->execute("INSERT INTO applied_records (folder_path) VALUES (?1)", {"C:\\x"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("locked"), std::string::npos) << r.error();
  tx->rollback();
  // The same insert works once the rollback has released the lock, so the earlier failure did not
  // spoil the connection.
  EXPECT_EQ(own->execute("INSERT INTO applied_records (folder_path) VALUES (?1)", {"C:\\x"}), 1);
}

TEST_F(DatabaseTest, PoisonedLockIsTakenOverAndTheDatabaseKeepsWorking) {
  auto shared = core::open_database(db_path());
  ASSERT_TRUE(shared);
  core::AppState state(std::move(*shared));
  std::thread t([&] {
    // An exception that leaves a thread's function ends the process, so guarded() stops it after
    // the lock holder has been unwound.
    core::guarded([&] {
      auto db = core::lock_db(state);
      throw std::runtime_error("failed while holding the lock");
    });
  });
  t.join();
  EXPECT_TRUE(state.db.is_poisoned());

  testing::internal::CaptureStderr();
  {
    auto db = core::lock_db(state);
    EXPECT_EQ(db->execute("INSERT INTO applied_records (folder_path) VALUES (?1)", {"C:\\y"}), 1);
  }
  // Taking over a poisoned lock prints this one line, and the write made under it has already been
  // checked.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "数据库锁已中毒，恢复中...\n");
}

TEST(SqliteTest, ExecuteRefusesRowsAndWrongParameterCounts) {
  auto c = SqlConnection::open_memory();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->execute_batch("CREATE TABLE t (a TEXT, b INTEGER)"));
  // Two parameters need exactly two values; one too few and one too many are both refused, so the
  // table is still empty before the correct insert.
  EXPECT_FALSE(c->execute("INSERT INTO t VALUES (?1, ?2)", {"x"}));
  EXPECT_FALSE(c->execute("INSERT INTO t VALUES (?1, ?2)", {"x", 1, 2}));
  EXPECT_EQ(c->execute("INSERT INTO t VALUES (?1, ?2)", {"x", 1}), 1);
  // execute() is for statements that return no rows. The table holds one row by now, so this query
  // does produce one and is refused.
  EXPECT_FALSE(c->execute("SELECT * FROM t"));
  EXPECT_FALSE(c->execute("INSERT INTO nope VALUES (1)"));
  EXPECT_EQ(c->execute("UPDATE t SET b = b + 1"), 1);
  // Two layers are checked: value() shows the query itself succeeded, and the optional inside is
  // empty because the result was NULL.
  EXPECT_FALSE(c->query_opt_text("SELECT NULL").value().has_value());
  {
    // The delete takes effect inside the transaction, but leaving the scope without commit()
    // undoes it, so the row is counted again below.
    auto tx = core::SqlTransaction::begin(*c);
    ASSERT_TRUE(tx);
    ASSERT_EQ(c->execute("DELETE FROM t"), 1);
  }  // rolled back
  EXPECT_EQ(c->query_int64("SELECT count(*) FROM t"), 1);
}

}  // namespace
