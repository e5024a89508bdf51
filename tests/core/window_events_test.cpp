// Closing the windows, and the vault busy flag the close decision reads.
#include <gtest/gtest.h>

#include "core/vault_busy.h"
#include "core/window_events.h"
#include "db_test_support.h"
#include "test_support/fake_app.h"

namespace {

class WindowEventsTest : public core_test::MachineTest {
 protected:
  std::string diag() {
    return platform::read_file(platform::join(data_dir(), "diag.log")).value_or("");
  }
  app_shell::WindowEvent close(const std::string& label) {
    app_shell::WindowEvent ev;
    ev.kind = app_shell::WindowEventKind::CloseRequested;
    core::on_window_event(app_, *app_.get_window(label), ev);
    return ev;
  }
  app_shell::FakeApp app_;
};

TEST_F(WindowEventsTest, MainCloseDecisions) {
  struct Case {
    const char* what;
    bool vault_visible, vault_query_fails, busy;
    bool exits;
  } cases[] = {
      {"neither", false, false, false, true},
      {"vault window visible", true, false, false, false},
      {"vault job running", false, false, true, false},
      {"failed visibility query counts as hidden", true, true, false, true},
  };
  for (const auto& c : cases) {
    app_shell::FakeApp app;
    app.fake_window("main")->visible = true;
    app.fake_window("vault")->visible = c.vault_visible;
    app.fake_window("vault")->fail = c.vault_query_fails;
    std::optional<core::VaultBusyGuard> guard;
    if (c.busy) guard = core::VaultBusyGuard::try_acquire();

    app_shell::WindowEvent ev;
    core::on_window_event(app, *app.get_window("main"), ev);
    EXPECT_TRUE(ev.close_prevented) << c.what;
    const auto emitted = app.emitted();
    if (c.exits) {
      EXPECT_EQ(app.exit_code, 0) << c.what;
      EXPECT_TRUE(app.fake_window("main")->visible) << c.what;
      EXPECT_TRUE(emitted.empty()) << c.what;
    } else {
      EXPECT_EQ(app.exit_code, std::nullopt) << c.what;
      EXPECT_FALSE(app.fake_window("main")->visible) << c.what;
      // the page that stays is told that its window was closed
      ASSERT_EQ(emitted.size(), 1u) << c.what;
      EXPECT_EQ(emitted[0].target, "main") << c.what;
      EXPECT_EQ(emitted[0].event, "main-window-closed") << c.what;
    }
  }
  const std::string log = diag();
  EXPECT_NE(log.find("] main close -> full exit\n"), std::string::npos);
  EXPECT_NE(log.find("] main close -> hidden (vault busy/visible)\n"), std::string::npos);
}

TEST_F(WindowEventsTest, VaultCloseOnlyHides) {
  auto guard = core::VaultBusyGuard::try_acquire();
  app_.fake_window("vault")->visible = true;
  auto ev = close("vault");
  EXPECT_TRUE(ev.close_prevented);
  EXPECT_FALSE(app_.fake_window("vault")->visible);
  EXPECT_EQ(app_.exit_code, std::nullopt);
  EXPECT_TRUE(core::vault_busy());  // the job goes on
  EXPECT_EQ(diag(), "");
}

TEST_F(WindowEventsTest, OtherEventsAreLeftAlone) {
  for (auto kind : {app_shell::WindowEventKind::Resized, app_shell::WindowEventKind::Moved,
                    app_shell::WindowEventKind::Focused}) {
    app_shell::WindowEvent ev;
    ev.kind = kind;
    core::on_window_event(app_, *app_.get_window("main"), ev);
    EXPECT_FALSE(ev.close_prevented);
  }
  EXPECT_TRUE(app_.fake_window("main")->calls().empty());
  EXPECT_EQ(app_.exit_code, std::nullopt);
}

TEST_F(WindowEventsTest, BusyFlagIsTakenOnceAndReleasedWithTheJob) {
  {
    auto first = core::VaultBusyGuard::try_acquire();
    ASSERT_TRUE(first);
    EXPECT_FALSE(core::VaultBusyGuard::try_acquire());
    auto moved = std::move(*first);  // a task owning the guard
    first.reset();
    EXPECT_TRUE(core::vault_busy());
  }  // the task's data is released, whether the job succeeded or failed
  EXPECT_FALSE(core::vault_busy());
  EXPECT_NE(diag().find("] vault busy: released\n"), std::string::npos);
  // Released exactly once despite the move.
  const std::string log = diag();
  EXPECT_EQ(log.find("vault busy: released"), log.rfind("vault busy: released"));
  // Afterwards a close of the main window ends the program.
  EXPECT_TRUE(core::VaultBusyGuard::try_acquire());
  close("main");
  EXPECT_EQ(app_.exit_code, 0);
}

}  // namespace
