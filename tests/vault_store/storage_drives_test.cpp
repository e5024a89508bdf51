/*
 * Tests how drives are identified and rated as places for a vault library, and how a chosen folder
 * is checked and prepared. Rating lists the fixed drives with their free space and marks one
 * usable drive other than the system drive as recommended, if there is one. Validation then takes
 * a path, refuses unsuitable ones before touching the disk, and otherwise creates the folder,
 * tries a write, adds a catalog and points the drive's locator at it. The drives come from the
 * fixture or from a list passed to its constructor.
 */
#include "vault_store/storage_drives.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/env.h"
#include "vault_store/library_catalog.h"
#include "vault_test_machine.h"

namespace vault_store {
namespace {

using vault_test::kGiB;
using vault_test::kMiB;

class StorageDrivesTest : public vault_test::VaultMachineTest {
 protected:
  using VaultMachineTest::VaultMachineTest;
};

// A letter from A to Z and a colon are enough, whatever follows, so even the drive-relative
// "c:folder" gives C:\. Network paths and "\\\\?\\" paths have no drive root here.
TEST(DriveRoot, Cases) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"d:\\x", "D:\\"},
      {"c:folder", "C:\\"},
      {"Z:", "Z:\\"},
      {"D", std::nullopt},
      {"", std::nullopt},
      {"1:\\x", std::nullopt},
      {"\\\\srv\\share", std::nullopt},
      {"\\\\?\\D:\\x", std::nullopt},
      {"é:\\x", std::nullopt},
  };
  for (auto& [path, root] : cases) EXPECT_EQ(drive_root(path), root) << path;
}

TEST(VolumeSerialText, LeadingZerosUpperCase) {
  EXPECT_EQ(volume_serial_text(0x1F), "0000001F");
  EXPECT_EQ(volume_serial_text(0xA1B2C3), "00A1B2C3");
  EXPECT_EQ(volume_serial_text(0xDEADBEEF), "DEADBEEF");
}

TEST_F(StorageDrivesTest, VolumeInfo) {
  VolumeLabelSerial d = volume_info("D:\\");
  EXPECT_EQ(d.label, "Data");
  EXPECT_EQ(d.serial, "D00D0001");
  EXPECT_EQ(volume_info("E:\\").serial, "0000001F");
  // A drive that does not exist gives empty texts instead of an error.
  VolumeLabelSerial missing = volume_info("Q:\\");
  EXPECT_EQ(missing.label, "");
  EXPECT_EQ(missing.serial, "");
}

// Three sources are tried in turn: the SystemDrive variable, the drive of the default library, and
// finally C:\.
TEST_F(StorageDrivesTest, SystemDrive) {
  EXPECT_EQ(system_drive(), "C:\\");
  platform::set_env("SystemDrive", "d:");
  EXPECT_EQ(system_drive(), "D:\\");
  platform::set_env("SystemDrive", "9:");
  EXPECT_EQ(system_drive(), "C:\\");  // the default library's drive
  platform::unset_env("SystemDrive");
  platform::set_env("LOCALAPPDATA", "E:\\Local");
  EXPECT_EQ(system_drive(), "E:\\");
  // An empty LOCALAPPDATA makes the default library a relative path with no drive letter, which
  // leaves only the last fallback.
  platform::set_env("LOCALAPPDATA", "");
  EXPECT_EQ(system_drive(), "C:\\");
}

