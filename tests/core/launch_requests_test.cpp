// Launch requests: reading the switches, the second-start hand-over, the pending vault slot.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/launch_requests.h"
#include "core/startup_hooks.h"
#include "platform/clock.h"
#include "test_support/fake_app.h"

namespace {

using Args = std::vector<std::string>;

// Each row goes through both readers, so it also shows that a switch of one kind is not taken for
// the other. Switches are case-sensitive, and one with nothing after it gives no value.
TEST(LaunchArgsTest, FolderSwitches) {
  struct Case {
    Args args;
    std::optional<std::string> replace, restore;
  } cases[] = {
      {{"app.exe", "--replace", "C:\\A"}, "C:\\A", std::nullopt},
      {{"app.exe", "--replace-folder", "C:\\A"}, "C:\\A", std::nullopt},
      // Quotes that reached the argument are trimmed from both ends.
      {{"app.exe", "--replace", "\"C:\\My Folder\""}, "C:\\My Folder", std::nullopt},
      // A value of quotes only is skipped, and the next pair counts.
      {{"app.exe", "--replace", "\"\"", "--replace", "C:\\B"}, "C:\\B", std::nullopt},
      // The first occurrence of either form decides.
      {{"app.exe", "--replace-folder", "C:\\A", "--replace", "C:\\B"}, "C:\\A", std::nullopt},
      {{"app.exe", "--replace"}, std::nullopt, std::nullopt},
      // The program path is never read as a switch.
      {{"--replace", "C:\\A"}, std::nullopt, std::nullopt},
      {{"app.exe", "--REPLACE", "C:\\A"}, std::nullopt, std::nullopt},
      {{"app.exe", "--replace", "C:\\A", "--restore-folder", "C:\\R"}, "C:\\A", "C:\\R"},
      {{"app.exe", "--restore", "C:\\R"}, std::nullopt, "C:\\R"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::replace_folder_arg(c.args), c.replace) << testing::PrintToString(c.args);
    EXPECT_EQ(core::restore_folder_arg(c.args), c.restore) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(core::arg_value_after({"app.exe", "--vault-open", "\"D:\\x.zqlock\""}, "--vault-open"),
            "D:\\x.zqlock");
  // The switch is the last argument, so there is no value to take and the result is empty rather
  // than an empty text.
  EXPECT_EQ(core::arg_value_after({"app.exe", "--vault-encrypt"}, "--vault-encrypt"), std::nullopt);
}

// The pending vault request lives outside the fixture and would carry over from one test to the
// next. Taking it empties the slot, so it is taken and dropped both before and after each test.
class SecondInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)core::take_pending_vault_request(); }
  void TearDown() override { (void)core::take_pending_vault_request(); }
  app_shell::FakeApp app_;
};

TEST_F(SecondInstanceTest, NoSwitchBringsTheMainWindowForward) {
  // Minimized first, so that the test can tell whether the window was really restored and not just
  // shown.
  app_.fake_window("main")->minimized = true;
  core::on_second_instance(app_, {"app.exe"}, "C:\\");
  auto* main = app_.fake_window("main");
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(main->visible && !main->minimized && main->focused);
  EXPECT_TRUE(app_.emitted().empty());
}

// The command line names the restore first, yet the replace event must come first: the order is
// fixed by the handler, not by the arguments. The quotes around C:\A are gone from the payload.
TEST_F(SecondInstanceTest, FolderRequestsBecomeEventsReplaceFirst) {
  core::on_second_instance(app_, {"app.exe", "--restore", "C:\\R", "--replace", "\"C:\\A\""}, "");
  auto ev = app_.emitted();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].event, "replace-folder-icon");
  EXPECT_EQ(ev[0].payload, "C:\\A");
  EXPECT_EQ(ev[0].target, "");
  EXPECT_EQ(ev[1].event, "restore-folder-icon");
  EXPECT_EQ(ev[1].payload, "C:\\R");
}

