/*
 * Checks the texts and paths a Windows-style file dialog shows: the user's folders and drives, the
 * steps of a path, typed locations, and the size, date and type columns of a file list. The tests
 * run against a simulated machine with the user "ann" and compare with the Simplified Chinese
 * wording. Windows paths go into the functions under test, and where real files matter they are
 * mapped to folders of the host.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app_shell/machine_places.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "test_support/test_machine.h"

namespace app_shell {
namespace {

namespace fs = std::filesystem;
using platform::DriveConfig;
using platform::DriveType;

// C: "Windows" (fixed) with the skeleton, D: a labelled stick, E: an optical drive, Z: a share.
class MachinePlacesTest : public ::testing::Test {
 protected:
  // The drives are listed out of letter order on purpose, so the sorted result is not just the
  // order of this list. Each test builds its own machine, so changes to its folders do not reach
  // other tests.
  platform::TestMachine machine{
      {DriveConfig{'Z', {}, DriveType::Remote, "", 0, {}, {}, "NTFS"},
       DriveConfig{'D', {}, DriveType::Removable, "相机", 0, {}, {}, "FAT32"},
       DriveConfig{'E', {}, DriveType::CdRom, "", 0, {}, {}, "CDFS"}},
      "ann"};
};

TEST_F(MachinePlacesTest, UserFoldersThenDrivesByLetterAsExplorerNamesThem) {
  std::vector<std::pair<std::string, std::string>> got;
  // The pairs keep the order of the places, so the comparison checks sorting as well as names. A
  // drive with a label shows it, and one without shows a name for its type.
  for (const auto& p : machine_places()) got.emplace_back(p.label, p.path);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"桌面", "C:\\Users\\ann\\Desktop"},
      {"文档", "C:\\Users\\ann\\Documents"},
      {"图片", "C:\\Users\\ann\\Pictures"},
      {"下载", "C:\\Users\\ann\\Downloads"},
      {"Windows (C:)", "C:\\"},
      {"相机 (D:)", "D:\\"},
      {"CD 驱动器 (E:)", "E:\\"},
      {"网络驱动器 (Z:)", "Z:\\"}};
  EXPECT_EQ(got, want);
}

// The stand-in maps the host's root as a drive so that host files can be named; a person's
// dialog never offers it.
TEST(MachinePlacesHostRoot, TheHostRootDriveIsNotOffered) {
  // Both drives are remote and unlabelled and differ only in letter and in the host folder given.
  // Z is mapped to the host's root and must vanish, while Y stays.
  platform::TestMachine machine{{DriveConfig{'Z', "/", DriveType::Remote, "", 0, {}, {}, "NTFS"},
                                 DriveConfig{'Y', {}, DriveType::Remote, "", 0, {}, {}, "NTFS"}},
                                "ann"};
  std::vector<std::string> drives;
  for (const auto& p : machine_places())
    if (p.drive) drives.push_back(p.label);
  EXPECT_EQ(drives, (std::vector<std::string>{"Windows (C:)", "网络驱动器 (Y:)"}));
}

TEST_F(MachinePlacesTest, AMissingUserFolderIsLeftOutAndAnUnlabelledFixedDriveIsALocalDisk) {
  // Deletes the folder behind the Windows path, so the place must be left out and not offered as a
  // dead entry.
  fs::remove_all(machine.host('C') / "Users" / "ann" / "Downloads");
  for (const auto& p : machine_places()) EXPECT_NE(p.label, "下载");
  // The name depends only on the description passed in, so drives F and G need not exist on the
  // machine.
  EXPECT_EQ(drive_display_name(DriveConfig{'F', {}, DriveType::Fixed, "", 0, {}, {}, "NTFS"}),
            "本地磁盘 (F:)");
  EXPECT_EQ(drive_display_name(DriveConfig{'G', {}, DriveType::Removable, "", 0, {}, {}, "FAT32"}),
            "U 盘 (G:)");
}

// Each step carries the path up to and including itself. User folders are recognised in any case
// and get their localised label, but the path keeps the typed case. Only the drive letter is
// raised, so "c:" becomes "C:". A network share counts as one root step, because its server name
// alone is no folder.
TEST_F(MachinePlacesTest, PathStepsNameTheDriveAndTheUserFolders) {
  struct Case {
    std::string folder;
    std::vector<std::pair<std::string, std::string>> steps;
  };
  const std::vector<Case> cases = {
      {"C:\\Users\\ann\\Pictures\\Trips",
       {{"Windows (C:)", "C:\\"},
        {"Users", "C:\\Users"},
        {"ann", "C:\\Users\\ann"},
        {"图片", "C:\\Users\\ann\\Pictures"},
        {"Trips", "C:\\Users\\ann\\Pictures\\Trips"}}},
      // the canonical form a dialog's folder may come in, and a letter in the other case
      {"\\\\?\\c:\\users\\ann\\desktop",
       {{"Windows (C:)", "C:\\"},
        {"users", "C:\\users"},
        {"ann", "C:\\users\\ann"},
        {"桌面", "C:\\users\\ann\\desktop"}}},
      {"Z:\\", {{"网络驱动器 (Z:)", "Z:\\"}}},
      {"\\\\nas\\share\\x", {{"\\\\nas\\share", "\\\\nas\\share"}, {"x", "\\\\nas\\share\\x"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& s : path_steps(c.folder)) got.emplace_back(s.label, s.path);
    EXPECT_EQ(got, c.steps) << c.folder;
  }
}

TEST_F(MachinePlacesTest, TypedWindowsPathsBecomeHostPathsAndTheRestStaysAsTyped) {
  const fs::path c = machine.host('C');
  // The folder the dialog is showing, against which relative input is resolved: "..\Desktop\b.png"
  // climbs from Pictures to ann and then enters Desktop.
  const std::string pictures = "C:\\Users\\ann\\Pictures";
  struct Case {
    std::string typed;
    // Empty when the input is not to be translated and the dialog should handle it as typed.
    // Otherwise existing folders come back in their real case, a trailing separator is kept, and
    // the file itself need not exist.
    std::optional<std::string> host;
  };
  const std::vector<Case> cases = {
      {"C:\\Users\\ann\\Desktop\\new.png", (c / "Users/ann/Desktop/new.png").string()},
      {"c:/users/ann/desktop/", (c / "Users/ann/Desktop").string() + "/"},
      {"Trips\\a.png", (c / "Users/ann/Pictures/Trips/a.png").string()},
      {"..\\Desktop\\b.png", (c / "Users/ann/Desktop/b.png").string()},
      {"a.png", std::nullopt},       // a plain name: the dialog's own
      {"/tmp/x.png", std::nullopt},  // a host path as typed
      {"~/x.png", std::nullopt},
      {"Q:\\nothing.png", std::nullopt},  // no such drive: the dialog says so itself
      {"", std::nullopt},
  };
  for (const auto& c2 : cases)
    EXPECT_EQ(typed_location_host(c2.typed, pictures), c2.host) << c2.typed;
}

// A file list's texts as a Simplified-Chinese Windows shows them, whatever the host's language.
TEST_F(MachinePlacesTest, ListTextsAreWindowsOwn) {
  // Sizes are rounded up to whole kilobytes and grouped by thousands: 1025 bytes need a second
  // kilobyte, while 2185216 is exactly 2134 times 1024. Zero stays zero.
  const std::pair<unsigned long long, const char*> sizes[] = {
      {0, "0 KB"},    {1, "1 KB"},           {1024, "1 KB"},
      {1025, "2 KB"}, {2185216, "2,134 KB"}, {1073741824ULL, "1,048,576 KB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(list_size_text(bytes), text) << bytes;

  const char* tz = std::getenv("TZ");
  // Copied before the variable is changed, because setenv may invalidate the text that getenv
  // returned. Afterwards tz is only tested for null.
  const std::string saved = tz ? tz : "";
  // POSIX zone strings count westward, so "CST-8" is eight hours ahead of UTC and 06:03 becomes
  // 14:03. The C library is told to read the new value by tzset.
  setenv("TZ", "CST-8", 1);
  tzset();
  EXPECT_EQ(list_date_text(1746770580), "2025/5/9 14:03");  // 06:03 UTC
  EXPECT_EQ(list_date_text(1760515200), "2025/10/15 16:00");
  // Puts back the earlier zone, or none at all, for later tests in the process. The date checks
  // use EXPECT, so a mismatch does not skip this step.
  if (tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  // The type name is found in two steps: the extension's key names a class, and that class's key
  // holds the text to show. Both entries are needed for the ".zqlock" row below.
  ASSERT_TRUE(platform::reg_set(platform::Hive::CurrentUser, "Software\\Classes\\.zqlock", "",
                                platform::RegValue::sz("Brindlecove.Lock")));
  ASSERT_TRUE(platform::reg_set(platform::Hive::CurrentUser, "Software\\Classes\\Brindlecove.Lock",
                                "", platform::RegValue::sz("加密文件夹")));
  const auto docs = *platform::to_host("C:\\Users\\ann\\Documents");
  // None of these files is created here, so the name and the folder flag must suffice. An
  // extension without a registered class is shown in capitals, and a name without one is simply a
  // file.
  const std::tuple<std::string, bool, std::string> types[] = {{"data.json", false, "JSON 文件"},
                                                              {"photo.PNG", false, "PNG 文件"},
                                                              {"README", false, "文件"},
                                                              {"图片", true, "文件夹"},
                                                              {"旅行.zqlock", false, "加密文件夹"}};
  for (const auto& [name, folder, text] : types)
    EXPECT_EQ(list_type_text((docs / name).string(), folder), text) << name;
}

}  // namespace
}  // namespace app_shell
