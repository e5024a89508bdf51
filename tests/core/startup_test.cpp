// Start-up: the choice of mode, the runtime search, the set-up step, the context thread, the
// install invite code.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <tuple>

#include "core/database.h"
#include "core/invite_code.h"
#include "core/launch_requests.h"
#include "core/startup.h"
#include "core/startup_hooks.h"
#include "db_test_support.h"
#include "platform/env.h"
#include "platform/machine.h"
#include "test_support/fake_app.h"
#include "test_support/test_machine.h"

namespace {

using Args = std::vector<std::string>;

TEST(ModeTest, FirstSwitchOfTheTableWins) {
  platform::TestMachine machine;  // the modes do real work: keep it off the default machine
  struct Case {
    Args args;
    core::Mode mode;
    std::optional<std::string> folder;
  } cases[] = {
      {{"app.exe"}, core::Mode::Windowed, std::nullopt},
      {{"app.exe", "--recycle-all", "--notify", "C:\\F"}, core::Mode::Notify, "C:\\F"},
      {{"app.exe", "--notify"}, core::Mode::Notify, std::nullopt},
      {{"app.exe", "--notify", "C:\\A", "--notify", "C:\\B"}, core::Mode::Notify, "C:\\A"},
      {{"app.exe", "--recycle-all", "--heal-iconcache"}, core::Mode::HealIconCache, std::nullopt},
      {{"app.exe", "--autostart", "--recycle-all"}, core::Mode::RecycleAll, std::nullopt},
      {{"--heal-iconcache"}, core::Mode::HealIconCache, std::nullopt},  // position 0 counts
      {{"app.exe", "--NOTIFY", "C:\\F"}, core::Mode::Windowed, std::nullopt},
      {{"app.exe", "--notify=C:\\F"}, core::Mode::Windowed, std::nullopt},
  };
  for (const auto& c : cases) {
    auto choice = core::choose_mode(c.args);
    EXPECT_EQ(choice.mode, c.mode) << testing::PrintToString(c.args);
    EXPECT_EQ(choice.notify_folder, c.folder) << testing::PrintToString(c.args);
    const bool windowed = c.mode == core::Mode::Windowed;
    EXPECT_EQ(core::run_mode(c.args), windowed ? std::nullopt : std::optional<int>(0));
  }
}

class StartupTest : public core_test::MachineTest {
 protected:
  void TearDown() override {
    core::startup_hooks() = {};
    (void)core::take_pending_vault_request();
    MachineTest::TearDown();
  }
  void make_runtime(const std::string& folder, bool with_exe = true) {
    ASSERT_TRUE(platform::create_dir_all(folder));
    if (with_exe) {
      ASSERT_TRUE(platform::write_file(platform::join(folder, "msedgewebview2.exe"), "x"));
    }
  }
  std::string setup_log() { return platform::read_file(core::setup_log_path()).value_or(""); }