TEST_F(StorageDrivesTest, RatingTheFixedDrives) {
  auto list = choose_vault_storage_root(std::nullopt);
  ASSERT_EQ(list.size(), 3u);  // removable, remote and CD-ROM drives are not offered
  StorageCandidate c = list[0], d = list[1], e = list[2];
  EXPECT_EQ(c.drive, "C:\\");
  EXPECT_TRUE(c.isSystem);
  EXPECT_TRUE(c.usable);
  EXPECT_FALSE(c.recommended);  // most free space, but the system drive
  EXPECT_EQ(c.warning, "系统盘：重装系统会丢失软件索引，建议改用其它磁盘");

  EXPECT_EQ(d, (StorageCandidate{"D:\\", "Data", false, 1000 * kGiB, 200 * kGiB, "D00D0001",
                                 "D:\\BrindlecoveVaults", true, true, ""}));
  EXPECT_FALSE(e.usable);  // 100 MiB free is below the margin
  EXPECT_FALSE(e.recommended);
  EXPECT_EQ(e.warning, "可用空间不足");
  EXPECT_EQ(e.root, "E:\\BrindlecoveVaults");
}

// A drive is usable when its free space covers the required bytes plus a margin of 256 MiB. D: has
// 200 GiB free, so 200 GiB less 256 MiB just fits and one byte more does not. E: has 100 MiB and
// fails even when nothing is required.
TEST_F(StorageDrivesTest, RequiredBytesTable) {
  const struct {
    std::optional<uint64_t> required;
    bool d_usable;
    bool e_usable;
  } cases[] = {
      {std::nullopt, true, false},
      {0, true, false},
      {200 * kGiB - 256 * kMiB, true, false},
      {200 * kGiB - 256 * kMiB + 1, false, false},
      {std::numeric_limits<uint64_t>::max() - 5, false, false},
  };
  for (auto& t : cases) {
    auto list = choose_vault_storage_root(t.required);
    EXPECT_EQ(list[1].usable, t.d_usable) << t.required.value_or(0);
    EXPECT_EQ(list[2].usable, t.e_usable);
    EXPECT_EQ(list[1].recommended, t.d_usable);
    EXPECT_EQ(list[1].warning, t.d_usable ? "" : "可用空间不足");
  }
}

TEST_F(StorageDrivesTest, RecommendedAndCurrentRoot) {
  EXPECT_EQ(recommended_storage_root(), "D:\\BrindlecoveVaults");
  EXPECT_EQ(current_storage_root(), "D:\\BrindlecoveVaults");
  LibraryCatalog c;
  c.default_root = "E:\\Chosen";
  ASSERT_TRUE(save_library_catalog(c));
  // A chosen root counts only while its folder exists; until then the recommended one is used.
  EXPECT_EQ(current_storage_root(), "D:\\BrindlecoveVaults");  // not there yet
  make_dir("E:\\Chosen");
  EXPECT_EQ(current_storage_root(), "E:\\Chosen");
}

class TieDrivesTest : public StorageDrivesTest {
 protected:
  TieDrivesTest()
      : StorageDrivesTest({
            {'C', {}, platform::DriveType::Fixed, "Windows", 1, 500 * kGiB, 490 * kGiB},
            {'D', {}, platform::DriveType::Fixed, "A", 2, 100 * kGiB, 50 * kGiB},
            {'E', {}, platform::DriveType::Fixed, "B", 3, 100 * kGiB, 50 * kGiB},
            {'F', {}, platform::DriveType::Fixed, "C", 4, 90 * kGiB, 50 * kGiB},
        }) {}
};

// D:, E: and F: all have 50 GiB free, so total size decides next and rules out F: with 90 GiB. D:
// and E: are still level, and the later letter wins. C: has far more free space but is the system
// drive.
TEST_F(TieDrivesTest, EqualDrivesRecommendTheLaterLetter) {
  auto list = choose_vault_storage_root(std::nullopt);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_FALSE(list[1].recommended);
  EXPECT_TRUE(list[2].recommended);  // same free as F:, more total
  EXPECT_FALSE(list[3].recommended);
}

class OnlySystemDriveTest : public StorageDrivesTest {
 protected:
  OnlySystemDriveTest()
      : StorageDrivesTest({
            {'C', {}, platform::DriveType::Fixed, "Windows", 1, 500 * kGiB, 400 * kGiB},
            {'D', {}, platform::DriveType::Fixed, "Full", 2, 0, 0},
        }) {}
};

