/*
 * Checks which shell notifications are sent after icon changes, in what order and with which
 * flags, by reading the journal of recorded shell calls. Single-folder, batch and plain folder
 * refreshes each have their own sequence. The last part replaces the clock with one that the test
 * steps by hand, to show that a burst of refresh requests collapses into one broadcast. That test
 * must let the refresh threads fall asleep before it moves time on.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "folder_icons/explorer_refresh.h"
#include "icons_fixture.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace icons_test {
namespace {

using namespace folder_icons;
using namespace std::chrono_literals;

class ExplorerRefresh : public IconsTest {};

// Trailing separators are dropped before the last part is cut off, and both slash kinds count. No
// separator at all gives no parent, whereas a leading one gives an empty parent, which is a
// different answer.
TEST_F(ExplorerRefresh, ParentPath) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  } cases[] = {
      {"D:\\Photos\\2024", "D:\\Photos"},
      {"D:\\Photos", "D:"},
      {"D:\\Photos\\", "D:"},
      {"D:/a/b//", "D:/a"},
      {"Photos", std::nullopt},
      {"\\x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_path_str(c.path), c.parent) << c.path;
}

TEST_F(ExplorerRefresh, SingleFolderNotifications) {
  mkdir("D:\\Photos");
  notify_folder_icon_changed("");
  notify_folder_icon_changed("\\\\?\\");
  nudge_folder_rename("\\\\?\\");
  EXPECT_TRUE(journal().empty());

  notify_folder_icon_changed("\\\\?\\D:\\Photos");
  notify_folder_icon_changed("Photos");
  nudge_folder_rename("D:\\Photos\\");
  std::vector<std::string> all;
  for (auto& r : journal()) all.push_back(describe(r));
  EXPECT_EQ(all, (std::vector<std::string>{"UPDATEITEM D:\\Photos", "UPDATEDIR D:", "UPDATEIMAGE",
                                           "UPDATEITEM Photos", "UPDATEIMAGE",
                                           "RENAMEFOLDER D:\\Photos\\ -> D:\\Photos__qov_tmp",
                                           "RENAMEFOLDER D:\\Photos__qov_tmp -> D:\\Photos\\"}));
  // The third call is the first UPDATEIMAGE. It carries no flush flag here, unlike the one the
  // batch worker sends.
  auto image = journal_calls("SHChangeNotify").at(2);
  EXPECT_EQ(note_flags(image), platform::kShcnfDword);
}

// Of six inputs two are empty after prefix removal, leaving four items and 4 x 2 = 8 rename notes.
// C:\a and c:\A fold into the first spelling seen, but Ä and ä stay apart.
TEST_F(ExplorerRefresh, BatchWorkerFoldsParentsByAsciiCaseOnly) {
  batch_refresh_worker({"C:\\a\\x", "c:\\A\\y", "C:\\Ä\\x", "C:\\ä\\y\\", "\\\\?\\", ""});
  std::vector<std::string> dirs = notes(platform::kShcneUpdateDir);
  EXPECT_EQ(dirs,
            (std::vector<std::string>{"UPDATEDIR C:\\a", "UPDATEDIR C:\\Ä", "UPDATEDIR C:\\ä"}));
  EXPECT_EQ(notes(platform::kShcneRenameFolder).size(), 8u);
  // The fourth folder's outward rename sits at index 3, so all outward renames come before the
  // renames back. The trailing backslash of the input is gone in both names.
  EXPECT_EQ(notes(platform::kShcneRenameFolder)[3], "RENAMEFOLDER C:\\ä\\y -> C:\\ä\\y__qov_tmp");
  EXPECT_EQ(notes(platform::kShcneUpdateItem).size(), 4u);
  // The logged count is that of the inputs, skipped ones included.
  EXPECT_NE(read(platform::join(data_dir_, "desktop_ini_diag.log")).find("batch notify done n=6"),
            std::string::npos);
}

TEST_F(ExplorerRefresh, EmptyBatchStillRefreshesAndBroadcasts) {
  batch_refresh_worker({});
  std::vector<std::string> all;
  for (auto& r : journal()) all.push_back(describe(r));
  EXPECT_EQ(all, (std::vector<std::string>{"UPDATEIMAGE", "REFRESH", "ASSOCCHANGED", "BROADCAST"}));
  EXPECT_EQ(note_flags(journal_calls("SHChangeNotify").at(0)),
            platform::kShcnfDword | platform::kShcnfFlush);
}

// Each folder is renamed there and back before the next one, unlike in the batch worker. Neither
// folder exists on disk, so the notes do not depend on that.
TEST_F(ExplorerRefresh, RefreshFoldersWorkerNudgesThenBroadcastsDirectly) {
  spawn_refresh_folders({"D:\\a", "D:\\b"});
  std::vector<std::string> all;
  for (auto& r : journal()) all.push_back(describe(r));
  EXPECT_EQ(all, (std::vector<std::string>{
                     "RENAMEFOLDER D:\\a -> D:\\a__qov_tmp", "RENAMEFOLDER D:\\a__qov_tmp -> D:\\a",
                     "RENAMEFOLDER D:\\b -> D:\\b__qov_tmp", "RENAMEFOLDER D:\\b__qov_tmp -> D:\\b",
                     "ASSOCCHANGED", "BROADCAST"}));
  auto msg = journal_calls(kBroadcastCall).at(0);
  EXPECT_EQ(msg.dump().find("Environment") != std::string::npos, true) << msg.dump();
}

TEST_F(ExplorerRefresh, NowMillisNeverGoesBelowZero) {
  for (auto [wall, expected] : {std::pair<int64_t, int64_t>{-5'000, 0},
                                {0, 0},
                                {1, 1},
                                {1'700'000'000'123, 1'700'000'000'123}}) {
    clock_.set_wall(wall);
    EXPECT_EQ(platform::unix_now_ms(), expected) << wall;
  }
}

// The log line starts with the clock's milliseconds. The earlier working folder is put back before
// the log is read by its absolute path.
TEST_F(ExplorerRefresh, DiagLineGoesToTheWorkingFolderWithoutLocalAppData) {
  mkdir("D:\\work");
  const std::string saved = platform::current_dir();
  ASSERT_TRUE(platform::set_current_dir("D:\\work"));
  platform::unset_env("LOCALAPPDATA");
  clock_.set_wall(1'234);
  append_desktop_ini_diag("hello");
  ASSERT_TRUE(platform::set_current_dir(saved));
  EXPECT_EQ(read("D:\\work\\desktop_ini_diag.log"), "[1234] hello\n");
}

// A clock whose sleepers wake only when the test moves time on.
class SteppedClock : public platform::Clock {
 public:
  int64_t now_unix_ms() override {
    std::lock_guard lk(m_);
    return now_;
  }
  std::chrono::nanoseconds monotonic() override { return std::chrono::milliseconds(now_unix_ms()); }
  // Each sleeper lists its deadline while it waits and removes it itself on waking, so a past
  // deadline still in the list means that its thread has not run on yet. Equal deadlines are
  // interchangeable, so erasing the first match is enough.
  void sleep_for(std::chrono::milliseconds d) override {
    std::unique_lock lk(m_);
    const int64_t until = now_ + d.count();
    deadlines_.push_back(until);
    cv_.wait(lk, [&] { return now_ >= until; });
    deadlines_.erase(std::find(deadlines_.begin(), deadlines_.end(), until));
  }
  void advance(std::chrono::milliseconds d) {
    {
      std::lock_guard lk(m_);
      now_ += d.count();
    }
    cv_.notify_all();
    settle();
  }
  // Waits until every refresh thread is asleep with a deadline still ahead, or gone.
  void settle() {
    for (;;) {
      {
        std::lock_guard lk(m_);
        const auto ahead = std::count_if(deadlines_.begin(), deadlines_.end(),
                                         [&](int64_t t) { return t > now_; });
        // Both comparisons are needed: the first waits for threads that are running and not yet
        // asleep, the second for sleepers whose time has come but who have not woken.
        if (ahead == live_refresh_threads() && ahead == static_cast<long>(deadlines_.size()))
          return;
      }
      // A short real sleep with the mutex released, so that the other threads can take it and make
      // progress.
      std::this_thread::sleep_for(1ms);
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int64_t now_ = 1'000'000;
  std::vector<int64_t> deadlines_;
};

// Nine steps of 100 ms separate the ten requests, so the last falls at 900 ms. The broadcast must
// follow 400 to 800 ms after that one, not after the first.
TEST_F(ExplorerRefresh, BurstOfRequestsGivesOneBroadcastAfterTheQuietPeriod) {
  SteppedClock stepped;
  platform::set_clock(&stepped);
  const int64_t start = stepped.now_unix_ms();
  for (int i = 0; i < 10; ++i) {
    if (i) stepped.advance(100ms);
    request_shell_refresh();
    // The worker must have its deadline listed before time moves, or its sleep would be counted
    // from a later moment.
    stepped.settle();
  }
  const int64_t last_request = stepped.now_unix_ms();
  EXPECT_EQ(last_request - start, 900);
  std::optional<int64_t> broadcast_at;
  for (int step = 0; step < 20 && !broadcast_at; ++step) {
    stepped.advance(100ms);
    if (!platform::shell_journal().empty()) broadcast_at = stepped.now_unix_ms();
  }
  ASSERT_TRUE(broadcast_at);
  EXPECT_GE(*broadcast_at - last_request, 400);
  EXPECT_LE(*broadcast_at - last_request, 800);
  EXPECT_EQ(live_refresh_threads(), 0);
  EXPECT_EQ(broadcast_count(), 1);

  // A later request earns exactly one more.
  request_shell_refresh();
  stepped.settle();
  // Ten steps make one second, past the 800 ms allowed above, so a surplus broadcast would have
  // time to show.
  for (int step = 0; step < 10; ++step) stepped.advance(100ms);
  EXPECT_EQ(broadcast_count(), 2);
  platform::set_clock(&clock_);
}

}  // namespace
}  // namespace icons_test
