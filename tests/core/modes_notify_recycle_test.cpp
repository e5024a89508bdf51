// The window-less "--notify" and "--recycle-all" modes, with the folder-icon work faked through
// the mode hooks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/headless_modes.h"
#include "core/startup.h"
#include "db_test_support.h"
#include "platform/env.h"

namespace {

using Outcome = std::expected<bool, std::string>;

// The hooks are replaced by recorders that append to calls_ in the order of the calls, so tests
// can check sequence as well as content. No real folder is touched through them.
class ModesTest : public core_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    auto& h = core::mode_hooks();
    h.notify_folder_icon_changed = [this](std::string_view f) {
      calls_.push_back("notify " + std::string(f));
    };
    h.broadcast_shell_change = [this] { calls_.push_back("broadcast"); };
    // A folder without an entry in outcomes_ restores successfully; a test lists only those that
    // should fail.
    h.restore_folder_icon = [this](const std::string& f) -> Outcome {
      calls_.push_back("restore " + f);
      auto it = outcomes_.find(f);
      return it == outcomes_.end() ? Outcome(true) : it->second;
    };
  }
  void TearDown() override {
    // The lambdas capture this, so they must not outlive the fixture in the global hooks.
    core::mode_hooks() = {};
    MachineTest::TearDown();
  }

  // Runs "--recycle-all" and answers what it wrote to standard output and standard error.
  std::pair<std::string, std::string> recycle() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The exit code is checked on each use, so it has to be 0 even when the query fails; only the
    // two output streams tell the results apart.
    EXPECT_EQ(core::run_mode({"app.exe", "--recycle-all"}), 0);
    auto err = testing::internal::GetCapturedStderr();
    return {testing::internal::GetCapturedStdout(), err};
  }

  // The connection is local and goes out of scope before the mode opens its own.
  void record(const std::vector<std::string>& folders) {
    auto db = core::open_database(db_path());
    ASSERT_TRUE(db);
    for (const auto& f : folders)
      ASSERT_TRUE(db->execute("INSERT INTO applied_records (folder_path) VALUES (?1)", {f}));
  }

  std::vector<std::string> calls_;
  std::map<std::string, Outcome> outcomes_;
};

TEST_F(ModesTest, NotifyPassesTheNextArgumentUnchanged) {
  // The argument reaches the hook with its quotes kept and without a check that the folder exists.
  // A missing argument gives no call at all, not even the broadcast, and still exits with 0.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  } cases[] = {
      {{"app.exe", "--notify", "D:\\Photos"}, {"notify D:\\Photos", "broadcast"}},
      {{"app.exe", "--notify", "\"D:\\No such\""}, {"notify \"D:\\No such\"", "broadcast"}},
      // The folder argument wins over a later switch: nothing is recycled.
      {{"app.exe", "--notify", "--recycle-all"}, {"notify --recycle-all", "broadcast"}},
      {{"app.exe", "--notify"}, {}},
  };
  for (const auto& c : cases) {
    calls_.clear();
    EXPECT_EQ(core::run_mode(c.args), 0);
    EXPECT_EQ(calls_, c.calls) << testing::PrintToString(c.args);
  }
}

TEST_F(ModesTest, RecycleOnAFreshMachineCreatesTheDatabase) {
  // Takes away the folder along with any database, so the mode has to create both before it can
  // count zero records.
  ASSERT_TRUE(platform::remove_dir_all(data_dir()));
  auto [out, err] = recycle();
  EXPECT_EQ(out, "图标回收完成: 恢复 0 个文件夹, 失败 0\n");
  EXPECT_TRUE(platform::is_file(db_path()));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ModesTest, RecycleCountsRestoresAndFailures) {
  record({"D:\\Ok", "D:\\Refused", "D:\\Unsuccessful"});
  // An error and a plain false both count as failures, and neither stops the loop: the three text
  // rows give 1 restored and 2 failed.
  outcomes_["D:\\Refused"] = std::unexpected("路径无效");
  outcomes_["D:\\Unsuccessful"] = false;
  {
    // Rows that do not read as text are passed over.
    auto db = core::open_database(db_path());
    // Neither the NULL nor the blob may reach the restore hook or either count, so five rows lead
    // to three calls.
    ASSERT_TRUE(db->execute("INSERT INTO applied_records (folder_path) VALUES (NULL)"));
    ASSERT_TRUE(db->execute("INSERT INTO applied_records (folder_path) VALUES (X'4142')"));
  }
  auto [out, err] = recycle();
  EXPECT_EQ(out, "图标回收完成: 恢复 1 个文件夹, 失败 2\n");
  // Single failures show only in the total on standard output; standard error stays empty for
  // them.
  EXPECT_EQ(err, "");
  EXPECT_EQ(calls_, (std::vector<std::string>{"restore D:\\Ok", "restore D:\\Refused",
                                              "restore D:\\Unsuccessful"}));
}

TEST_F(ModesTest, RecycleReportsAQueryThatCannotBePrepared) {
  {
    auto db = core::open_database(db_path());
    ASSERT_TRUE(db);
    // A view takes over the table's name but has no folder_path column, so the query already fails
    // while being prepared. The message must name that column.
    ASSERT_TRUE(
        db->execute_batch("DROP TABLE applied_records;"
                          "CREATE VIEW applied_records AS SELECT 1 AS other;"));
  }
  auto [out, err] = recycle();
  EXPECT_EQ(out, "");
  EXPECT_TRUE(err.starts_with("图标回收失败: ")) << err;
  EXPECT_NE(err.find("folder_path"), std::string::npos) << err;
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ModesTest, RecycleWithoutLocalAppDataUsesTheWorkingFolder) {
  std::string work = platform::join(data_dir(), "work");
  ASSERT_TRUE(platform::create_dir_all(work));
  std::string before = platform::current_dir();
  ASSERT_TRUE(platform::set_current_dir(work));
  auto local = platform::get_env("LOCALAPPDATA");
  platform::unset_env("LOCALAPPDATA");
  auto [out, err] = recycle();
  // Restored before the checks, because a failing assertion leaves the test and would otherwise
  // pass the changed environment on.
  platform::set_env("LOCALAPPDATA", *local);
  ASSERT_TRUE(platform::set_current_dir(before));
  EXPECT_EQ(out, "图标回收完成: 恢复 0 个文件夹, 失败 0\n");
  // The database lies directly in the working folder, with no sub-folder of its own.
  EXPECT_TRUE(platform::is_file(platform::join(work, "brindlecove.db")));
}

}  // namespace
