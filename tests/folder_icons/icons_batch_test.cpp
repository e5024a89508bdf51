#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "folder_icons/batch_apply.h"
#include "folder_icons/desktop_ini.h"
#include "folder_icons/icon_apply.h"
#include "folder_icons/store_maintenance.h"
#include "icons_fixture.h"

namespace icons_test {
namespace {

using namespace folder_icons;

class BatchApply : public IconsTest {
 protected:
  void SetUp() override {
    IconsTest::SetUp();
    make_db();
    icon_ = make_icon("D:\\Icons\\star.ico", "STAR");
  }
  std::string diag() { return read(platform::join(data_dir_, "desktop_ini_diag.log")); }
  // An icon the page fetched into the web icon cache, where the start-up maintenance deletes
  // the "ic_" files that no record names.
  std::string cached_icon() {
    return make_icon(platform::join(data_dir_, "icon_cache", "ic_gallery_7.ico"), "GALLERY-7");
  }
  // The rows without their time stamps, sorted by folder.
  std::vector<std::tuple<std::string, std::string, std::string>> row_keys() {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    for (auto& r : records()) out.emplace_back(r.folder_path, r.icon_id, r.icon_file);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string icon_;
};

TEST_F(BatchApply, RefusedFolderBecomesAFailedRowAndTheRestGoOn) {
  mkdir("D:\\A");
  mkdir("E:\\B");
  clock_.set_wall(1'800'000'000'000);
  std::vector<std::string> folders = {"d:\\a", "C:\\Windows", "E:\\B\\", "D:\\vanished"};
  auto r = batch_replace_icons(folders, "id-7", icon_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->success_count, 2u);
  EXPECT_EQ(r->fail_count, 2u);
  ASSERT_EQ(r->results.size(), 4u);
  EXPECT_EQ(r->results[0].folder_path, "D:\\A");
  EXPECT_EQ(r->results[0].message, "替换成功");
  EXPECT_EQ(r->results[1], (IconOpResult{false, "不允许操作系统目录", "C:\\Windows", icon_}));
  EXPECT_EQ(r->results[2].folder_path, "E:\\B");
  EXPECT_EQ(r->results[3], (IconOpResult{false, "路径解析失败", "D:\\vanished", icon_}));
  EXPECT_EQ(read_icon_resource("E:\\B"), r->results[2].icon_path);
  EXPECT_TRUE(attrs("E:\\B") & platform::kAttrReadonly);
  EXPECT_FALSE(platform::exists("C:\\Windows\\desktop.ini"));

  auto rows = records();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].applied_at, 1'800'000'000'000);
  EXPECT_EQ(rows[1].applied_at, 1'800'000'000'000);
  EXPECT_EQ(rows[1].icon_id, "id-7");
  EXPECT_NE(diag().find("] batch done n=4 ok=2 fail=2 write_ms="), std::string::npos) << diag();

  const std::string json = batch_result_value(*r).dump();
  EXPECT_TRUE(
      json.starts_with("{\"successCount\":2,\"failCount\":2,\"results\":[{\"success\":true,"))
      << json;
}

TEST_F(BatchApply, EveryRowIsWhatTheSingleApplyRecords) {
  for (auto f : {"D:\\Photos", "D:\\Deep\\er", "E:\\Stick", "E:\\Shared"}) mkdir(f);
  const std::string icon = cached_icon();
  const std::vector<std::string> folders = {"d:\\photos\\", "D:\\Deep\\er", "E:\\Stick",
                                            "\\\\?\\e:\\shared"};
  auto batch = batch_replace_icons(folders, "gallery-7", icon);
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->success_count, folders.size());
  const auto batch_rows = row_keys();
  ASSERT_EQ(batch_rows.size(), folders.size());

  // Each row names the folder's stored copy, the one its desktop.ini shows, never the icon the
  // user picked: the store's maintenance keeps only what the rows name.
  const std::string store = applied_icons_path();
  for (size_t i = 0; i < folders.size(); ++i) {
    const auto& answer = batch->results[i];
    SCOPED_TRACE(answer.folder_path);
    auto row = std::find_if(batch_rows.begin(), batch_rows.end(),
                            [&](auto& r) { return std::get<0>(r) == answer.folder_path; });
    ASSERT_NE(row, batch_rows.end());
    EXPECT_EQ(std::get<1>(*row), "gallery-7");
    EXPECT_EQ(std::get<2>(*row), answer.icon_path);
    EXPECT_EQ(read_icon_resource(folders[i]), answer.icon_path);
    EXPECT_EQ(platform::parent(answer.icon_path), store);
    EXPECT_EQ(read(answer.icon_path), ico_bytes("GALLERY-7"));
  }

  // The single apply of the same icon to the same folders writes the same rows.
  ASSERT_TRUE(wait_refresh_idle());
  for (const auto& f : folders) ASSERT_TRUE(replace_folder_icon(f, icon, "gallery-7")) << f;
  EXPECT_EQ(row_keys(), batch_rows);
}

TEST_F(BatchApply, MaintenanceAfterABatchKeepsEveryFolderIcon) {
  mkdir("D:\\A");
  mkdir("E:\\B");
  const std::string icon = cached_icon();
  auto r = batch_replace_icons({"D:\\A", "E:\\B"}, "gallery-7", icon);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->success_count, 2u);
  ASSERT_TRUE(wait_refresh_idle());  // their sleeps move the driven clock

  // Two hours on, the cache icon is old enough to go when nothing names it.
  clock_.advance(std::chrono::hours(2));
  for (const auto& row : r->results)
    ASSERT_TRUE(platform::set_modified(row.icon_path, clock_.now_unix_ms() - 7'200'000));
  ASSERT_TRUE(platform::set_modified(icon, clock_.now_unix_ms() - 7'200'000));
  clean_icon_caches();

  for (const auto& row : r->results) {
    SCOPED_TRACE(row.folder_path);
    auto shown = read_icon_resource(row.folder_path);
    ASSERT_TRUE(shown && !shown->empty());
    EXPECT_EQ(read(*shown), ico_bytes("GALLERY-7"));
  }
  EXPECT_EQ(records().size(), 2u);
  // The batch's rows name the stored copies, so the picked cache icon is no longer needed.
  EXPECT_FALSE(platform::exists(icon));
}