// The event carries no path, only null. The vault page learns what to do by taking the pending
// request, so the slot has to hold it as well as the event being sent.
TEST_F(SecondInstanceTest, VaultRequestLeavesMainAloneAndTellsTheVaultWindow) {
  core::on_second_instance(
      app_, {"app.exe", "--vault-encrypt", "C:\\F", "--vault-open", "C:\\F.zqlock"}, "");
  EXPECT_TRUE(app_.fake_window("main")->calls().empty());
  auto ev = app_.emitted();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].target, "vault");
  EXPECT_EQ(ev[0].event, "vault-request");
  EXPECT_TRUE(ev[0].payload.is_null());
  // "--vault-open" wins over "--vault-encrypt".
  EXPECT_EQ(core::take_pending_vault_request(),
            (core::PendingVaultRequest{"open", "C:\\F.zqlock"}));
}

// The slot holds a single request: C:\B replaces C:\A instead of queueing behind it, and the
// second take finds nothing.
TEST_F(SecondInstanceTest, PendingRequestIsTakenOnceAndTheLaterOneWins) {
  core::on_second_instance(app_, {"app.exe", "--vault-encrypt", "C:\\A"}, "");
  core::on_second_instance(app_, {"app.exe", "--vault-encrypt", "C:\\B"}, "");
  EXPECT_EQ(core::take_pending_vault_request(), (core::PendingVaultRequest{"encrypt", "C:\\B"}));
  EXPECT_EQ(core::take_pending_vault_request(), std::nullopt);
}

// The folder event does not depend on the main window: with it removed, the request still sends
// its one event.
TEST_F(SecondInstanceTest, MissingWindowsAreSkipped) {
  app_.remove_window("main");
  core::on_second_instance(app_, {"app.exe", "--replace", "C:\\A"}, "");
  EXPECT_EQ(app_.emitted().size(), 1u);
}

// Both the clock and the journal hook are process-wide, so TearDown puts them back; a hook left
// behind would also run in later tests.
class DelayedRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock_); }
  void TearDown() override {
    platform::set_clock(nullptr);
    core::startup_hooks().recover_vault_journals = nullptr;
  }
  platform::ManualClock clock_;
  app_shell::FakeApp app_;
};

TEST_F(DelayedRequestTest, FolderRequestWaitsTwoSeconds) {
  const int64_t start = clock_.now_unix_ms();
  core::emit_restore_request_later(app_, "C:\\R");
  // The delay passes on the manual clock: the call itself moves it by exactly 2000 ms, so the test
  // needs no real two seconds.
  EXPECT_EQ(clock_.now_unix_ms() - start, 2000);
  auto ev = app_.emitted();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].event, "restore-folder-icon");
  EXPECT_EQ(ev[0].payload, "C:\\R");
}

TEST_F(DelayedRequestTest, JournalRepairSendsOneEventPerTextInOrder) {
  // The hook stands in for the real journal repair, which lets the test choose the texts and,
  // further down, the failure.
  core::startup_hooks().recover_vault_journals =
      []() -> std::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{"a", "b", "c"};
  };
  core::recover_vaults_and_notify(app_);
  auto ev = app_.emitted();
  ASSERT_EQ(ev.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ev[i].event, "vault-recovered");
    // Builds the expected text from the index: 0 gives "a", 1 gives "b", 2 gives "c", which also
    // checks the order.
    EXPECT_EQ(ev[i].payload, std::string(1, char('a' + i)));
    // The windows may not listen yet: each text waits for a page that does.
    EXPECT_TRUE(ev[i].kept_until_listened);
  }
  core::startup_hooks().recover_vault_journals =
      []() -> std::expected<std::vector<std::string>, std::string> {
    return std::unexpected(std::string("x"));
  };
  core::recover_vaults_and_notify(app_);
  // The list still holds the three earlier events, so an unchanged 3 means that the failed repair
  // sent nothing, not even its error text.
  EXPECT_EQ(app_.emitted().size(), 3u);
}

}  // namespace
