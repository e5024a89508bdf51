/*
 * Checks the helper that tells the Windows Shell about changed folders, from splitting its command
 * line to the Shell calls and log lines it leaves behind. The fixture sets a manual clock and
 * empties the Shell journal; a test then runs the helper in process or as a started program.
 * Afterwards notifications() turns the journal into short texts, which are compared with texts
 * built by item() and dir() and the shared constants. The comparison is exact, so both the order
 * and the number of calls matter.
 */
#include <chrono>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "refresh_notifier/notify_helper.h"
#include "refresh_notifier/notify_log.h"
#include "test_support/test_machine.h"

namespace {

using refresh_notifier::folder_list;
using refresh_notifier::notify_helper_main;

// Wall time in milliseconds at which the manual clock starts; the expected log stamps are counted
// from it.
constexpr int64_t kStartMs = 1'700'000'000'000;

// The notifier's Shell calls in order, one compact text each.
std::vector<std::string> notifications() {
  // Journal entries for calls other than the two below are left out, so they can't disturb a
  // comparison.
  std::vector<std::string> out;
  for (const nlohmann::json& r : platform::shell_journal()) {
    std::string call = r.value("call", "");
    if (call == "SHChangeNotify") {
      // {:#x} writes lower-case hex with its 0x, which is the form the expected texts below must
      // use.
      out.push_back(fmt::format("notify {:#x} {:#x} [{}] [{}]", r["event"].get<uint32_t>(),
                                r["flags"].get<uint32_t>(), r["path1"].get<std::string>(),
                                r["path2"].get<std::string>()));
    } else if (call == "SendMessageTimeout") {
      out.push_back(fmt::format("broadcast {} {:#x} {} [{}] {:#x} {}", r["hwnd"].get<std::string>(),
                                r["msg"].get<uint32_t>(), r["wparam"].get<uint64_t>(),
                                r["lparam"].get<std::string>(), r["flags"].get<uint32_t>(),
                                r["timeout_ms"].get<uint32_t>()));
    }
  }
  return out;
}

// item() and dir() differ only in the event, 0x2000 against 0x1000. The flags are the same, and
// the second path stays empty.
std::string item(const std::string& path) {
  return "notify 0x2000 0x1005 [" + path + "] []";
}
std::string dir(const std::string& path) {
  return "notify 0x1000 0x1005 [" + path + "] []";
}
// These three texts name no folder. kImage is expected after each folder's own notices, while
// kAssoc and kBroadcast come once, at the end of the run.
const std::string kImage = "notify 0x8000 0x3003 [] [-1]";
const std::string kAssoc = "notify 0x8000000 0x1000 [] []";
const std::string kBroadcast = "broadcast HWND_BROADCAST 0x1a 0 [Environment] 0x2 2000";

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp only works out the data folder's path and does not create it. A test that expects a
    // log has to create the folder itself.
    platform::set_clock(&clock_);
    data_dir_ = platform::get_env("LOCALAPPDATA").value_or("") + "\\com.brindlecove.app";
    log_ = data_dir_ + "\\dll_debug.log";
    platform::clear_shell_journal();
  }
  // The platform keeps a pointer to clock_, a member of this fixture, so it is taken back before
  // the fixture is destroyed and the pointer would dangle.
  void TearDown() override { platform::set_clock(nullptr); }

  std::string read_log(const std::string& path) const {
    return platform::read_file(path).value_or("<none>");
  }

  platform::TestMachine machine_;
  platform::ManualClock clock_{kStartMs};
  std::string data_dir_, log_;
};

struct SplitCase {
  const char* command_line;
  std::vector<std::string> folders;
};

