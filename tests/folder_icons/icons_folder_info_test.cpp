/*
 * Checks the read-only queries about folders: the icon a folder shows, its subfolders, and the
 * applied records whose icon has been lost. Tests either write desktop.ini by hand, to pin down
 * how it is interpreted, or apply an icon through replace_folder_icon and then damage the result.
 */
#include <gtest/gtest.h>

#include "folder_icons/desktop_ini.h"
#include "folder_icons/folder_info.h"
#include "folder_icons/icon_apply.h"
#include "icons_fixture.h"

namespace icons_test {
namespace {

using namespace folder_icons;

class FolderInfoTest : public IconsTest {};

TEST_F(FolderInfoTest, AppliedFolderAnswersItsStoredCopy) {
  make_db();
  mkdir("D:\\Photos");
  make_icon("D:\\i.ico");
  auto applied = replace_folder_icon("D:\\Photos", "D:\\i.ico", "x");
  ASSERT_TRUE(applied);
  // Asked in lower case, yet the answer carries the name as it is on disk.
  auto info = get_folder_info("d:\\photos");
  ASSERT_TRUE(info);
  // Comparing the dumped text of an ordered object fixes the order of the members as well as their
  // values.
  EXPECT_EQ(folder_info_value(*info).dump(),
            nlohmann::ordered_json({{"path", "D:\\Photos"},
                                    {"name", "Photos"},
                                    {"hasCustomIcon", true},
                                    {"currentIconPath", applied->icon_path}})
                .dump());
}

TEST_F(FolderInfoTest, IconLineIsReadOnlyInsideShellClassInfo) {
  // Stricter about sections than read_icon_resource, though the section name may differ in case.
  // The value ends at its first comma, so D:\a,b\c.ico,0 gives D:\a. Relative paths are resolved
  // against the folder, and \top.ico against its drive. IconFile serves only when there is no
  // IconResource line; an empty one still hides it.
  struct Case {
    std::string file;
    std::optional<std::string> icon;
  } cases[] = {
      {"[.ShellClassInfo]\nIconResource=icon.ico,0\n", "\\\\?\\D:\\F\\icon.ico"},
      {"[.shellclassinfo]\nIconResource=\"C:\\x.ico\",0\n", "C:\\x.ico"},
      {"IconResource=C:\\x.ico,0\n[.ShellClassInfo]\n", std::nullopt},
      {"[Other]\nIconResource=C:\\x.ico\n", std::nullopt},
      {"[.ShellClassInfo]\nIconFile=C:\\icons\\x.ico\n", "C:\\icons\\x.ico"},
      {"[.ShellClassInfo]\nIconResource=\nIconFile=C:\\x.ico\n", std::nullopt},
      {"[.ShellClassInfo]\nIconResource=D:\\a,b\\c.ico,0\n", "D:\\a"},
      {"[.ShellClassInfo]\nIconResource=\\top.ico\n", "\\\\?\\D:\\top.ico"},
  };
  mkdir("D:\\F");
  for (const auto& c : cases) {
    write("D:\\F\\desktop.ini", c.file);
    auto info = get_folder_info("D:\\F");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->has_custom_icon, c.icon.has_value()) << c.file;
    EXPECT_EQ(info->current_icon_path, c.icon) << c.file;
  }
  ASSERT_TRUE(platform::remove_file("D:\\F\\desktop.ini"));
  auto none = get_folder_info("D:\\F");
  ASSERT_TRUE(none);
  EXPECT_EQ(folder_info_value(*none)["currentIconPath"], nullptr);
}

TEST_F(FolderInfoTest, DriveRootAndRefusals) {
  auto root = get_folder_info("E:\\");
  ASSERT_TRUE(root);
  // A drive root has no last path component to use as its name, so the full prefixed path stands
  // in, while path itself stays plain.
  EXPECT_EQ(root->name, "\\\\?\\E:\\");
  EXPECT_EQ(root->path, "E:\\");
  EXPECT_EQ(get_folder_info("C:\\Windows").error(), "不允许操作系统目录");
  EXPECT_EQ(list_subfolders("D:\\none").error(), "路径解析失败");
}

TEST_F(FolderInfoTest, SubfoldersFourLevelsDeepWithoutSystemOrDotFolders) {
  // Photos is level one and b level four, so c at level five must be missing. Below the skipped
  // folders, x, objects and y must not appear either.
  for (auto f : {"D:\\Root\\Windows\\x", "D:\\Root\\.git\\objects",
                 "D:\\Root\\Photos\\2024\\a\\b\\c", "D:\\Root\\$recycle.bin\\y"}) {
    mkdir(f);
  }
  write("D:\\Root\\file.txt", "x");
  auto list = list_subfolders("D:\\Root");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{
                       "\\\\?\\D:\\Root\\Photos", "\\\\?\\D:\\Root\\Photos\\2024",
                       "\\\\?\\D:\\Root\\Photos\\2024\\a", "\\\\?\\D:\\Root\\Photos\\2024\\a\\b"}));
  mkdir("D:\\Empty");
  EXPECT_TRUE(list_subfolders("D:\\Empty")->empty());
}

TEST_F(FolderInfoTest, BrokenRecordsAreFoldersThatLostTheirIcon) {
  // Without a database the query fails; it does not answer an empty list.
  EXPECT_EQ(list_broken_applied_records().error(), "本地数据库不可用");
  make_db();
  make_icon("D:\\i.ico");
  for (auto f : {"D:\\Fine", "D:\\NoIni", "D:\\NoCopy", "D:\\Deleted"}) {
    mkdir(f);
    // The same icon goes to all four folders, each under its own id. Deleting the copy used by
    // D:\NoCopy below must leave D:\Fine intact.
    ASSERT_TRUE(replace_folder_icon(f, "D:\\i.ico", std::string("id-") + f));
  }
  ASSERT_TRUE(platform::set_attributes("D:\\NoIni\\desktop.ini", platform::kAttrNormal));
  ASSERT_TRUE(platform::remove_file("D:\\NoIni\\desktop.ini"));
  auto copy = read_icon_resource("D:\\NoCopy").value();
  ASSERT_TRUE(platform::set_attributes(copy, platform::kAttrNormal));
  ASSERT_TRUE(platform::remove_file(copy));
  ASSERT_TRUE(platform::set_attributes("D:\\Deleted", 0));
  ASSERT_TRUE(platform::remove_dir_all("D:\\Deleted"));

  auto broken = list_broken_applied_records();
  ASSERT_TRUE(broken);
  // Sorted first, so the test does not depend on the order in which records are returned.
  std::sort(broken->begin(), broken->end());
  // D:\Deleted is absent: a folder that no longer exists is not reported as broken.
  EXPECT_EQ(*broken, (std::vector<std::pair<std::string, std::string>>{
                         {"D:\\NoCopy", "id-D:\\NoCopy"}, {"D:\\NoIni", "id-D:\\NoIni"}}));
}

}  // namespace
}  // namespace icons_test