  // Waits for a detached set-up thread's event (threads are not joined by design).
  std::vector<app_shell::FakeApp::Emitted> wait_for_events(app_shell::FakeApp& app, size_t n) {
    for (int i = 0; i < 2000 && app.emitted().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return app.emitted();
  }
};

const std::string kRoot1 = std::string(core::kWebView2InstallRoots[0]);
const std::string kRoot2 = std::string(core::kWebView2InstallRoots[1]);

TEST_F(StartupTest, RuntimeSearch) {
  const std::string env(core::kWebView2FolderEnv);
  // Nothing installed: an unset variable stays unset.
  platform::unset_env(env);
  core::locate_webview2_runtime();
  EXPECT_EQ(platform::get_env(env), std::nullopt);

  // A first subfolder without the runtime is passed over; the second root also has one.
  make_runtime(platform::join(kRoot1, "EBWebView"), false);
  make_runtime(platform::join(kRoot2, "120.0.1.0"));
  make_runtime(platform::join(kRoot1, "119.0.2.0"));
  core::locate_webview2_runtime();
  EXPECT_EQ(platform::get_env(env), platform::join(kRoot1, "119.0.2.0"));

  // A folder with only the embedded DLL stays as it is.
  const std::string dll_only = "C:\\Runtime";
  ASSERT_TRUE(platform::create_dir_all(dll_only));
  ASSERT_TRUE(platform::write_file(platform::join(dll_only, "EmbeddedBrowserWebView.dll"), "x"));
  platform::set_env(env, dll_only);
  core::locate_webview2_runtime();
  EXPECT_EQ(platform::get_env(env), dll_only);

  // A folder without either is replaced.
  platform::set_env(env, "C:\\Nothing");
  core::locate_webview2_runtime();
  EXPECT_EQ(platform::get_env(env), platform::join(kRoot1, "119.0.2.0"));
  platform::unset_env(env);
}

TEST_F(StartupTest, TwoVersionFoldersTakeTheFirstListed) {
  const std::string env(core::kWebView2FolderEnv);
  platform::unset_env(env);
  make_runtime(platform::join(kRoot1, "100.0.0.0"));
  make_runtime(platform::join(kRoot1, "130.0.0.0"));
  auto listed = platform::list_dir(kRoot1);
  ASSERT_TRUE(listed);
  core::locate_webview2_runtime();
  EXPECT_EQ(platform::get_env(env), platform::join(kRoot1, listed->front().name));
  platform::unset_env(env);
}

TEST_F(StartupTest, SetupOnAPlainStart) {
  app_shell::FakeApp app;
  ASSERT_TRUE(core::setup(app, {"app.exe"}));
  const std::string dir = core::app_data_dir();
  EXPECT_EQ(setup_log(), "setup start\napp_data_dir: " + dir +
                             "\ndb_path: " + platform::join(dir, "brindlecove.db") +
                             "\ndb init done\nstate managed\n");
  EXPECT_TRUE(platform::exists(platform::join(dir, "brindlecove.db")));
  ASSERT_NE(app.state<core::AppState>(), nullptr);
  EXPECT_EQ(core::take_pending_vault_request(), std::nullopt);
  // The show-main fallback (its 6 s pass at once on the test clock).
  for (int i = 0; i < 2000 && !app.fake_window("main")->visible; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(app.fake_window("main")->calls(), std::vector<std::string>{"show"});
}

TEST_F(StartupTest, SetupTurnsSwitchesIntoRequests) {
  app_shell::FakeApp app;
  ASSERT_TRUE(core::setup(app, {"app.exe", "--replace", "C:\\A", "--restore", "\"C:\\R\"",
                                "--vault-encrypt", "C:\\E", "--vault-open", "C:\\L.zqlock"}));
  auto ev = wait_for_events(app, 3);
  ASSERT_EQ(ev.size(), 3u);
  // The vault window is told at once, so its page loads now; the folder requests follow later.
  std::set<std::tuple<std::string, std::string, std::string>> got;
  for (const auto& e : ev) got.insert({e.target, e.event, e.payload.dump()});
  EXPECT_EQ(got, (std::set<std::tuple<std::string, std::string, std::string>>{
                     {"", "replace-folder-icon", "\"C:\\\\A\""},
                     {"", "restore-folder-icon", "\"C:\\\\R\""},
                     {"vault", "vault-request", "null"}}));
  EXPECT_EQ(core::take_pending_vault_request(),
            (core::PendingVaultRequest{"open", "C:\\L.zqlock"}));
}

TEST_F(StartupTest, VaultOrAutostartLaunchShowsNoWindow) {
  for (Args args : {Args{"app.exe", "--autostart"}, Args{"app.exe", "--vault-open"},
                    Args{"app.exe", "--vault-encrypt", "C:\\E"}}) {
    app_shell::FakeApp app;
    ASSERT_TRUE(core::setup(app, args));
    // Any show would have happened at once on the test clock; give a thread the chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(app.fake_window("main")->calls().empty()) << testing::PrintToString(args);
  }
  // "--vault-open" without a value sets nothing; "--vault-encrypt" with one does.
  EXPECT_EQ(core::take_pending_vault_request(), (core::PendingVaultRequest{"encrypt", "C:\\E"}));
}

TEST_F(StartupTest, SetupRunsTheHooksInOrder) {
  std::vector<std::string> order;
  auto& hooks = core::startup_hooks();
  hooks.restore_remembered_unified_password = [&] {
    order.push_back("unified");
    return std::string("no remembered unified password (off or no credential)");
  };
  hooks.delete_old_context_menu_keys = [&] { order.push_back("keys"); };
  hooks.clean_vault_staging_folders = [&] { order.push_back("staging"); };
  hooks.recover_vault_journals = []() -> std::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{"repaired"};
  };
  app_shell::FakeApp app;
  app.remove_window("main");
  ASSERT_TRUE(core::setup(app, {"app.exe"}));
  EXPECT_EQ(order, (std::vector<std::string>{"unified", "keys", "staging"}));
  EXPECT_TRUE(setup_log().ends_with(
      "state managed\nno remembered unified password (off or no credential)\n"));
  auto ev = wait_for_events(app, 1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].event, "vault-recovered");
}

TEST_F(StartupTest, ContextThreadHasItsStackAndReportsFailure) {
  size_t stack = 0;
  auto ok = core::run_on_thread_with_stack(
      [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      },
      core::kContextThreadStack);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);
  EXPECT_GE(stack, core::kContextThreadStack);

  auto failed = core::run_on_thread_with_stack([] { throw std::runtime_error("no context"); },
                                               core::kContextThreadStack);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(*failed);
  EXPECT_TRUE(platform::exists(platform::join(data_dir(), "crash_logs", "crash_all.log")));
}

TEST_F(StartupTest, InstallInviteCode) {
  const std::string program = "C:\\Program Files\\Brindlecove\\Brindlecove.exe";
  const std::string invite = "C:\\Program Files\\Brindlecove\\invite.dat";
  ASSERT_TRUE(platform::create_dir_all(platform::parent(program)));
  EXPECT_EQ(core::read_install_invite_code(program), std::nullopt);  // no file
  struct Case {
    std::string text;
    std::optional<std::string> code;
  } cases[] = {
      {"abcd2345\n", "ABCD2345"},
      {" \t\r\nXYZW2345\xe3\x80\x80", "XYZW2345"},  // ideographic space is white space
      {"ABCD2341", std::nullopt},
      {"ABCD2340", std::nullopt},
      {"ABCI2345", std::nullopt},
      {"ABCO2345", std::nullopt},
      {"ABCD EFG", std::nullopt},
      {"ABCD234", std::nullopt},
      {"\xef\xbb\xbf"
       "ABCD2345",
       std::nullopt},  // a byte-order mark is not white space
      {std::string("A\0B\0C\0D\0"
                   "2\0"
                   "3\0"
                   "4\0"
                   "5\0",
                   16),
       std::nullopt},  // UTF-16
      {"\xff"
       "BCD2345",
       std::nullopt},
      {"abcdef\xc3\x9f", "ABCDEFSS"},  // full upper case: sharp s becomes SS
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::write_file(invite, c.text));
    EXPECT_EQ(core::read_install_invite_code(program), c.code) << c.text;
  }
}

}  // namespace