TEST_F(BatchApply, EmptyListStillReadsTheIconAndRequestsOneBroadcast) {
  auto r = batch_replace_icons({}, "x", icon_);
  ASSERT_TRUE(r);
  EXPECT_EQ(batch_result_value(*r).dump(), "{\"successCount\":0,\"failCount\":0,\"results\":[]}");
  EXPECT_TRUE(platform::is_directory(platform::join(data_dir_, "applied_icons")));
  EXPECT_NE(diag().find("batch done n=0 ok=0 fail=0"), std::string::npos);
  EXPECT_EQ(broadcast_count(), 1);
  EXPECT_TRUE(notes(platform::kShcneRenameFolder).empty());

  auto bad = batch_replace_icons({}, "x", "D:\\Icons\\none.ico");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("图标路径解析失败: D:\\Icons\\none.ico"));
}

TEST_F(BatchApply, SameFolderTwiceIsAppliedTwiceWithOneCopyAndOneRow) {
  mkdir("D:\\A");
  auto r = batch_replace_icons({"D:\\A", "d:\\A"}, "x", icon_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->success_count, 2u);
  EXPECT_EQ(platform::list_dir(platform::join(data_dir_, "applied_icons"))->size(), 1u);
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(notes(platform::kShcneRenameFolder).size(), 4u);
}

TEST_F(BatchApply, EveryFolderFailingStartsNoWorker) {
  auto r = batch_replace_icons({"C:\\Windows", "D:\\none"}, "x", icon_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fail_count, 2u);
  EXPECT_TRUE(notes(platform::kShcneUpdateItem).empty());
  EXPECT_EQ(broadcast_count(), 1);
}

TEST_F(BatchApply, LockedDatabaseWritesNoRowButEveryFolderSucceeds) {
  mkdir("D:\\A");
  mkdir("D:\\B");
  auto other = db();
  ASSERT_TRUE(other.execute("BEGIN IMMEDIATE"));
  auto r = batch_replace_icons({"D:\\A", "D:\\B"}, "x", icon_);
  ASSERT_TRUE(other.execute("COMMIT"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->success_count, 2u);
  EXPECT_TRUE(records().empty());
}

TEST_F(BatchApply, UnwritableDesktopIniFailsThatFolderOnly) {
  mkdir("D:\\A\\desktop.ini");  // a folder where the file should go
  mkdir("D:\\B");
  ASSERT_TRUE(platform::set_attributes("D:\\A", platform::kAttrHidden));
  ASSERT_TRUE(platform::set_attributes("D:\\B", platform::kAttrHidden));
  auto r = batch_replace_icons({"D:\\A", "D:\\B"}, "x", icon_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->results[0].success);
  EXPECT_TRUE(r->results[0].message.starts_with("写入 desktop.ini 失败: "))
      << r->results[0].message;
  EXPECT_EQ(r->results[0].folder_path, "D:\\A");
  EXPECT_EQ(r->results[0].icon_path, icon_);
  EXPECT_TRUE(r->results[1].success);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].folder_path, "D:\\B");
  // The failed folder is left as it was found; the other keeps its own bits beside read-only.
  EXPECT_EQ(attrs("D:\\A"), platform::kAttrDirectory | platform::kAttrHidden);
  EXPECT_EQ(attrs("D:\\B"),
            platform::kAttrDirectory | platform::kAttrHidden | platform::kAttrReadonly);
}

TEST_F(BatchApply, OneWorkerTellsExplorerAboutTheWholeBatch) {
  for (auto f : {"C:\\a\\x", "c:\\A\\y", "D:\\Photos"}) mkdir(f);
  ASSERT_TRUE(batch_replace_icons({"C:\\a\\x", "c:\\A\\y\\", "D:\\Photos"}, "x", icon_));
  auto seq = worker_sequence("C:\\a\\x");
  const std::vector<std::string> expected = {"RENAMEFOLDER C:\\a\\x -> C:\\a\\x__qov_tmp",
                                             "RENAMEFOLDER C:\\a\\y -> C:\\a\\y__qov_tmp",
                                             "RENAMEFOLDER D:\\Photos -> D:\\Photos__qov_tmp",
                                             "RENAMEFOLDER C:\\a\\x__qov_tmp -> C:\\a\\x",
                                             "RENAMEFOLDER C:\\a\\y__qov_tmp -> C:\\a\\y",
                                             "RENAMEFOLDER D:\\Photos__qov_tmp -> D:\\Photos",
                                             "UPDATEITEM C:\\a\\x",
                                             "UPDATEITEM C:\\a\\x\\desktop.ini",
                                             "UPDATEITEM C:\\a\\y",
                                             "UPDATEITEM C:\\a\\y\\desktop.ini",
                                             "UPDATEITEM D:\\Photos",
                                             "UPDATEITEM D:\\Photos\\desktop.ini",
                                             "UPDATEDIR C:\\a",
                                             "UPDATEDIR D:",
                                             "UPDATEIMAGE",
                                             "REFRESH"};
  EXPECT_EQ(seq, expected);
  EXPECT_NE(diag().find("batch notify done n=3 refresh_ms="), std::string::npos);
  EXPECT_EQ(broadcast_count(), 1);
}

}  // namespace
}  // namespace icons_test
