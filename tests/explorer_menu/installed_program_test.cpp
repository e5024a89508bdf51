// The program as its installer lays it out on the stand-in machine: the files, the registry
// entries Explorer and the plug-in read, and a second install after a rebuild.
#include <filesystem>
#include <fstream>

#include "menu_test_support.h"
#include "platform/file_version.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "tools/installer/installer.h"

using namespace platform;
using menu_test::class_id;
namespace fs = std::filesystem;

namespace {

const std::string kFolder = "C:\\Program Files\\Brindlecove";
const std::string kExe = kFolder + "\\Brindlecove.exe";
const std::string kPlugin = kFolder + "\\resources\\libdunmere.so";

class InstalledProgramTest : public menu_test::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    // A build's bin folder: the real plug-in, stand-ins for the two programs.
    bin_ = machine_.root() / "build-bin";
    fs::create_directories(bin_);
    fs::copy_file(fs::path(BC_BINARY_DIR) / "bin" / "libdunmere.so", bin_ / "libdunmere.so");
    write_built("Brindlecove", "MZ program");
    write_built("qov-notify", "MZ notifier");
  }
  void write_built(const char* name, const std::string& bytes) {
    std::ofstream(bin_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string installed(const std::string& win_path) const { return *read_file(win_path); }
  fs::path bin_;
};

TEST_F(InstalledProgramTest, LaysOutTheProgramAndRegistersWhatExplorerReads) {
  auto done = installer::install(bin_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->folder, kFolder);
  EXPECT_EQ(done->program, kExe);
  EXPECT_EQ(installed(kExe), "MZ program");
  EXPECT_EQ(installed(kFolder + "\\resources\\qov-notify.exe"), "MZ notifier");
  EXPECT_TRUE(is_file(kPlugin));

  auto location = reg_get(Hive::LocalMachine,
                          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brindlecove",
                          "InstallLocation");
  ASSERT_TRUE(location);
  EXPECT_EQ(location->str, kFolder);

  // Every command but the always-hidden root is a folder verb, in the menu's order, served by
  // the installed plug-in.
  auto verbs = explorer_host::registered_folder_verbs();
  ASSERT_EQ(verbs.size(), 16u);
  for (size_t i = 0; i < verbs.size(); ++i) {
    EXPECT_EQ(guid_text(verbs[i].clsid), guid_text(class_id(uint8_t(0x49 + i))));
    EXPECT_EQ(verbs[i].library, kPlugin);
  }

  // A lock file shows its own picture and opens in the program.
  const std::string lock = "C:\\Users\\tester\\Documents\\机密.zqlock";
  make_file(lock, "lock");
  auto icon = shell_icon_location(lock);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->path, lock);
  EXPECT_EQ(association_command(lock), "\"" + kExe + "\" --vault-open \"" + lock + "\"");
}

// The plug-in, loaded from its registration as Explorer loads it, finds the installed program by
// its own search: the menu's icon names it and a vault request starts it.
TEST_F(InstalledProgramTest, ThePluginFindsTheInstalledProgram) {
  ASSERT_TRUE(installer::install(bin_));
  auto verbs = explorer_host::registered_folder_verbs();
  ASSERT_FALSE(verbs.empty());
  auto plugin = explorer_host::load_plugin(verbs.front().library);
  ASSERT_TRUE(plugin) << plugin.error();
  const std::string folder = make_dir("C:\\Users\\tester\\Documents\\Work");
  auto menu = explorer_host::walk_menu(*plugin, {class_id(0x57), class_id(0x58)}, {folder});
  ASSERT_TRUE(menu) << menu.error();
  EXPECT_EQ((*menu)[0].icon, kExe + ",0");
  ASSERT_EQ(explorer_host::invoke_entry((*menu)[1], {folder}), S_OK);
  auto starts = journal("create_process");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["command_line"], "\"" + kExe + "\" --vault-encrypt \"" + folder + "\"");
}

// After a rebuild only the changed file is written again; what else lies in the folder stays.
TEST_F(InstalledProgramTest, ASecondInstallReplacesOnlyWhatChanged) {
  ASSERT_TRUE(installer::install(bin_));
  make_file(kFolder + "\\user notes.txt", "mine");
  auto again = installer::install(bin_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->written.empty());

  write_built("qov-notify", "MZ notifier, rebuilt");
  fs::last_write_time(bin_ / "qov-notify",
                      fs::last_write_time(bin_ / "qov-notify") + std::chrono::seconds(5));
  auto rebuilt = installer::install(bin_);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->written, std::vector<std::string>{kFolder + "\\resources\\qov-notify.exe"});
  EXPECT_EQ(installed(kFolder + "\\resources\\qov-notify.exe"), "MZ notifier, rebuilt");
  EXPECT_EQ(installed(kFolder + "\\user notes.txt"), "mine");

  fs::remove(bin_ / "Brindlecove");
  auto missing = installer::install(bin_);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("Brindlecove"), std::string::npos) << missing.error();
  EXPECT_EQ(installed(kExe), "MZ program");
}

// An update's installer lays out the build marked with the version it offered: the program file
// says that version (and the build's own bytes come first, untouched), its helpers are as built;
// installing the build again without a version takes the mark away.
TEST_F(InstalledProgramTest, AnUpdateMarksTheProgramWithItsVersion) {
  const fs::path exe = *to_host(kExe);
  ASSERT_TRUE(installer::install(bin_));
  EXPECT_EQ(file_version(exe), std::nullopt);

  for (const char* version : {"1.2.0", "1.10.3-beta.2"}) {
    auto done = installer::install(bin_, version);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(file_version(exe), std::optional<std::string>(version));
    EXPECT_TRUE(installed(kExe).starts_with("MZ program"));
    EXPECT_EQ(file_version(*to_host(kFolder + "\\resources\\qov-notify.exe")), std::nullopt);
  }
  EXPECT_EQ(installed(kExe).size(), std::string("MZ program").size() + 64);  // marked once

  auto plain = installer::install(bin_);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->written, std::vector<std::string>{kExe});
  EXPECT_EQ(installed(kExe), "MZ program");

  for (const char* bad : {"1.2.0 beta", "1.2/0", "123456789012345678901234567890123"}) {
    auto refused = installer::install(bin_, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), std::string("版本号无效: ") + bad);
  }
  EXPECT_EQ(installed(kExe), "MZ program");
}

}  // namespace
