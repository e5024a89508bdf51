// Finding the main program from wherever the plug-in is installed, and starting it with the
// selected folder: checked through the process starts the stand-in records.
#include <fstream>
#include <tuple>

#include "menu_test_support.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/shell.h"

using namespace platform;
using menu_test::class_id;

namespace {

// Places the library and the main program in various folders, invokes a menu command and reads
// from the recorded starts and the log which program was found and how it was called. The search
// runs when the command is invoked, so the program file and the registry value must be in place
// before that. Files and registry values outlast a round of a loop, so the loops clear them or use
// separate folders. The last test reads only the icons of the same two commands, whose lookup
// reaches less far than the search for a start.
const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brindlecove";

class LaunchMainTest : public menu_test::MenuTest {
 protected:
  // Invokes "more icons" (0x57) or "vault" (0x58) over the folders.
  void invoke(const explorer_host::Plugin& p, uint8_t last,
              const std::vector<std::string>& folders) {
    auto hr = explorer_host::invoke(p, class_id(last), std::nullopt, folders);
    ASSERT_TRUE(hr.has_value()) << hr.error();
    EXPECT_EQ(*hr, S_OK);
  }
  std::vector<std::string> command_lines() {
    std::vector<std::string> out;
    for (auto& r : journal("create_process")) out.push_back(r["command_line"]);
    return out;
  }
  // Compares whole lines, so the text given must be the complete message, error code included.
  bool logged(const std::string& line) {
    auto l = log_lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
};

TEST_F(LaunchMainTest, SearchOrder) {
  struct Case {
    const char* what;
    const char* plugin_dir;
    const char* exe;                      // where the main program lies; nullptr: nowhere on disk
    std::optional<std::string> registry;  // HKCU InstallLocation
    std::optional<std::string> found;
  };
  // The walk covers the library's own folder and four above it. From C:\D\1\2\3\4 it tries 4, 3,
  // 2, 1 and D; from C:\E\1\2\3\4\5 it ends at 1, one short of E. The path found is spelled as the
  // search tried it, not as the file is named on disk.
  const Case cases[] = {
      {"a resources folder: its parent first",
       "C:\\Apps\\A\\resources",
       "C:\\Apps\\A\\Brindlecove.exe",
       {},
       "C:\\Apps\\A\\Brindlecove.exe"},
      {"Resources in another case: reached by the walk",
       "C:\\Apps\\B\\Resources",
       "C:\\Apps\\B\\Brindlecove.exe",
       {},
       "C:\\Apps\\B\\Brindlecove.exe"},
      // Names compare without case, as on NTFS: the first name tried finds the file.
      {"beside the library, lower-case name",
       "C:\\Apps\\C",
       "C:\\Apps\\C\\brindlecove.exe",
       {},
       "C:\\Apps\\C\\Brindlecove.exe"},
      {"four folders below",
       "C:\\D\\1\\2\\3\\4",
       "C:\\D\\Brindlecove.exe",
       {},
       "C:\\D\\Brindlecove.exe"},
      {"five folders below: not by the walk",
       "C:\\E\\1\\2\\3\\4\\5",
       "C:\\E\\Brindlecove.exe",
       {},
       std::nullopt},
      {"five below, the registry names it", "C:\\F\\1\\2\\3\\4\\5", "C:\\F\\Brindlecove.exe",
       std::string("C:\\F"), "C:\\F\\Brindlecove.exe"},
      {"the standard install folder",
       "C:\\G",
       "C:\\Program Files\\Brindlecove\\Brindlecove.exe",
       {},
       "C:\\Program Files\\Brindlecove\\Brindlecove.exe"},
      {"the per-user install folder",
       "C:\\H",
       "C:\\Users\\tester\\AppData\\Local\\Programs\\Brindlecove\\Brindlecove.exe",
       {},
       "C:\\Users\\tester\\AppData\\Local\\Programs\\Brindlecove\\Brindlecove.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_shell_journal();
    // Left by the previous case, if any.
    std::ignore = remove_file(data_dir() + "\\dll_debug.log");
    // The key is there only if an earlier round set it, so a failed delete is expected and
    // ignored.
    std::ignore = reg_delete_tree(Hive::CurrentUser, kUninstall);
    if (c.registry) {
      ASSERT_TRUE(
          reg_set(Hive::CurrentUser, kUninstall, "InstallLocation", RegValue::sz(*c.registry)));
    }
    // Each case gets its own copy of the library; earlier cases' programs are out of the way.
    auto plugin = install_plugin(c.plugin_dir);
    make_file(c.exe, "MZ");
    invoke(plugin, 0x57, {"C:\\My Folder"});
    if (c.found) {
      // Program and folder are each quoted, as both may hold blanks; the args check below shows
      // that the line splits back into exactly two arguments.
      EXPECT_EQ(command_lines(),
                std::vector<std::string>{"\"" + *c.found + "\" --replace \"C:\\My Folder\""});
      auto starts = journal("create_process");
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0]["args"], (nlohmann::json{"--replace", "C:\\My Folder"}));
      EXPECT_TRUE(logged("launch_main_app: 启动成功"));
    } else {
      EXPECT_TRUE(command_lines().empty());
      EXPECT_TRUE(logged("find_main_exe: 未找到主程序 exe"));
      EXPECT_TRUE(logged("launch_main_app: 找不到主程序，放弃启动"));
    }
    // The standard install folder is searched before the per-user one, so a program left there by
    // its own case would be found first in the case after it.
    std::ignore = remove_file(c.exe);  // out of the next case's way, when there was one
  }
}

TEST_F(LaunchMainTest, LogsTheSearch) {
  auto plugin = install_plugin("C:\\Apps\\Z\\resources");
  make_file("C:\\Apps\\Z\\Brindlecove.exe", "MZ");
  // Two folders are selected, but only the first reaches the log and the command line.
  invoke(plugin, 0x58, {"C:\\Secret", "C:\\Other"});
  // Parent of resources, then resources, Z, Apps and C:\ (the walk stops at the root), then
  // ProgramFiles, ProgramFiles(x86) and the per-user folder.
  std::vector<std::string> want = {
      "VaultCommand::Invoke 被调用",
      "VaultCommand: 文件夹 = C:\\Secret",
      "launch_main_app: folder=C:\\Secret, action=vault-encrypt",
      "find_main_exe: dll_dir = \"C:\\\\Apps\\\\Z\\\\resources\"",
      "find_main_exe: 搜索目录数 = 8",
      "find_main_exe: 找到 = \"C:\\\\Apps\\\\Z\\\\Brindlecove.exe\"",
      "launch_main_app: 命令 = \"C:\\Apps\\Z\\Brindlecove.exe\" --vault-encrypt \"C:\\Secret\"",
      "launch_main_app: 启动成功",
  };
  std::vector<std::string> got;
  // Lines from get_dll_dir are left out, so how often and when the library's folder is asked for
  // does not matter here.
  for (auto& l : log_lines())
    if (!l.starts_with("get_dll_dir")) got.push_back(l);
  // The order counts too. The search lines show paths in debug form, quoted with doubled
  // backslashes, while the folder and command lines hold them as they are.
  EXPECT_EQ(got, want);
  EXPECT_EQ(
      command_lines(),
      std::vector<std::string>{"\"C:\\Apps\\Z\\Brindlecove.exe\" --vault-encrypt \"C:\\Secret\""});
}

TEST_F(LaunchMainTest, RegistryValuesPassedOver) {
  // Five folders below K the walk ends at C:\K\1, so only the registry value can lead to the
  // program.
  auto plugin = install_plugin("C:\\K\\1\\2\\3\\4\\5");
  make_file("C:\\K\\Brindlecove.exe", "MZ");
  struct Case {
    const char* what;
    RegValue value;
    bool found;
  };
  // The long value is C:\K with 600 more backslashes, which would still lead to K if it were used
  // or cut short, so finding nothing shows that it is dropped whole. The last case succeeds with
  // the same files, which proves that the misses before it come from the values alone.
  const Case cases[] = {
      {"REG_EXPAND_SZ", RegValue::expand_sz("C:\\K"), false},
      {"empty", RegValue::sz(""), false},
      {"longer than the buffer", RegValue::sz("C:\\K" + std::string(600, '\\')), false},
      {"REG_SZ", RegValue::sz("C:\\K"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_shell_journal();
    ASSERT_TRUE(reg_set(Hive::CurrentUser, kUninstall, "InstallLocation", c.value));
    invoke(plugin, 0x57, {"C:\\X"});
    EXPECT_EQ(command_lines().size(), c.found ? 1u : 0u);
  }
}

TEST_F(LaunchMainTest, NoFolderNoStart) {
  auto plugin = install_plugin("C:\\Apps\\N");
  make_file("C:\\Apps\\N\\Brindlecove.exe", "MZ");
  // The program lies beside the library and would be found, so the empty selection alone stops the
  // start. The command still returns S_OK, which invoke checks.
  invoke(plugin, 0x57, {});
  EXPECT_TRUE(command_lines().empty());
  EXPECT_TRUE(logged("MoreIconsSubCommand: 获取文件夹路径失败"));
}

TEST_F(LaunchMainTest, FailedStartFallsBackToShellExecute) {
  // A program whose start fails with 2 either way.
  std::ofstream(stub_bin_ / "Brindlecove") << "#!/nonexistent/interpreter\n";
  auto plugin = install_plugin("C:\\Apps\\L");
  make_file("C:\\Apps\\L\\Brindlecove.exe", "MZ");
  invoke(plugin, 0x57, {"C:\\F"});
  // The stub exists but its interpreter does not, so the system answers "file not found", code 2.
  EXPECT_TRUE(logged("launch_main_app: 启动失败，错误码 = 2"));
  EXPECT_TRUE(logged("launch_main_app: 回退到 ShellExecuteW"));
  // ShellExecute reports success with a value above 32, so 0x2 is a failure here too; the command
  // still returns S_OK to Explorer.
  EXPECT_TRUE(logged("launch_main_app: ShellExecuteW 返回 = 0x2"));
  auto se = journal("ShellExecute");
  ASSERT_EQ(se.size(), 1u);
  EXPECT_EQ(se[0]["file"], "C:\\Apps\\L\\Brindlecove.exe");
  // The fallback hands over the program and its arguments separately, so the program's path is not
  // repeated in the parameters.
  EXPECT_EQ(se[0]["parameters"], "--replace \"C:\\F\"");
  EXPECT_EQ(se[0]["show"], 1);
}

}  // namespace

namespace {

class InstallIconsTest : public menu_test::MenuTest {};

TEST_F(InstallIconsTest, AppAndVaultIconsComeFromTheInstallFolder) {
  struct Case {
    const char* what;
    const char* plugin_dir;
    std::vector<const char*> files;
    std::string app_icon, vault_icon;  // "host" stands for the host program's own file
  };
  // The program is looked for above a folder spelled exactly "resources", or beside the library;
  // there is no walk, so "Resources" finds nothing above it. The vault icon is taken from beside
  // the library first, then from above "resources", then from the program, as in the C:\S case.
  // The host's own icon is the last resort for both.
  const Case cases[] = {
      {"resources: the program above it, the vault icon beside the library",
       "C:\\P\\resources",
       {"C:\\P\\Brindlecove.exe", "C:\\P\\resources\\preset-icons\\vault-lock.ico",
        "C:\\P\\preset-icons\\vault-lock.ico"},
       "C:\\P\\Brindlecove.exe,0",
       "C:\\P\\resources\\preset-icons\\vault-lock.ico,0"},
      {"resources: the vault icon above it when none lies beside",
       "C:\\Q\\resources",
       {"C:\\Q\\preset-icons\\vault-lock.ico"},
       "host",
       "C:\\Q\\preset-icons\\vault-lock.ico,0"},
      {"Resources in another case: only its own folder counts",
       "C:\\R\\Resources",
       {"C:\\R\\Brindlecove.exe", "C:\\R\\preset-icons\\vault-lock.ico"},
       "host",
       "host"},
      {"beside the library, lower-case name",
       "C:\\S",
       {"C:\\S\\brindlecove.exe"},
       "C:\\S\\Brindlecove.exe,0",
       "C:\\S\\Brindlecove.exe,0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // These files stay for the rest of the test, so each case has a root folder of its own.
    for (const char* f : c.files) make_file(f, "ICO");
    auto plugin = install_plugin(c.plugin_dir);
    // C:\X is not created: the icons depend on where the library lies, not on the selected folder.
    auto menu = explorer_host::walk_menu(plugin, {class_id(0x57), class_id(0x58)}, {"C:\\X"});
    ASSERT_TRUE(menu.has_value()) << menu.error();
    // The library is loaded into the test's own process, so the host program is the test itself.
    std::string host = current_exe() + ",0";
    EXPECT_EQ((*menu)[0].icon, c.app_icon == "host" ? host : c.app_icon);
    EXPECT_EQ((*menu)[1].icon, c.vault_icon == "host" ? host : c.vault_icon);
  }
}

}  // namespace
