// The icon-cache repair: its stamps, the retried deletion, its log and the IPC request.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/dispatcher.h"
#include "core/headless_modes.h"
#include "db_test_support.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "test_support/commands.h"
#include "test_support/test_machine.h"

namespace {

using Lines = std::vector<std::string>;
// Milliseconds, and the manual clock's first reading. Log prefixes in the expectations are this
// value plus the pauses made so far.
constexpr int64_t kStart = 1'767'225'600'000;
// Stamps get the file system's own time; this lies after any run of these tests.
constexpr int64_t kFarFuture = 4'000'000'000'000;

// A manual clock that counts the repair's pauses and can act on one of them.
class PauseClock : public platform::ManualClock {
 public:
  PauseClock() : ManualClock(kStart) {}
  // Time moves on before the hook runs, so on_pause acts after the wait and before the next
  // deletion attempt. The count it gets starts at 1.
  void sleep_for(std::chrono::milliseconds d) override {
    ManualClock::sleep_for(d);
    ++pauses;
    if (on_pause) on_pause(pauses);
  }
  int pauses = 0;
  std::function<void(int)> on_pause;
};

// machine_ is a member, so it is built before SetUp reads LOCALAPPDATA, which is dereferenced
// unchecked and must be set by then. The clock and the shell journal are global, hence their reset
// around each test.
class HealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock(&clock_);
    local_ = *platform::get_env("LOCALAPPDATA");
    dir_ = core::resolve_app_data_dir();
    explorer_ = platform::join(local_, "Microsoft\\Windows\\Explorer");
    ASSERT_TRUE(platform::create_dir_all(dir_));
    ASSERT_TRUE(platform::create_dir_all(explorer_));
    platform::clear_shell_journal();
  }
  // The platform keeps a pointer to clock_, which dies with the fixture, so the pointer has to be
  // withdrawn first.
  void TearDown() override { platform::set_clock(nullptr); }

  // Writes the stamp through the production writer, then overrides its modification time. The
  // order matters: writing last would put the file system's own time back, and whether a repair is
  // due depends on these times.
  void stamp(std::string_view name, int64_t at) {
    std::string p = platform::join(dir_, name);
    ASSERT_TRUE(core::write_stamp_file(p));
    ASSERT_TRUE(platform::set_modified(p, at));
  }
  // One second before the clock's start. The repair's own completion stamp carries the file
  // system's time, so it counts as newer as long as the machine's date lies after kStart.
  void request_repair() { stamp(core::kHealRequestStamp, kStart - 1000); }
  std::string put(const std::string& path) {
    EXPECT_TRUE(platform::write_file(path, std::string_view("cache")));
    return path;
  }
  // A missing log gives an empty list. Text after the last newline is not returned, so an entry
  // without its line end would show up as a missing line.
  Lines log() const {
    Lines out;
    auto text = platform::read_file(platform::join(dir_, core::kHealLogName));
    if (!text) return out;
    size_t start = 0;
    for (size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text->substr(start, nl - start));
    return out;
  }
  // Fits entries written before the first pause only; later ones carry a larger time and are
  // spelled out in the tests.
  static std::string line(std::string_view msg) { return fmt::format("[{}] {}", kStart, msg); }
  // The journal's calls, by name.
  static Lines calls() {
    Lines out;
    for (const auto& e : platform::shell_journal()) out.push_back(e["call"]);
    return out;
  }

  platform::TestMachine machine_;
  PauseClock clock_;
  // The helpers find stamps and log through dir_, so a test that moves the data folder has to
  // reassign it.
  std::string local_, dir_, explorer_;
};

TEST_F(HealTest, DueOnlyWhenTheRequestIsNewerThanTheCompletion) {
  struct Case {
    // nullopt means the stamp file does not exist, which differs from a very old stamp.
    std::optional<int64_t> asked, healed;
    bool due;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {std::nullopt, kStart, false},
      {kStart, std::nullopt, true},
      {kStart, kStart - 1, true},
      {kStart, kStart, false},
      {kStart, kStart + 1, false},
  };
  for (const auto& c : cases) {
    // Both stamps go before each case, or a file from the previous row would stand in for one that
    // should be absent.
    for (auto name : {core::kHealRequestStamp, core::kHealDoneStamp})
      (void)platform::remove_file(platform::join(dir_, name));
    if (c.asked) stamp(core::kHealRequestStamp, *c.asked);
    if (c.healed) stamp(core::kHealDoneStamp, *c.healed);
    // The comparison is strict: with both stamps at kStart the repair counts as done, while a
    // completion one millisecond older makes it due.
    EXPECT_EQ(core::heal_is_due(), c.due)
        << testing::PrintToString(c.asked) << " " << testing::PrintToString(c.healed);
  }
  EXPECT_EQ(core::file_mtime_millis(platform::join(dir_, "missing.stamp")), std::nullopt);
}