// With D: unusable, only the system drive is left, and it is never recommended. Both root lookups
// then return the default library rather than a new folder on C:.
TEST_F(OnlySystemDriveTest, NothingRecommendedFallsBackToTheDefaultLibrary) {
  auto list = choose_vault_storage_root(std::nullopt);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].usable);
  EXPECT_FALSE(list[0].recommended);
  EXPECT_FALSE(list[1].usable);  // size unknown
  EXPECT_EQ(recommended_storage_root(), default_library_dir());
  EXPECT_EQ(current_storage_root(), default_library_dir());
}

// Pairs each refused path with its full message. "D:" and "D:folder" depend on the drive's current
// folder and so are not absolute, while network paths are absolute but have no drive letter. Sync
// folder names match in any letter case and also inside a longer folder name. The drive root is
// recognised in its other spellings too, such as "d:/.".
TEST_F(StorageDrivesTest, ValidationRefusals) {
  write("D:\\AFile", "x");
  const std::pair<const char*, const char*> cases[] = {
      {"Vaults", "保管库位置必须是绝对路径"},
      {"D:", "保管库位置必须是绝对路径"},
      {"D:folder", "保管库位置必须是绝对路径"},
      {"\\Vaults", "保管库位置必须是绝对路径"},
      {"\\\\server\\share\\vaults", "无法识别保管库所在磁盘"},
      {"\\\\?\\D:\\vaults", "无法识别保管库所在磁盘"},
      {"D:\\OneDrive\\Vaults",
       "不能把保管库放在网盘同步文件夹里（会出现云端占位符、同步锁，甚至把整个加密容器上传）。请换"
       "一个普通目录"},
      {"d:\\Sync\\DROPBOX\\x",
       "不能把保管库放在网盘同步文件夹里（会出现云端占位符、同步锁，甚至把整个加密容器上传）。请换"
       "一个普通目录"},
      {"D:\\我的百度网盘\\x",
       "不能把保管库放在网盘同步文件夹里（会出现云端占位符、同步锁，甚至把整个加密容器上传）。请换"
       "一个普通目录"},
      {"D:\\", "请不要直接把整个磁盘根目录当作保管库，请指定一个子文件夹"},
      {"D:\\\\", "请不要直接把整个磁盘根目录当作保管库，请指定一个子文件夹"},
      {"d:/.", "请不要直接把整个磁盘根目录当作保管库，请指定一个子文件夹"},
  };
  for (auto& [root, error] : cases) {
    auto r = validate_storage_root(root);
    ASSERT_FALSE(r) << root;
    EXPECT_EQ(r.error(), error) << root;
  }
  // These refusals come from the path alone, so nothing may have been created on the drive.
  EXPECT_FALSE(platform::exists("D:\\OneDrive"));
  EXPECT_FALSE(platform::exists("D:\\BrindlecoveVaults.locator"));

  // Folders that cannot be made: a missing drive, a file in the way.
  const std::pair<const char*, const char*> unmakeable[] = {
      {"Q:\\Vaults", "创建保管库目录失败 Q:\\Vaults: "},
      {"D:\\AFile\\Vaults", "创建保管库目录失败 D:\\AFile\\Vaults: "},
  };
  for (auto& [root, prefix] : unmakeable) {
    auto r = validate_storage_root(root);
    ASSERT_FALSE(r) << root;
    EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
    // The system's error number must follow the prefix, so that the user can tell one cause from
    // another.
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  }
}

TEST_F(StorageDrivesTest, GoogleDriveWithABlankIsNoMarker) {
  EXPECT_TRUE(validate_storage_root("D:\\Google Drive\\x"));
}

