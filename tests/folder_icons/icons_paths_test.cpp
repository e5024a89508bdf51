/*
 * Checks how folder and icon paths are judged before anything is done with them: which texts count
 * as system locations, which refusal each bad input gets, and which canonical spelling a good one
 * yields. Most checks compare the exact user-visible message, so a changed wording or a different
 * order of the checks shows up here. The protected locations come from environment variables,
 * which the tests set or clear themselves before asking.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "folder_icons/folder_paths.h"
#include "icons_fixture.h"
#include "platform/env.h"
#include "platform/machine.h"
#include "platform/path.h"

namespace icons_test {
namespace {

using folder_icons::is_protected_system_path;
using folder_icons::validate_folder_path;
using folder_icons::validate_icon_path;

class PathChecks : public IconsTest {};

// Matching ignores case and looks past a leading device prefix, so \\.\c:\windows is caught as
// well. Shares are refused whatever the variables hold, and D:\Windows passes because the prefix
// includes the drive.
TEST_F(PathChecks, ProtectedPrefixesComeFromTheEnvironmentAsPlainTextPrefixes) {
  platform::set_env("SystemRoot", "C:\\Windows");
  platform::set_env("ProgramFiles", "C:\\Program Files");
  struct Case {
    const char* path;
    bool protected_;
  } cases[] = {
      {"C:\\Windows\\Temp", true},
      {"\\\\?\\C:\\Windows\\Temp", true},
      {"\\\\.\\c:\\windows", true},
      {"C:\\WindowsApps\\x", true},  // a text prefix, not a component prefix
      {"c:\\windows.old", true},
      {"c:\\PROGRAM FILES\\App", true},
      {"D:\\Windows", false},
      {"C:\\Users\\tester", false},
      {"\\\\server\\share\\dir", true},          // device-style paths
      {"\\\\?\\UNC\\server\\share\\dir", true},  // a share as canonicalisation gives it
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected_system_path(c.path), c.protected_) << c.path;
}

// The built-in defaults apply only while none of the four variables is set. With ProgramData
// alone, C:\Windows\Temp is not protected; once that is cleared too, the defaults protect it
// again.
TEST_F(PathChecks, OneVariableReplacesTheFixedDefaults) {
  for (auto v : {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)"}) platform::unset_env(v);
  platform::set_env("ProgramData", "C:\\ProgramData");
  EXPECT_FALSE(is_protected_system_path("C:\\Windows\\Temp"));
  EXPECT_TRUE(is_protected_system_path("C:\\ProgramData\\x"));
  platform::unset_env("ProgramData");
  EXPECT_TRUE(is_protected_system_path("C:\\Windows\\Temp"));
  EXPECT_TRUE(is_protected_system_path("c:\\program files (x86)\\y"));
}

// An empty text gets the same answer as a missing folder, a failed path resolution, while an
// existing file is told apart as not being a folder.
TEST_F(PathChecks, FolderRefusalsInOrder) {
  mkdir("D:\\Photos");
  write("D:\\notes.txt", "x");
  EXPECT_EQ(validate_folder_path("D:\\missing").error(), "路径解析失败");
  EXPECT_EQ(validate_folder_path("").error(), "路径解析失败");
  EXPECT_EQ(validate_folder_path("D:\\notes.txt").error(), "指定的路径不是文件夹");
  EXPECT_EQ(validate_folder_path("C:\\Windows\\Temp").error(), "不允许操作系统目录");
  EXPECT_EQ(validate_folder_path("c:\\program files").error(), "不允许操作系统目录");
}

// A folder on a share (however it is written) or behind a device form is refused by its text:
// looking it up would connect to the share before its canonical form could be judged.
TEST_F(PathChecks, SharesAndDeviceFormsAreRefusedBeforeTheyAreLookedUp) {
  mkdir("D:\\Photos");
  // The share is backed by the real D: folder, so a lookup would succeed. A refusal therefore
  // comes from the text and not from a failed search.
  platform::set_share({"srv", "s", machine_.host('D')});
  std::string host = platform::to_host("D:\\Photos")->string();
  std::replace(host.begin(), host.end(), '/', '\\');
  for (const std::string& folder :
       {std::string("\\\\srv\\s\\Photos"), std::string("\\\\?\\UNC\\srv\\s\\Photos"),
        std::string("\\??\\UNC\\srv\\s\\Photos"), std::string("\\??\\D:\\Photos"),
        std::string("\\\\.\\pipe\\Photos"), "\\\\?\\HOST" + host}) {
    EXPECT_EQ(validate_folder_path(folder).error(), "不允许操作系统目录") << folder;
    // The overload that hands back an open folder must refuse alike and leave the handle closed.
    platform::Folder opened;
    EXPECT_EQ(validate_folder_path(folder, opened).error(), "不允许操作系统目录") << folder;
    EXPECT_FALSE(opened.is_open()) << folder;
  }
  // The drive's own device spelling reaches nothing but the drive.
  EXPECT_EQ(validate_folder_path("\\\\.\\D:\\Photos").value(), "\\\\?\\D:\\Photos");
}

// All four spellings give one text, with the letter case found on disk and no trailing separator.
// Stored icon copies are named by a hash of this text, so two spellings of one folder must not
// differ. A drive root is the exception that keeps its backslash.
TEST_F(PathChecks, FolderTextsCanonicaliseToTheStoredLetterCase) {
  mkdir("D:\\Photos");
  for (auto text : {"D:\\Photos", "d:\\photos", "D:\\Photos\\..\\Photos", "D:/Photos/"}) {
    auto r = validate_folder_path(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, "\\\\?\\D:\\Photos") << text;
  }
  auto root = validate_folder_path("E:\\");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, "\\\\?\\E:\\");
}

TEST_F(PathChecks, IconRefusalsAndResult) {
  make_icon("D:\\Icons\\A.ico");
  auto ok = validate_icon_path("d:\\icons\\a.ico");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "D:\\Icons\\A.ico");
  // A folder passes (one of the program's own here); reading it fails later.
  EXPECT_TRUE(validate_icon_path(mkdir(platform::join(data_dir_, "icon_cache", "sub"))));

  EXPECT_EQ(validate_icon_path("").error(), "图标路径为空");
  EXPECT_EQ(validate_icon_path("D:\\Icons\\A.ico\r").error(), "图标路径包含非法字符");
  EXPECT_EQ(validate_icon_path("D:\\Icons\nA.ico").error(), "图标路径包含非法字符");
  // The explicit length of 15 takes in the NUL after the 14 visible characters; built from the
  // bare literal, the string would end before it.
  EXPECT_EQ(validate_icon_path(std::string("D:\\Icons\\A.ico\0", 15)).error(),
            "图标路径包含非法字符");
  EXPECT_EQ(validate_icon_path("D:\\Icons\\gone.ico").error(),
            "图标路径解析失败: D:\\Icons\\gone.ico（文件可能已被系统清理，请重新选择图标后重试）");
  // The icon really exists, so this refusal is about its location and not about a missing file.
  make_icon("C:\\Windows\\System32\\shell.ico");
  EXPECT_EQ(validate_icon_path("C:\\Windows\\System32\\shell.ico").error(),
            "不允许使用系统目录中的图标");
}

TEST_F(PathChecks, AttributeReader) {
  mkdir("D:\\A");
  ASSERT_TRUE(platform::set_attributes("D:\\A", platform::kAttrReadonly));
  auto a = folder_icons::get_file_attributes("D:\\A");
  ASSERT_TRUE(a);
  // Only these two bits are compared, so further attributes on the folder do not matter.
  EXPECT_EQ(*a & (platform::kAttrReadonly | platform::kAttrDirectory),
            platform::kAttrReadonly | platform::kAttrDirectory);
  EXPECT_EQ(folder_icons::get_file_attributes("D:\\none").error(), "获取文件属性失败");
}

}  // namespace
}  // namespace icons_test
