/*
 * Runs the unlock and relock tasks against paths that do not exist and checks that a failing task
 * gives up the busy guard it was handed. It also compares the progress events collected by the
 * fixture's app with their exact JSON text.
 */
#include "vault_engine/vault_jobs.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/vault_busy.h"
#include "engine_fixture.h"
#include "vault_engine/vault_events.h"

namespace vault_engine::test {
namespace {

TEST_F(EngineTest, JobsGiveTheBusyFlagBackOnFailure) {
  ASSERT_TRUE(platform::create_dir_all(
      core::app_data_dir()));  // diag.log goes only into an existing folder
  auto guard = core::VaultBusyGuard::try_acquire();
  ASSERT_TRUE(guard);
  EXPECT_FALSE(core::VaultBusyGuard::try_acquire());
  // Moving the guard in makes the task its owner, so the flag checked below can only drop through
  // the task, not through this scope.
  auto u = unlock_task(app_, "D:\\missing.zqlock", "password1", std::move(*guard));
  ASSERT_FALSE(u);
  EXPECT_TRUE(u.error().starts_with("读取外壳失败: "));
  EXPECT_FALSE(core::vault_busy());
  EXPECT_NE(read(platform::join(core::app_data_dir(), "diag.log")).find("vault busy: released"),
            std::string::npos);

  auto again = core::VaultBusyGuard::try_acquire();
  ASSERT_TRUE(again);
  auto r = relock_task(app_, "D:\\missing", "E:\\V", KeyMaterial{}, false, std::move(*again));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "目标不是文件夹");
  EXPECT_FALSE(core::vault_busy());
}

TEST_F(EngineTest, ProgressEventsKeepTheirKeysSorted) {
  encrypt_progress(&app_, "正在加密文件", 5, 10);
  emit_vault_progress(app_, "open", "还原完成", 1, 1);
  auto events = app_.emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "vault-progress");
  // The comparison is on dumped text, so key order counts: done, kind, phase, total is
  // alphabetical.
  EXPECT_EQ(events[0].payload.dump(),
            R"({"done":5,"kind":"encrypt","phase":"正在加密文件","total":10})");
  EXPECT_EQ(events[1].payload.dump(), R"({"done":1,"kind":"open","phase":"还原完成","total":1})");
}

}  // namespace
}  // namespace vault_engine::test