// Covers everything a successful validation leaves behind: the folder, an empty catalog and the
// locator, both stamped with the volume serial. The file used for the write test must be gone
// again.
TEST_F(StorageDrivesTest, ValidatingALibraryPreparesItOnce) {
  auto r = validate_storage_root("E:\\Lib\\Vaults");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "0000001F");
  EXPECT_TRUE(platform::is_directory("E:\\Lib\\Vaults"));
  EXPECT_FALSE(platform::exists("E:\\Lib\\Vaults\\.brindlecove-write-test"));
  EXPECT_EQ(read("E:\\Lib\\Vaults\\catalog.json"),
            "{\n  \"version\": 1,\n  \"volume_serial\": \"0000001F\",\n  \"vaults\": {}\n}");
  EXPECT_EQ(read("E:\\BrindlecoveVaults.locator"),
            "{\n  \"path\": \"E:\\\\Lib\\\\Vaults\",\n  \"version\": 1,\n"
            "  \"volumeSerial\": \"0000001F\"\n}");

  // A second validation leaves the catalog as found and points the locator again.
  ASSERT_TRUE(register_vault_in_library("E:\\Lib\\Vaults", "ab12", "x", "C:\\x", *r));
  // This text now includes a registered vault, so comparing it after the second validation shows
  // that an existing catalog is not replaced by an empty one.
  std::string catalog = read("E:\\Lib\\Vaults\\catalog.json");
  ASSERT_TRUE(platform::remove_file("E:\\BrindlecoveVaults.locator"));
  ASSERT_TRUE(validate_storage_root("E:\\Lib\\Vaults"));
  EXPECT_EQ(read("E:\\Lib\\Vaults\\catalog.json"), catalog);
  EXPECT_TRUE(platform::exists("E:\\BrindlecoveVaults.locator"));

  // The drive's locator follows the root validated last.
  ASSERT_TRUE(validate_storage_root("E:\\BrindlecoveVaults"));
  EXPECT_NE(read("E:\\BrindlecoveVaults.locator").find("\"E:\\\\BrindlecoveVaults\""),
            std::string::npos);
}

// The default library's vaults are recorded in the data folder's catalog, so validation creates
// its folder but writes neither a catalog nor a locator.
TEST_F(StorageDrivesTest, DefaultLibraryIsOnlyCreated) {
  auto r = validate_storage_root(default_library_dir());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "1C2D3E4F");
  EXPECT_TRUE(platform::is_directory(default_library_dir()));
  EXPECT_FALSE(platform::exists(platform::join(default_library_dir(), "catalog.json")));
  EXPECT_FALSE(platform::exists("C:\\BrindlecoveVaults.locator"));
}

TEST_F(StorageDrivesTest, UnwritableRootIsRefused) {
  // Something in the write test's place that cannot be written.
  make_dir("D:\\Lib\\.brindlecove-write-test");
  auto r = validate_storage_root("D:\\Lib");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("保管库目录不可写 D:\\Lib: ")) << r.error();
  EXPECT_FALSE(platform::exists("D:\\Lib\\catalog.json"));
  EXPECT_FALSE(platform::exists("D:\\BrindlecoveVaults.locator"));
}

TEST_F(StorageDrivesTest, CatalogThatCannotBeWrittenStopsBeforeTheLocator) {
  // A folder under the temporary name blocks saving the catalog. The locator is written last, so a
  // failed preparation never leaves one pointing at a library without a catalog.
  make_dir("D:\\Lib\\catalog.json.tmp");
  auto r = validate_storage_root("D:\\Lib");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写盘上目录失败: ")) << r.error();
  EXPECT_FALSE(platform::exists("D:\\BrindlecoveVaults.locator"));
}

TEST_F(StorageDrivesTest, OtherDriveTypesAreValidatedLikeAnyLetteredDrive) {
  // The drive type is not checked here; rating offers fixed drives only.
  auto r = validate_storage_root("F:\\Vaults");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "F0000001");
  EXPECT_TRUE(platform::exists("F:\\BrindlecoveVaults.locator"));
}

}  // namespace
}  // namespace vault_store