TEST(FolderList, SplitsLikeTheCRuntimeAndDropsVerbatimPrefixAndEmpties) {
  const SplitCase cases[] = {
      {R"(qov-notify.exe)", {}},
      {R"("C:\Program Files\B\qov-notify.exe" "\\?\C:\A" "")", {R"(C:\A)"}},
      {R"(qov-notify.exe "C:\My Files\A"   C:\B	"D:\C")",
       {R"(C:\My Files\A)", R"(C:\B)", R"(D:\C)"}},
      {R"(qov-notify.exe \\?\ "" \\?\)", {}},
      // Only one prefix goes; a doubled one leaves the second.
      {R"(qov-notify.exe "\\?\\\?\C:\A")", {R"(\\?\C:\A)"}},
      // "" inside quotes is one literal quote and the quoted part goes on.
      {R"(qov-notify.exe "C:\a""b c")", {R"(C:\a"b c)"}},
      // Backslashes before a quote halve; an odd one makes the quote literal.
      {R"(qov-notify.exe "C:\A\\" C:\B\"x)", {R"(C:\A\)", R"(C:\B"x)"}},
      // The program name: a quote only toggles quoting, backslashes stay.
      {R"("C:\x\"qov-notify.exe C:\A)", {R"(C:\A)"}},
  };
  for (const SplitCase& c : cases)
    EXPECT_EQ(folder_list(c.command_line), c.folders) << c.command_line;
}

TEST_F(NotifierTest, NoFoldersMeansNoLogAndNoNotification) {
  // With the data folder in place, a missing log means that the helper chose not to write, not
  // that it had nowhere to write.
  ASSERT_TRUE(platform::create_dir_all(data_dir_));
  // The second command line has arguments, but both reduce to nothing, so it must behave like the
  // one that has none.
  for (const char* cl : {"qov-notify.exe", R"(qov-notify.exe "" \\?\)"}) {
    EXPECT_EQ(notify_helper_main(cl), 0);
  }
  EXPECT_TRUE(notifications().empty());
  EXPECT_FALSE(platform::exists(log_));
}

TEST_F(NotifierTest, NotifiesEachFolderThenRefreshesGloballyAfterThePause) {
  ASSERT_TRUE(platform::create_dir_all(data_dir_));
  // The earlier line is there to show that the helper appends to the log.
  ASSERT_TRUE(platform::write_file(log_, "[1] earlier line\n"));
  ASSERT_TRUE(platform::create_dir_all(R"(C:\Work\A)"));
  ASSERT_TRUE(platform::write_file(R"(C:\Work\A\desktop.ini)", "[.ShellClassInfo]\r\n"));
  // C:\Work\B does not exist and is notified all the same; C:\ is a root without a parent.
  EXPECT_EQ(notify_helper_main(R"(qov-notify.exe "\\?\C:\Work\A" "C:\Work\B" C:\)"), 0);

  EXPECT_EQ(notifications(), (std::vector<std::string>{
                                 item(R"(C:\Work\A\desktop.ini)"), item(R"(C:\Work\A)"),
                                 dir(R"(C:\Work)"), kImage, item(R"(C:\Work\B)"), dir(R"(C:\Work)"),
                                 kImage, item(R"(C:\)"), kImage, kAssoc, kBroadcast}));
  // Appended, not truncated; the global refresh follows the 120 ms pause.
  EXPECT_EQ(read_log(log_), fmt::format("[1] earlier line\n"
                                        "[{0}] [qov-notify] start: count=3\n"
                                        "[{0}] [qov-notify] item notify done\n"
                                        "[{1}] [qov-notify] global refresh done\n",
                                        kStartMs, kStartMs + 120));
}

TEST_F(NotifierTest, LogNeedsItsFolderAndFollowsLocalAppData) {
  // No data folder: nothing written, nothing created, the run still notifies.
  EXPECT_EQ(notify_helper_main(R"(qov-notify.exe "C:\A")"), 0);
  EXPECT_FALSE(platform::exists(data_dir_));
  EXPECT_EQ(notifications().size(), 5u);

  // LOCALAPPDATA unset: relative to the current folder.
  std::string local = *platform::get_env("LOCALAPPDATA");
  // The current folder and LOCALAPPDATA are kept so that both can be put back once the log line is
  // written.
  std::string cwd = platform::current_dir();
  ASSERT_TRUE(platform::create_dir_all(R"(C:\Here\com.brindlecove.app)"));
  ASSERT_TRUE(platform::set_current_dir(R"(C:\Here)"));
  platform::unset_env("LOCALAPPDATA");
  EXPECT_EQ(refresh_notifier::log_file_path(), R"(com.brindlecove.app\dll_debug.log)");
  clock_.set_wall(-5);  // a clock before 1970 logs 0
  refresh_notifier::notify_helper_log("x");
  platform::set_env("LOCALAPPDATA", local);
  ASSERT_TRUE(platform::set_current_dir(cwd));
  EXPECT_EQ(read_log(R"(C:\Here\com.brindlecove.app\dll_debug.log)"), "[0] [qov-notify] x\n");
}

TEST_F(NotifierTest, StartsAsAWindowsProgramFromAQuotedCommandLine) {
  ASSERT_TRUE(platform::create_dir_all(data_dir_));
  ASSERT_TRUE(platform::create_dir_all(R"(C:\Work\My A)"));
  ASSERT_TRUE(platform::write_file(R"(C:\Work\My A\desktop.ini)", "[.ShellClassInfo]\r\n"));
  platform::ProcessOptions opts;
  // Waiting matters, because the journal and the log are read right after this call and must be
  // complete by then.
  opts.wait = true;
  opts.capture_output = true;
  opts.timeout = std::chrono::seconds(60);
  auto run = platform::create_process(
      "", R"("C:\Program Files\Brindlecove\qov-notify.exe" "\\?\C:\Work\My A" "D:\Other B")", opts);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, "");  // nothing on the console
  EXPECT_EQ(run->err, "");

  // Four calls for My A, three for Other B and two global ones. A folder directly under a root
  // still has that root notified as its parent.
  EXPECT_EQ(notifications(),
            (std::vector<std::string>{item(R"(C:\Work\My A\desktop.ini)"), item(R"(C:\Work\My A)"),
                                      dir(R"(C:\Work)"), kImage, item(R"(D:\Other B)"),
                                      dir(R"(D:\)"), kImage, kAssoc, kBroadcast}));
  // The searches start at the closing bracket, which leaves the time stamps out of the check.
  std::string log = read_log(log_);
  EXPECT_NE(log.find("] [qov-notify] start: count=2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] [qov-notify] global refresh done\n"), std::string::npos) << log;
}

}  // namespace
