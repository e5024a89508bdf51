/*
 * Checks the log files themselves: the diagnostic log, the crash entries and their exact text, and
 * the draining of entries. A failure caught by core::guarded, or one that escapes a thread,
 * becomes an entry in a file named after the current second and is also added to crash_all.log. A
 * drain returns and deletes the files per second but leaves crash_all.log alone. The manual clock
 * decides the file names, so a test that needs separate files has to advance it between entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/logs.h"
#include "db_test_support.h"
#include "platform/env.h"

namespace {

class LogsTest : public core_test::MachineTest {
 protected:
  std::string crash_dir() const { return platform::join(data_dir(), "crash_logs"); }
  // A file that cannot be read gives the same empty text as an empty file, so a test that must
  // tell them apart uses platform::exists.
  std::string read(const std::string& win) const { return platform::read_file(win).value_or(""); }
  std::string entry_file(int64_t secs) const {
    return platform::join(crash_dir(), "crash_" + std::to_string(secs) + ".log");
  }
  int64_t now_secs() { return clock_.now_unix_ms() / 1000; }
};

// Gives one part more than there are breaks: "a\r\nb\r\n" becomes "a", "b" and an empty rest. A
// lone "\n" does not split, so a message with such a break stays in one part.
std::vector<std::string> split_crlf(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = s.find("\r\n", start)) != std::string::npos; start = p + 2) {
    out.push_back(s.substr(start, p - start));
  }
  out.push_back(s.substr(start));
  return out;
}

size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST_F(LogsTest, DiagLogAppendsStampedLines) {
  clock_.set_wall(1'700'000'123'456);
  core::diag_log("main close -> full exit");
  core::diag_log("two\nlines");
  // The stamp is the clock's 1700000123456 ms cut to whole seconds. A line break inside a message
  // is kept, and the second half gets no stamp of its own.
  EXPECT_EQ(read(platform::join(data_dir(), "diag.log")),
            "[1700000123] main close -> full exit\n[1700000123] two\nlines\n");
}

TEST_F(LogsTest, DiagLogWithoutLocalAppDataWritesNothing) {
  // SetUp has made this folder, so it must go first; otherwise the search below would find it
  // whatever diag_log does.
  ASSERT_TRUE(platform::remove_dir(data_dir()));
  platform::unset_env("LOCALAPPDATA");
  core::diag_log("lost");
  std::vector<std::string> found;
  for (auto it = std::filesystem::recursive_directory_iterator(machine_.root());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const auto name = it->path().filename().string();
    if (name == "diag.log" || name == "com.brindlecove.app") found.push_back(it->path());
  }
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(found.empty()) << found.front();
}

// The stamp is the time plus 8 hours, or 28800 seconds. The pair 1709222399 and 1709222400 lies
// one second apart across the end of a leap-year February, so an error in the day count shows at
// once.
TEST(CrashTimestampTest, UtcPlusEightWithGregorianRules) {
  struct Case {
    int64_t unix_secs;
    const char* stamp;
  };
  const Case cases[] = {
      {0, "1970-01-01 08:00:00"},
      {-5, "1970-01-01 08:00:00"},          // before 1970 counts as 1970
      {1767213000, "2026-01-01 04:30:00"},  // 2025-12-31 20:30 UTC: next day and year
      {1709222400, "2024-03-01 00:00:00"},  // 2024-02-29 16:00 UTC
      {1709222399, "2024-02-29 23:59:59"},
      {951753600, "2000-02-29 00:00:00"},   // divisible by 400: leap
      {4107513600, "2100-03-01 00:00:00"},  // divisible by 100 only: not leap
      {1735664399, "2025-01-01 00:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::crash_timestamp(c.unix_secs), c.stamp) << c.unix_secs;
}

TEST_F(LogsTest, ThreadFailureIsWrittenInTheExactFormat) {
  clock_.set_wall(1767213000'000);  // 2025-12-31 20:30:00 UTC
  // Taken once and handed to guarded, so the file, line and column expected below are the very
  // ones that the message reports.
  const auto where = std::source_location::current();
  testing::internal::CaptureStderr();
  bool ok = true;
  // guarded catches the exception and returns false. An exception leaving the thread's function
  // would end the whole process instead.
  std::thread t([&] { ok = core::guarded([] { throw std::runtime_error("索引越界 7"); }, where); });
  t.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);

  const std::string message = std::string("panicked at ") + where.file_name() + ":" +
                              std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                              ":\n索引越界 7";
  EXPECT_EQ(err, "Panic: " + message + "\n");

  const std::string text = read(entry_file(1767213000));
  ASSERT_TRUE(text.ends_with("\r\n\r\n"));
  const auto lines = split_crlf(text);
  // The count works because the message and the call stack each fill one part: the break inside
  // the message is a lone "\n", which split_crlf does not cut.
  ASSERT_EQ(lines.size(), 11u);  // ten lines and the empty rest after the last break
  EXPECT_EQ(lines[0], std::string(40, '='));
  EXPECT_EQ(lines[1], "时间: 2026-01-01 04:30:00");
  EXPECT_EQ(lines[2], "类型: Native Panic");
  EXPECT_EQ(lines[3], "消息: " + message);
  EXPECT_EQ(lines[4], "版本: 1.1.80");
  EXPECT_EQ(lines[5], std::string(40, '-'));
  EXPECT_EQ(lines[6], "调用栈:");
  EXPECT_FALSE(lines[7].empty());  // the call stack
  EXPECT_EQ(lines[8], std::string(40, '='));
  EXPECT_EQ(lines[9], "");
  EXPECT_EQ(read(platform::join(crash_dir(), "crash_all.log")), text);
}

// The message depends on what was thrown. A number has no text, so only the location remains,
// without the colon and line break. The byte \xff is not valid UTF-8 and is replaced by the three
// bytes of U+FFFD, which keeps the entry readable as text.
TEST_F(LogsTest, PayloadKindsGiveTheirMessages) {
  const auto where = std::source_location::current();
  const std::string at = std::string("panicked at ") + where.file_name() + ":" +
                         std::to_string(where.line()) + ":" + std::to_string(where.column());
  struct Case {
    std::function<void()> fail;
    std::string message;
  };
  const Case cases[] = {
      {[] { throw 42; }, at},  // not text: ends with the column
      {[] { throw std::string("text payload"); }, at + ":\ntext payload"},
      {[] { throw std::logic_error("bad \xff byte"); }, at + ":\nbad \xEF\xBF\xBD byte"},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    clock_.advance(std::chrono::seconds(1));
    EXPECT_FALSE(core::guarded(c.fail, where));
    const auto lines = split_crlf(read(entry_file(now_secs())));
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[3], "消息: " + c.message);
  }
  // The captured text is not needed, but the capture has to be closed before the next one can
  // start.
  testing::internal::GetCapturedStderr();

  // A deliberate panic reports where it was raised, not where it was caught.
  clock_.advance(std::chrono::seconds(1));
  const auto raised = std::source_location::current();
  testing::internal::CaptureStderr();
  // guarded gets no location here and so falls back on its own, which differs from the one given
  // to panic. The entry must show the latter.
  EXPECT_FALSE(core::guarded([&] { core::panic("数据库初始化完全失败，无法启动应用", raised); }));
  testing::internal::GetCapturedStderr();
  const auto lines = split_crlf(read(entry_file(now_secs())));
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[3], std::string("消息: panicked at ") + raised.file_name() + ":" +
                          std::to_string(raised.line()) + ":" + std::to_string(raised.column()) +
                          ":\n数据库初始化完全失败，无法启动应用");
}

// The location always ends the details. A stack, when there is one, comes before it, and then the
// location moves to its own line, indented by two spaces.
TEST_F(LogsTest, FrontendErrorDetails) {
  struct Case {
    const char* stack;
    const char* details;
  };
  const Case cases[] = {
      {"", "at unhandledrejection:0:0"},
      {"TypeError: x\n    at f (app.js:1:2)",
       "TypeError: x\n    at f (app.js:1:2)\n  at unhandledrejection:0:0"},
  };
  for (const auto& c : cases) {
    clock_.advance(std::chrono::seconds(1));
    core::write_frontend_error("boom", "unhandledrejection", "0", "0", c.stack);
    EXPECT_EQ(read(entry_file(now_secs())),
              core::format_crash_entry(core::crash_timestamp(now_secs()), "Frontend Error", "boom",
                                       c.details));
  }
}

// The clock stands still between the two writes, so both have the same file name. The second must
// be appended, not replace the first.
TEST_F(LogsTest, EntriesOfOneSecondShareAFile) {
  core::write_crash_log("Frontend Error", "first", "a");
  core::write_crash_log("Frontend Error", "second", "b");
  const std::string stamp = core::crash_timestamp(now_secs());
  const std::string both = core::format_crash_entry(stamp, "Frontend Error", "first", "a") +
                           core::format_crash_entry(stamp, "Frontend Error", "second", "b");
  EXPECT_EQ(read(entry_file(now_secs())), both);
  EXPECT_EQ(read(platform::join(crash_dir(), "crash_all.log")), both);
}

// Only files of the entry kind are touched. crash_bad.log is not valid UTF-8: it is deleted but
// not returned, so it cannot come up again at each drain. notes.txt stays, and so does
// crash_all.log, although its name also begins with "crash_" and ends with ".log".
TEST_F(LogsTest, DrainReturnsEntryFilesOnceAndLeavesOthers) {
  core::write_crash_log("Frontend Error", "m", "d");
  const std::string entry = read(entry_file(now_secs()));
  ASSERT_TRUE(
      platform::write_file(platform::join(crash_dir(), "notes.txt"), std::string_view("n")));
  ASSERT_TRUE(platform::write_file(platform::join(crash_dir(), "crash_bad.log"),
                                   std::string_view("\xff\xfe")));

  EXPECT_EQ(core::drain_crash_logs(), std::vector<std::string>{entry});
  EXPECT_TRUE(core::drain_crash_logs().empty());
  EXPECT_FALSE(platform::exists(entry_file(now_secs())));
  EXPECT_FALSE(platform::exists(platform::join(crash_dir(), "crash_bad.log")));
  EXPECT_TRUE(platform::exists(platform::join(crash_dir(), "notes.txt")));
  EXPECT_EQ(read(platform::join(crash_dir(), "crash_all.log")), entry);
}

// The limit is 20000 characters. The first text has 30000 characters of 3 bytes each and is cut to
// 20000, which is 60000 bytes. The mixed text has 9000 characters and must come back whole,
// although its 25000 bytes would exceed a limit counted in bytes.
TEST_F(LogsTest, DrainCutsByCharactersNotBytes) {
  std::string chinese;
  for (int i = 0; i < 30000; ++i) chinese += "错";
  std::string mixed(1000, 'a');
  for (int i = 0; i < 8000; ++i) mixed += "误";  // 9000 characters in 25000 bytes
  ASSERT_EQ(mixed.size(), 25000u);
  // No entry has been written yet in this test, so the folder for the hand-made files has to be
  // created first.
  ASSERT_TRUE(platform::create_dir_all(crash_dir()));
  ASSERT_TRUE(platform::write_file(platform::join(crash_dir(), "crash_1.log"), chinese));
  ASSERT_TRUE(platform::write_file(platform::join(crash_dir(), "crash_2.log"), mixed));

  auto got = core::drain_crash_logs();
  // Sorted by size to get a fixed order: the mixed text with 25000 bytes comes before the cut one
  // with 60000.
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], mixed);
  EXPECT_EQ(got[1], chinese.substr(0, 60000));
}

// The clock does not move, so all 60 entries go to one file name, which the drains keep removing
// while the writer appends. An entry added between a drain's reading and its deleting would be
// lost if the two sides did not exclude each other.
TEST_F(LogsTest, EntriesWrittenDuringDrainsAreNotLost) {
  constexpr int kEntries = 60;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kEntries; ++i) core::write_crash_log("Frontend Error", "e", "d");
    done = true;
  });
  std::string drained;
  while (!done) {
    for (auto& t : core::drain_crash_logs()) drained += t;
  }
  writer.join();
  // Picks up the entries written after the last drain of the loop. It must follow the join, when
  // no more can come.
  for (auto& t : core::drain_crash_logs()) drained += t;
  // An exact count shows both that no entry was lost and that none was returned twice.
  EXPECT_EQ(count_of(drained, "类型: Frontend Error"), size_t(kEntries));
  EXPECT_EQ(count_of(read(platform::join(crash_dir(), "crash_all.log")), "类型: Frontend Error"),
            size_t(kEntries));
}

using LogsDeathTest = LogsTest;

TEST_F(LogsDeathTest, EscapedFailureIsRecordedAndEndsWith101) {
  // The "fast" style forks the child from this point, so it shares the data folder that SetUp
  // made. The "threadsafe" style would start the test again in a new process.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        core::install_panic_hook();
        std::thread([] { throw std::runtime_error("escaped"); }).join();
      },
      testing::ExitedWithCode(101), "Panic: panicked at .*:\nescaped");
  // The child's memory is gone, but the file it wrote before exiting is not, so the parent can
  // drain the entry.
  const auto drained = core::drain_crash_logs();
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_NE(drained[0].find("类型: Native Panic\r\n消息: panicked at "), std::string::npos);
}

}  // namespace
