/*
 * Checks the housekeeping pass over icon caches and apply records, and the predicate that
 * recognises a cache icon file. Each pass test lays out files and rows whose ages are counted back
 * from one reference time, runs clean_icon_caches() once, then looks at what is left on disk and
 * in the table. Limits are probed from both sides, with an age exactly on the limit counting as
 * old. The fixture's clock must be set before any file is aged, since every age derives from it.
 */
#include <gtest/gtest.h>

#include "folder_icons/store_maintenance.h"
#include "icons_fixture.h"
#include "platform/env.h"

namespace icons_test {
namespace {

using namespace folder_icons;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 24 * kHour;
constexpr uint32_t kHiddenSystemRo =
    platform::kAttrReadonly | platform::kAttrHidden | platform::kAttrSystem;

class StoreMaintenance : public IconsTest {
 protected:
  void SetUp() override {
    IconsTest::SetUp();
    clock_.set_wall(1'800'000'000'000);
    // The pass first sleeps 5 s; ages are measured from then.
    pass_time_ = clock_.now_unix_ms() + 5'000;
    cache_ = mkdir(platform::join(data_dir_, "icon_cache"));
    temp_ = platform::temp_dir();
  }
  // Creates a one-byte file whose modification time lies age_ms before the pass. A negative age
  // puts it in the future: -kDay gives pass_time_ plus one day.
  std::string aged(std::string_view path, int64_t age_ms, uint32_t attributes = 0) {
    write(path, "x");
    EXPECT_TRUE(platform::set_modified(path, pass_time_ - age_ms));
    if (attributes) {
      EXPECT_TRUE(platform::set_attributes(path, attributes));
    }
    return std::string(path);
  }
  // Here applied_at is an absolute time in Unix milliseconds, not an age, so 0 means a very old
  // row.
  void add_row(std::string_view folder, std::string_view icon_file, int64_t applied_at) {
    auto c = db();
    ASSERT_TRUE(
        c.execute("INSERT INTO applied_records (folder_path, icon_id, icon_file, applied_at)"
                  " VALUES (?1, 'id', ?2, ?3)",
                  {folder, icon_file, applied_at}));
  }
  int64_t pass_time_ = 0;
  std::string cache_, temp_;
};

TEST_F(StoreMaintenance, CacheFilesGoByNameAgeAndRecord) {
  make_db();
  const std::string kept_by_row = aged(platform::join(cache_, "ic_a.ICO"), 2 * kHour);
  // The row names the file in upper case, so the file is kept only if recorded paths are compared
  // without regard to case. The row itself stays because D:\Live exists, however old its
  // applied_at.
  add_row("D:\\Live", platform::to_upper(kept_by_row), 0);
  mkdir("D:\\Live");
  // The files are created while this array is initialised, so all of them are on disk before the
  // pass runs.
  struct Case {
    std::string path;
    bool survives;
  } cases[] = {
      {kept_by_row, true},
      {aged(platform::join(cache_, "ic_b.ico"), 2 * kHour), false},
      {aged(platform::join(cache_, "ic_c.ico"), kHour - 1000), true},
      {aged(platform::join(cache_, "IC_d.ico"), 2 * kHour), true},
      {aged(platform::join(cache_, "Icon_x.ico"), 8 * kDay), true},
      {aged(platform::join(cache_, "icon_y.ico"), 7 * kDay, kHiddenSystemRo), false},
      {aged(platform::join(cache_, "icon_z.ico"), 6 * kDay), true},
      {aged(platform::join(temp_, "brindlecove", "any.bin"), kHour), false},
      {aged(platform::join(temp_, "brindlecove", "young.bin"), kHour - 1000), true},
      {aged(platform::join(temp_, "qov_icon_1.png"), 6 * kDay), true},
      {aged(platform::join(temp_, "qov_icon_2.png"), 7 * kDay), false},
      {aged(platform::join(temp_, "qov_icons.png"), 30 * kDay), true},
      {aged(platform::join(data_dir_, "drop_cache", "p.jpg"), 7 * kDay), false},
      {aged(platform::join(data_dir_, "drop_cache", "future.jpg"), -kDay), true},
  };
  mkdir(platform::join(data_dir_, "drop_cache", "old_folder"));
  clean_icon_caches();
  for (const auto& c : cases) EXPECT_EQ(platform::exists(c.path), c.survives) << c.path;
  EXPECT_TRUE(platform::exists(platform::join(data_dir_, "drop_cache", "old_folder")));
}

// A row goes when its folder is missing and it is at least seven days old: 6 days stays, exactly 7
// goes, and a time in the future stays. An existing folder keeps its row even at time 0.
TEST_F(StoreMaintenance, RowsOfFoldersGoneForAWeekGoWithTheirCachedIconOnly) {
  make_db();
  mkdir("D:\\Exists");
  // Files aged 0 are too young for the age rules, so a deletion here could only come from removing
  // a row.
  const std::string stored = aged(platform::join(data_dir_, "applied_icons", "0123_4567.ico"), 0);
  const std::string cached = aged(platform::join(cache_, "icon_7_1700000000000.png"), 0);
  const std::string shared = aged(platform::join(cache_, "icon_shared.png"), 0);
  const std::string user = aged("D:\\Icons\\icon_user.ico", 0);
  add_row("D:\\Gone6", stored, pass_time_ - 6 * kDay);
  add_row("D:\\Gone7", stored, pass_time_ - 7 * kDay);
  add_row("D:\\GoneCached", cached, pass_time_ - 8 * kDay);
  add_row("D:\\GoneShared", shared, pass_time_ - 8 * kDay);
  add_row("D:\\StillShared", shared, pass_time_);
  add_row("D:\\GoneUser", user, pass_time_ - 8 * kDay);
  add_row("D:\\Exists", cached, 0);
  add_row("D:\\Future", stored, pass_time_ + kDay);
  clean_icon_caches();

  std::vector<std::string> folders;
  for (auto& r : records()) folders.push_back(r.folder_path);
  EXPECT_EQ(folders,
            (std::vector<std::string>{"D:\\Gone6", "D:\\StillShared", "D:\\Exists", "D:\\Future"}));
  EXPECT_TRUE(platform::exists(stored));  // the applied-icon store is not a cache
  EXPECT_TRUE(platform::exists(cached));  // still named by the row of D:\Exists
  EXPECT_TRUE(platform::exists(shared));  // still named by another row
  EXPECT_TRUE(platform::exists(user));    // outside the data folder: never ours to delete
}

// The file is brand new by its own time, so it is the removal of its last row that deletes it, not
// its age.
TEST_F(StoreMaintenance, CachedIconWithoutOtherRowIsDeleted) {
  make_db();
  const std::string cached = aged(platform::join(cache_, "icon_7_1700000000000.png"), 0);
  add_row("D:\\Gone", cached, 0);
  clean_icon_caches();
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(platform::exists(cached));
}

// No make_db() here: the pass must cope with a missing database and must not create one as a side
// effect.
TEST_F(StoreMaintenance, WithoutDatabaseTheFileRulesStillRun) {
  const std::string old = aged(platform::join(temp_, "qov_icon_old.png"), 8 * kDay);
  const std::string ic = aged(platform::join(cache_, "ic_old.ico"), 8 * kDay);
  clean_icon_caches();
  EXPECT_FALSE(platform::exists(old));
  EXPECT_TRUE(platform::exists(ic));  // rule 1 needs the records
  EXPECT_FALSE(platform::exists(db_path()));
}

// Unlike the cleaning pass, this check accepts the upper-case IC_A.PNG. The path must be absolute
// and lead to an existing file in the cache or directly in the data folder; dot-dot parts are
// resolved first, while a symbolic link is refused even when its target qualifies.
TEST_F(StoreMaintenance, CacheIconFileTest) {
  const std::string in = write(platform::join(cache_, "IC_A.PNG"), "x");
  write("D:\\elsewhere\\ic_a.png", "x");
  ASSERT_TRUE(platform::create_symlink(in, platform::join(cache_, "ic_link.png"), false));
  struct Case {
    std::string path;
    bool cache;
  } cases[] = {
      {in, true},
      {platform::join(cache_, "..", "icon_cache", "IC_A.PNG"), true},
      {write(platform::join(data_dir_, "icon_1.ico"), "x"), true},
      {write(platform::join(cache_, "ic_"), "x"), false},
      {write(platform::join(cache_, "ic_b.gif"), "x"), false},
      {write(platform::join(cache_, "other.ico"), "x"), false},
      {"D:\\elsewhere\\ic_a.png", false},
      {platform::join(cache_, "ic_link.png"), false},
      {"icon_cache\\IC_A.PNG", false},
      {platform::join(cache_, "ic_missing.png"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_cache_icon_file(c.path), c.cache) << c.path;
}

}  // namespace
}  // namespace icons_test
