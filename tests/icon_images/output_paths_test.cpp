// The two checks in front of every path the program writes a picture or a copy to.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "icon_images/output_paths.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/test_machine.h"

namespace {

using icon_images::reject_path_traversal;
using icon_images::validate_output_dir;

// The refusal text, or "" when the check passed.
std::string err(const std::expected<void, std::string>& r) {
  return r ? "" : r.error();
}

struct TraversalCase {
  std::string path;
  std::string expected;  // "" = accepted
};

TEST(RejectPathTraversal, Table) {
  const std::string blank = "输出路径非法";
  const std::string climb = "输出路径包含路径穿越（..），已拒绝";
  const TraversalCase cases[] = {
      {"", blank},
      {"   \t\n", blank},
      {"\u3000\u00A0", blank},  // Unicode spaces count as blank
      {std::string("C:\\a\0b.ico", 9), blank},
      {"..\\x.ico", climb},
      {"../x.ico", climb},
      {"C:\\a\\..\\b.ico", climb},
      {"C:/a/../b.ico", climb},
      {"C:\\a\\..", climb},
      {"C:\\a/..", climb},
      {"..", climb},
      {"C:\\a\\...\\b.ico", ""},
      {"C:\\a\\x..y\\b.ico", ""},
      {"C:\\a\\..b\\c.ico", ""},
      {"C:\\a\\.\\b.ico", ""},
      {"C:\\a\\.. \\b.ico", ""},   // two dots and a blank is a name
      {"relative\\name.ico", ""},  // relative paths are the caller's business
  };
  for (const auto& c : cases) {
    auto r = reject_path_traversal(c.path, "输出路径");
    if (c.expected.empty())
      EXPECT_TRUE(r.has_value()) << c.path << ": " << r.error();
    else
      EXPECT_EQ(err(r), c.expected) << c.path;
  }
}

TEST(RejectPathTraversal, LabelNamesThePath) {
  EXPECT_EQ(reject_path_traversal(" ", "源路径").error(), "源路径非法");
  EXPECT_EQ(reject_path_traversal("a/../b", "图片路径").error(),
            "图片路径包含路径穿越（..），已拒绝");
}

class ValidateOutputDir : public ::testing::Test {
 protected:
  ValidateOutputDir() : machine_({data_drive()}) {}
  static platform::DriveConfig data_drive() {
    platform::DriveConfig d;
    d.letter = 'D';
    d.label = "Data";
    return d;
  }
  static std::string mkdir(const std::string& p) {
    EXPECT_TRUE(platform::create_dir_all(p)) << p;
    return p;
  }
  std::string profile() const { return *platform::get_env("USERPROFILE"); }
  platform::TestMachine machine_;
};

TEST_F(ValidateOutputDir, Table) {
  const std::string sys = "目标路径位于系统目录，已拒绝";
  const std::string sensitive = "目标路径位于敏感目录，已拒绝";
  mkdir("D:\\Work\\Out");
  mkdir(profile() + "\\.ssh\\keys");
  mkdir(profile() + "\\AppData\\Local\\Google\\Chrome\\User Data\\Default");
  mkdir(*platform::get_env("APPDATA") + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
  mkdir("C:\\Program Files2\\Tool");  // a sibling that only begins like a system folder

  const TraversalCase cases[] = {
      {"Work\\Out", "目标路径必须是绝对路径"},
      {"\\Work\\Out", "目标路径必须是绝对路径"},
      {"D:Work", "目标路径必须是绝对路径"},
      {"D:\\", "不允许写入盘符根目录"},
      {"C:\\", "不允许写入盘符根目录"},
      {"Q:\\Nowhere\\Out", "目标目录无效"},
      {"D:\\Work\\Out", ""},
      {"d:\\work\\out", ""},
      {"D:\\Work\\New\\Deeper", ""},  // judged by its nearest existing ancestor
      {"C:\\Windows\\System32", sys},
      {"C:\\Windows\\NewFolder\\Sub", sys},  // not there yet: the Windows folder decides
      {"c:\\program files\\Vendor", sys},
      {"C:\\Program Files (x86)", sys},
      {"C:\\ProgramData\\X", sys},
      {"C:\\Program Files2\\Tool", ""},
      {profile() + "\\.ssh", sensitive},
      {profile() + "\\.ssh\\keys\\new", sensitive},
      {profile() + "\\AppData\\Local\\Google\\Chrome\\User Data\\Default", sensitive},
      {*platform::get_env("APPDATA") + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
       sensitive},
      {profile() + "\\Documents\\Out", ""},
      {profile() + "\\AppData\\Local\\Microsoft\\Edge\\User Data", ""},  // no Edge profile here
  };
  for (const auto& c : cases) {
    auto r = validate_output_dir(c.path);
    if (c.expected.empty())
      EXPECT_TRUE(r.has_value()) << c.path << ": " << r.error();
    else
      EXPECT_EQ(err(r), c.expected) << c.path;
  }
}

TEST_F(ValidateOutputDir, LinkIntoSystemFolderIsFollowed) {
  mkdir("C:\\Program Files\\Vendor");
  mkdir("D:\\Links");
  ASSERT_TRUE(platform::create_symlink("C:\\Program Files\\Vendor", "D:\\Links\\vendor", true));
  EXPECT_EQ(err(validate_output_dir("D:\\Links\\vendor\\Out")), "目标路径位于系统目录，已拒绝");
}

TEST_F(ValidateOutputDir, MissingVariablesOnlyShortenTheLists) {
  platform::unset_env("ProgramFiles(x86)");
  platform::unset_env("USERPROFILE");
  EXPECT_EQ(err(validate_output_dir("C:\\Program Files\\X")), "目标路径位于系统目录，已拒绝");
  EXPECT_TRUE(validate_output_dir("C:\\Program Files (x86)\\X").has_value());
  // Environment changes take effect at once: nothing is cached.
  platform::set_env("ProgramFiles(x86)", "C:\\Program Files (x86)");
  EXPECT_FALSE(validate_output_dir("C:\\Program Files (x86)\\X").has_value());
}

using OutputTarget = ValidateOutputDir;

// What is written is the place judged in the folder actually opened: a folder among the results
// swapped for a link to elsewhere between the target's check and its open lets nothing out.
TEST_F(OutputTarget, AFolderSwappedForALinkBetweenCheckAndOpenLeadsNowhere) {
  const std::string results = profile() + "\\Documents\\Brindlecove\\ICO";
  mkdir(results + "\\sub");
  mkdir("D:\\Elsewhere");
  ASSERT_TRUE(platform::create_symlink("D:\\Elsewhere", results + "\\swap", true));
  const std::string sub = platform::to_host(results + "\\sub")->string();
  const std::string swap = platform::to_host(results + "\\swap")->string();
  const std::filesystem::path away = *platform::to_host("D:\\Elsewhere\\x.ico");
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    // Atomic: "sub" is always there, a folder among the results or a link leading away.
    while (!stop) ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
  });
  const icon_images::OutputRule rule{"输出路径", "ico", "", "创建输出目录失败: ", "写入失败: "};
  app_shell::PickedPaths picked;
  int opened = 0;
  for (int i = 0; i < 2000 && !std::filesystem::exists(away); ++i)
    opened += icon_images::open_output_target(results + "\\sub\\x.ico", rule, picked).has_value();
  stop = true;
  swapper.join();
  EXPECT_FALSE(std::filesystem::exists(away));
  EXPECT_GT(opened, 0) << "written while the folder was in place";
}

}  // namespace