// Equal stamps mean not due. The repair must then return before its first log line and before
// taskkill, otherwise Explorer would be ended for nothing.
TEST_F(HealTest, NotDueEndsSilently) {
  stamp(core::kHealRequestStamp, kStart);
  stamp(core::kHealDoneStamp, kStart);
  core::repair_icon_cache();
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(calls().empty());
}

TEST_F(HealTest, ClearsTheCachesAndRestartsExplorer) {
  request_repair();
  // The caches live in two places: IconCache.db directly in the local data folder, the
  // iconcache_*.db files in Explorer's own folder.
  std::string root = put(platform::join(local_, "IconCache.db"));
  std::string c32 = put(platform::join(explorer_, "iconcache_32.db"));
  std::string cidx = put(platform::join(explorer_, "iconcache_idx.db"));
  // Only the exact, case-sensitive pattern is Explorer's.
  std::string upper = put(platform::join(explorer_, "IconCache_16.db"));
  std::string thumbs = put(platform::join(explorer_, "thumbcache_32.db"));

  core::repair_icon_cache();

  for (const auto& p : {root, c32, cidx}) EXPECT_FALSE(platform::exists(p)) << p;
  for (const auto& p : {upper, thumbs}) EXPECT_TRUE(platform::exists(p)) << p;
  EXPECT_EQ(log(), (Lines{line("heal start: killing explorer"),
                          line("heal done: explorer restarted with fresh iconcache")}));
  // Everything went on the first attempt, so no waiting is allowed and both log lines keep the
  // starting time.
  EXPECT_EQ(clock_.pauses, 0);
  auto journal = platform::shell_journal();
  ASSERT_EQ(calls(), (Lines{"taskkill", "explorer"}));
  EXPECT_EQ(journal[0]["args"], nlohmann::json({"/F", "/IM", "explorer.exe"}));
  // The completion stamp is what turns the request off; without it the same request would be due
  // again.
  EXPECT_TRUE(platform::exists(platform::join(dir_, core::kHealDoneStamp)));
  EXPECT_FALSE(core::heal_is_due());
}

TEST_F(HealTest, RetriesWhileAFileIsHeld) {
  request_repair();
  std::string held = put(platform::join(explorer_, "iconcache_48.db"));
  // The read-only attribute stands in for a lock: deletion fails as long as it is set.
  ASSERT_TRUE(platform::set_attributes(held, platform::kAttrReadonly));
  // Attempts 1 and 2 fail, each followed by a pause. The second pause lifts the attribute, so
  // attempt 3 succeeds at kStart + 200, which makes a pause 100 ms long.
  clock_.on_pause = [&](int n) {
    if (n == 2) (void)platform::set_attributes(held, platform::kAttrNormal);
  };
  core::repair_icon_cache();
  EXPECT_FALSE(platform::exists(held));
  EXPECT_EQ(log(), (Lines{line("heal start: killing explorer"),
                          fmt::format("[{}] heal cleared on attempt 3", kStart + 200),
                          fmt::format("[{}] heal done: explorer restarted with fresh iconcache",
                                      kStart + 200)}));
}

TEST_F(HealTest, GivesUpAfterThirtyAttemptsButRestartsExplorer) {
  request_repair();
  std::string held = put(platform::join(local_, "IconCache.db"));
  ASSERT_TRUE(platform::set_attributes(held, platform::kAttrReadonly));
  core::repair_icon_cache();
  // A pause follows each failed attempt, the last one included: 30 pauses of 100 ms put the final
  // entry at kStart + 3000.
  EXPECT_EQ(clock_.pauses, core::kHealMaxAttempts);
  ASSERT_EQ(log().size(), 2u);
  EXPECT_EQ(log()[1],
            fmt::format("[{}] heal incomplete: caches still locked, will retry on next exit",
                        kStart + 3000));
  // Explorer was ended before the deletion, so it has to be started again even though the cache is
  // still there.
  EXPECT_EQ(calls(), (Lines{"taskkill", "explorer"}));
  // No completion stamp is written, which leaves the request due for a later run.
  EXPECT_FALSE(platform::exists(platform::join(dir_, core::kHealDoneStamp)));
  EXPECT_TRUE(core::heal_is_due());
}

