// "--recycle-all" with the real restore: the bookkeeping decides what a second run finds.
#include <gtest/gtest.h>

#include "common/try.h"
#include "core/headless_modes.h"
#include "folder_icons/icon_apply.h"
#include "folder_icons/icon_restore.h"
#include "icons_fixture.h"

namespace icons_test {
namespace {

class RecycleAll : public IconsTest {
 protected:
  void SetUp() override {
    IconsTest::SetUp();
    make_db();
    // The hook is shared by the whole process and reduces the restore's result to its success
    // flag, which the recycling run counts.
    core::mode_hooks().restore_folder_icon =
        [](const std::string& f) -> std::expected<bool, std::string> {
      auto r = BC_TRY(folder_icons::restore_folder_icon(f));
      return r.success;
    };
  }
  void TearDown() override {
    // Cleared so that later tests in this program don't inherit the hook.
    core::mode_hooks() = {};
    IconsTest::TearDown();
  }
  std::string recycle() {
    testing::internal::CaptureStdout();
    // EXPECT lets the function go on after a failure, so the capture is always ended; ASSERT can't
    // be used in a function that returns a value.
    EXPECT_EQ(core::recycle_all_icons(), 0);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(RecycleAll, ASecondRunFindsOnlyTheRowsTheFirstLeft) {
  mkdir("D:\\Photos");
  ASSERT_TRUE(folder_icons::replace_folder_icon("D:\\Photos", make_icon("D:\\Icons\\a.ico"), "x"));
  ASSERT_TRUE(folder_icons::wait_refresh_idle());
  mkdir("D:\\Plain");  // already default: restored, and its row stays
  // The row is inserted by hand because no icon was ever applied to this folder.
  ASSERT_TRUE(db().execute("INSERT INTO applied_records (folder_path) VALUES ('D:\\Plain')"));
  ASSERT_EQ(records().size(), 2u);

  // Both rows count as restored, including the folder that had nothing to undo.
  EXPECT_EQ(recycle(), "图标回收完成: 恢复 2 个文件夹, 失败 0\n");
  EXPECT_FALSE(platform::exists("D:\\Photos\\desktop.ini"));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].folder_path, "D:\\Plain");

  // Only the row for D:\Plain was left, so the count drops from 2 to 1.
  EXPECT_EQ(recycle(), "图标回收完成: 恢复 1 个文件夹, 失败 0\n");
}

}  // namespace
}  // namespace icons_test