TEST_F(HealTest, AbortsWhenExplorerCannotBeEnded) {
  // Two ways to fail: an exit code other than success, and no exit code at all.
  for (std::optional<int> code : {std::optional<int>(128), std::optional<int>()}) {
    std::string cache = put(platform::join(local_, "IconCache.db"));
    // The log is removed for each round, since the expectation is for the two lines of one run
    // alone.
    request_repair();
    (void)platform::remove_file(platform::join(dir_, core::kHealLogName));
    // The injected function replaces the real taskkill, so an empty journal also proves that
    // Explorer was not started.
    core::repair_icon_cache([code] { return code; });
    EXPECT_EQ(log(),
              (Lines{line("heal start: killing explorer"), line("heal aborted: taskkill failed")}));
    EXPECT_TRUE(platform::exists(cache));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(core::heal_is_due());
  }
}

TEST_F(HealTest, WithoutLocalAppDataWorksInTheWorkingFolder) {
  std::string work = platform::join(local_, "work");
  ASSERT_TRUE(platform::create_dir_all(work));
  std::string cache = put(platform::join(local_, "IconCache.db"));
  // Working folder and variable belong to the whole process; both are put back before the checks
  // on the result.
  std::string before = platform::current_dir();
  ASSERT_TRUE(platform::set_current_dir(work));
  platform::unset_env("LOCALAPPDATA");
  EXPECT_EQ(core::resolve_app_data_dir(), work);
  // From here on stamp() and log() look in the working folder, where the repair now keeps its
  // files.
  dir_ = work;
  request_repair();
  core::repair_icon_cache();
  platform::set_env("LOCALAPPDATA", local_);
  ASSERT_TRUE(platform::set_current_dir(before));
  EXPECT_EQ(log(), (Lines{line("heal start: killing explorer"),
                          line("heal done: explorer restarted with fresh iconcache")}));
  // With the variable unset the repair cannot find the real local data folder, so the cache there
  // survives.
  EXPECT_TRUE(platform::exists(cache));
  EXPECT_TRUE(platform::exists(platform::join(work, core::kHealDoneStamp)));
}

TEST_F(HealTest, TheModeRunsOncePerProcess) {
  // The flag is global to the process and may be left set by an earlier test.
  core::HEAL_STARTED = false;
  request_repair();
  EXPECT_EQ(core::heal_icon_cache(), 0);
  EXPECT_EQ(log().size(), 2u);
  // Newer than the completion just written, so a repair is due again. The log staying at two lines
  // therefore shows that the flag, not the stamps, stops the second call.
  stamp(core::kHealRequestStamp, kFarFuture);
  ASSERT_TRUE(core::heal_is_due());
  EXPECT_EQ(core::heal_icon_cache(), 0);
  EXPECT_EQ(log().size(), 2u);
  EXPECT_TRUE(core::HEAL_STARTED);
}

TEST_F(HealTest, TheCommandStampsTheRequestAndStartsTheRepairCopy) {
  // The repair copy is this test program: let its start run a harmless stand-in instead.
  std::string exe = platform::current_exe();
  // The mapping goes by bare file name, hence the cut after the last backslash.
  platform::map_program(exe.substr(exe.find_last_of('\\') + 1), "/bin/true");
  core::CommandTable table;
  core::bind_core_commands(table);
  auto heal = [&] {
    return test_support::call_command(table, "force_refresh_iconcache", nlohmann::json::object(),
                                      test_support::Bound::Sync);
  };
  auto answer = heal();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(platform::read_file(platform::join(dir_, core::kHealRequestStamp)), "1");
  auto journal = platform::shell_journal();
  // One entry only: the command starts the copy and leaves ending Explorer to it, so no taskkill
  // appears here.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["call"], "create_process");
  EXPECT_EQ(journal[0]["args"], nlohmann::json({"--heal-iconcache"}));

  // Already repaired later than this request: the stamp is written, nothing is started.
  platform::clear_shell_journal();
  stamp(core::kHealDoneStamp, kFarFuture);
  // The command stamps a new request first, but the completion in the far future is still newer,
  // so no process is created.
  ASSERT_TRUE(heal());
  EXPECT_TRUE(platform::shell_journal().empty());
}

}  // namespace
