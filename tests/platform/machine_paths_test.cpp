// The machine, its drive map, host translation and canonicalisation.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/volume.h"
#include "test_support/test_machine.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

class MachinePaths : public ::testing::Test {
 protected:
  MachinePaths()
      : m_({{'D',
             {},
             DriveType::Fixed,
             "Data",
             0x00A1B2C3,
             500'000'000'000ull,
             120'000'000'000ull,
             "NTFS"},
            {'E', {}, DriveType::Removable, "USB", 0x1F, {}, {}, "FAT32"},
            {'R', {}, DriveType::Remote, "Net", 0x42, {}, {}, "NTFS"}},
           "alice") {}
  void SetUp() override {
    fs::create_directories(m_.host('D') / "Photos" / "2024");
    std::ofstream(m_.host('D') / "Photos" / "Cat.PNG") << "png";
  }
  TestMachine m_;
};

TEST_F(MachinePaths, SkeletonAndConfig) {
  const auto& cfg = machine();
  EXPECT_EQ(cfg.user_name, "alice");
  EXPECT_TRUE(cfg.user_sid.starts_with("S-1-5-21-"));
  for (const char* d :
       {"Windows\\System32", "Program Files", "Program Files (x86)", "ProgramData",
        "Users\\alice\\AppData\\Local", "Users\\alice\\AppData\\Roaming", "Users\\alice\\Desktop",
        "Users\\alice\\Documents", "Users\\alice\\Downloads", "Users\\alice\\Pictures"}) {
    SCOPED_TRACE(d);
    EXPECT_TRUE(is_directory(join("C:\\", d)));
  }
  auto j = nlohmann::json::parse(std::ifstream(m_.root() / "machine.json"));
  EXPECT_EQ(j["user_name"], "alice");
  EXPECT_EQ(j["drives"].size(), 4u);
}

TEST_F(MachinePaths, ToHostAndBack) {
  auto h = to_host("D:\\Photos\\2024");
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, m_.host('D') / "Photos" / "2024");
  // Letter case of existing components comes from the disk; new components stay as written.
  EXPECT_EQ(*to_host("d:\\PHOTOS\\cat.png"), m_.host('D') / "Photos" / "Cat.PNG");
  EXPECT_EQ(*to_host("D:/photos/New Folder"), m_.host('D') / "Photos" / "New Folder");
  EXPECT_EQ(to_host("Q:\\x").error().code, kErrorPathNotFound);
  EXPECT_EQ(to_host("D:\\a|b").error().code, kErrorInvalidName);
  EXPECT_EQ(from_host(m_.host('D') / "Photos"), "D:\\Photos");
  EXPECT_EQ(from_host(m_.host('D')), "D:\\");
  EXPECT_EQ(from_host(m_.host('C') / "Users"), "C:\\Users");
  // Outside every drive: a verbatim form that maps back.
  std::string outside = from_host("/proc/self");
  EXPECT_TRUE(outside.starts_with("\\\\?\\")) << outside;
  EXPECT_EQ(*to_host(outside), fs::path("/proc/self"));
}

TEST_F(MachinePaths, LongestPrefixWinsForNestedDrives) {
  fs::create_directories(m_.host('D') / "inner");
  set_drive({'F', m_.host('D') / "inner", DriveType::Fixed, "Inner", 7, {}, {}, "NTFS"});
  EXPECT_EQ(from_host(m_.host('D') / "inner" / "x"), "F:\\x");
  EXPECT_EQ(from_host(m_.host('D') / "innerx"), "D:\\innerx");
  set_drive({'F', {}, DriveType::Fixed, "", 0, {}, {}, "NTFS"});  // removed again
  EXPECT_EQ(from_host(m_.host('D') / "inner" / "x"), "D:\\inner\\x");
}

struct CanonCase {
  const char* input;
  const char* want;
};

TEST_F(MachinePaths, CanonicalizeTable) {
  ASSERT_TRUE(create_symlink("D:\\Photos", "D:\\Link", true));
  const CanonCase cases[] = {
      {"D:\\Photos", "\\\\?\\D:\\Photos"},
      {"d:\\photos", "\\\\?\\D:\\Photos"},
      {"D:\\Photos\\..\\Photos", "\\\\?\\D:\\Photos"},
      {"D:\\Photos\\", "\\\\?\\D:\\Photos"},
      {"D:/photos/2024/", "\\\\?\\D:\\Photos\\2024"},
      {"\\\\?\\D:\\PHOTOS\\cat.png", "\\\\?\\D:\\Photos\\Cat.PNG"},
      {"D:\\Link\\2024", "\\\\?\\D:\\Photos\\2024"},  // links resolved
      {"D:\\", "\\\\?\\D:\\"},
      {"D:\\Photos\\2024\\..\\..", "\\\\?\\D:\\"},
      {"D:\\Photos. ", "\\\\?\\D:\\Photos"},  // trailing dots and blanks dropped
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = canonicalize(c.input);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.want);
  }
}

TEST_F(MachinePaths, CanonicalizeFailures) {
  EXPECT_EQ(canonicalize("D:\\Photos\\missing.png").error().code, kErrorFileNotFound);
  EXPECT_EQ(canonicalize("D:\\Nope\\missing.png").error().code, kErrorPathNotFound);
  EXPECT_EQ(canonicalize("").error().code, kErrorPathNotFound);
  EXPECT_EQ(canonicalize("D:\\Photos\\Cat.PNG\\x").error().code, kErrorPathNotFound);
  EXPECT_EQ(canonicalize("D:\\bad?name").error().code, kErrorInvalidName);
  EXPECT_EQ(canonicalize("Q:\\").error().code, kErrorPathNotFound);
}

// Device paths resolve as Windows normalises them, with "\\.\" alone as the root: a ".." after
// the drive leaves it for a share or another device. A verbatim path reaches the file system as
// written, which takes neither ".", ".." nor '/' for a name.
TEST_F(MachinePaths, DeviceAndVerbatimFormsResolveByWindowsRules) {
  fs::create_directories(m_.host('D') / "share" / "x");
  std::ofstream(m_.host('D') / "share" / "x" / "f") << "on the share";
  set_share({"host", "s", m_.host('D') / "share"});
  // The same names inside drive C, where keeping ".." inside the drive would lead.
  for (const char* inside : {"UNC/host/s/x", "PIPE"}) fs::create_directories(m_.host('C') / inside);
  std::ofstream(m_.host('C') / "UNC" / "host" / "s" / "x" / "f") << "inside C";
  std::ofstream(m_.host('C') / "PIPE" / "x") << "inside C";

  for (const char* climb : {"\\\\.\\C:\\..\\UNC\\host\\s\\x\\f", "//./C:/../UNC/host/s/x/f",
                            "\\\\.\\c:\\Users\\..\\..\\unc\\HOST\\s\\x\\f",
                            "//?/C:/../UNC/host/s/x/f", "\\\\.\\UNC\\host\\s\\x\\f"}) {
    SCOPED_TRACE(climb);
    EXPECT_EQ(read_file(climb).value(), "on the share");
    EXPECT_EQ(canonicalize(climb).value(), "\\\\?\\UNC\\host\\s\\x\\f");
  }
  EXPECT_EQ(read_file("\\\\.\\C:\\..\\D:\\share\\x\\f").value(), "on the share");
  EXPECT_EQ(canonicalize("\\\\.\\C:\\..\\UNC\\nohost\\s\\x").error().code, kErrorBadNetpath);
  // A pipe is no file on a drive.
  EXPECT_EQ(read_file("\\\\.\\C:\\..\\PIPE\\x").error().code, kErrorPathNotFound);
  // Inside the drive it stays on the drive.
  EXPECT_EQ(read_file("\\\\.\\C:\\UNC\\x\\..\\host\\s\\x\\f").value(), "inside C");
  EXPECT_EQ(canonicalize("\\\\.\\D:\\Photos\\2024\\..").value(), "\\\\?\\D:\\Photos");

  for (const char* verbatim :
       {"\\\\?\\C:\\UNC\\..\\PIPE\\x", "\\\\?\\C:\\.\\PIPE\\x", "\\\\?\\C:\\PIPE/x",
        "\\\\?\\C:\\PIPE\\x/../../../D:", "\\\\?\\UNC\\host\\s\\..\\s\\x\\f"}) {
    SCOPED_TRACE(verbatim);
    auto r = read_file(verbatim);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kErrorInvalidName);
    EXPECT_EQ(r.error().message(), "文件名、目录名或卷标语法不正确。");
    EXPECT_EQ(canonicalize(verbatim).error().code, kErrorInvalidName);
  }
  EXPECT_EQ(read_file("\\\\?\\C:\\PIPE\\x").value(), "inside C");
}

// A name Windows refuses is refused with its error and text, whatever the call: a stream name
// (which only NTFS would take, as a stream of the file before the colon), a reserved character
// or a control character.
TEST_F(MachinePaths, NamesWindowsRefusesFailWithItsError) {
  ASSERT_TRUE(write_file("D:\\desktop.ini", "ini"));
  for (const char* name :
       {"desktop.ini:x.ico", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", "a\x01b"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("D:\\") + name;
    for (auto r : {write_file(path, "x"), create_dir_all(path + "\\sub")}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, kErrorInvalidName);
      EXPECT_EQ(r.error().message(), "文件名、目录名或卷标语法不正确。");
    }
  }
  EXPECT_EQ(read_file("D:\\desktop.ini").value(), "ini");
}

// A path about to be made: the canonical form of what exists, then the new names as stored.
TEST_F(MachinePaths, CanonicalizeForCreateTable) {
  ASSERT_TRUE(create_symlink("D:\\Photos", "D:\\Link", true));
  const CanonCase cases[] = {
      {"D:\\Photos", "\\\\?\\D:\\Photos"},
      {"d:\\photos\\new.png", "\\\\?\\D:\\Photos\\new.png"},
      {"D:\\Link\\a\\b.png", "\\\\?\\D:\\Photos\\a\\b.png"},  // links resolved
      {"D:\\Nope\\x. \\y.png", "\\\\?\\D:\\Nope\\x\\y.png"},
      {"D:/photos/2024/../n.png", "\\\\?\\D:\\Photos\\n.png"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = canonicalize_for_create(c.input);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.want);
  }
  EXPECT_EQ(canonicalize_for_create("Q:\\x\\y").error().code, kErrorPathNotFound);
  EXPECT_EQ(canonicalize_for_create("D:\\bad?name\\x").error().code, kErrorInvalidName);
}

TEST_F(MachinePaths, CaseInsensitiveLookupSeesNewAndRemovedEntries) {
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(create_dir("D:\\Photos\\Album " + std::to_string(i)));
  EXPECT_EQ(*canonicalize("d:\\photos\\ALBUM 7"), "\\\\?\\D:\\Photos\\Album 7");
  EXPECT_EQ(canonicalize("d:\\photos\\ALBUM X").error().code, kErrorFileNotFound);
  ASSERT_TRUE(create_dir("D:\\Photos\\Album X"));  // right after a cached miss
  EXPECT_EQ(*canonicalize("d:\\photos\\ALBUM X"), "\\\\?\\D:\\Photos\\Album X");
  ASSERT_TRUE(remove_dir("D:\\Photos\\Album 7"));
  EXPECT_EQ(canonicalize("d:\\photos\\ALBUM 7").error().code, kErrorFileNotFound);
  ASSERT_TRUE(create_dir("D:\\Photos\\Ärger"));
  EXPECT_EQ(*canonicalize("D:\\PHOTOS\\äRGER"), "\\\\?\\D:\\Photos\\Ärger");
  // Writing through another letter case keeps the stored name.
  ASSERT_TRUE(write_file("D:\\PHOTOS\\CAT.png", "new"));
  EXPECT_EQ(*read_file("D:\\Photos\\Cat.PNG"), "new");
}

// The lookup keeps a listing per folder; changes made behind it on the host (another process,
// another name case, a renamed or replaced folder) must show at once.
TEST_F(MachinePaths, CaseInsensitiveLookupFollowsHostChanges) {
  const fs::path photos = m_.host('D') / "Photos";
  auto canon = [](const std::string& p) {
    auto r = canonicalize(p);
    return r ? *r : "error " + std::to_string(r.error().code);
  };
  // Prime the folder's listing with a miss, then change the folder on the host.
  EXPECT_EQ(canon("d:\\photos\\NEW.txt"), "error 2");
  std::ofstream(photos / "New.TXT") << "x";
  EXPECT_EQ(canon("d:\\photos\\NEW.txt"), "\\\\?\\D:\\Photos\\New.TXT");
  fs::rename(photos / "New.TXT", photos / "Renamed.txt");
  EXPECT_EQ(canon("d:\\photos\\new.txt"), "error 2");
  EXPECT_EQ(canon("d:\\photos\\RENAMED.TXT"), "\\\\?\\D:\\Photos\\Renamed.txt");
  fs::remove(photos / "Renamed.txt");
  EXPECT_EQ(canon("d:\\photos\\renamed.txt"), "error 2");

  // Many files created in one folder through the layer are each found in another case.
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(write_file("D:\\Photos\\2024\\Shot " + std::to_string(i) + ".JPG", "j"));
  for (int i : {0, 150, 299})
    EXPECT_EQ(canon("d:\\PHOTOS\\2024\\shot " + std::to_string(i) + ".jpg"),
              "\\\\?\\D:\\Photos\\2024\\Shot " + std::to_string(i) + ".JPG");
  EXPECT_EQ(canon("d:\\photos\\2024\\shot 300.jpg"), "error 2");

  // A folder renamed away and a new one made under the old name: the new one's names count.
  fs::rename(photos / "2024", photos / "Old 2024");
  fs::create_directory(photos / "2024");
  std::ofstream(photos / "2024" / "Other.jpg") << "o";
  EXPECT_EQ(canon("d:\\photos\\2024\\SHOT 1.jpg"), "error 2");
  EXPECT_EQ(canon("d:\\photos\\2024\\other.JPG"), "\\\\?\\D:\\Photos\\2024\\Other.jpg");
  EXPECT_EQ(canon("d:\\photos\\old 2024\\SHOT 1.jpg"), "\\\\?\\D:\\Photos\\Old 2024\\Shot 1.JPG");

  // Removed and made again with the same name in another case.
  fs::remove_all(photos / "Old 2024");
  fs::create_directory(photos / "OLD 2024");
  EXPECT_EQ(canon("d:\\photos\\old 2024"), "\\\\?\\D:\\Photos\\OLD 2024");
  EXPECT_EQ(canon("d:\\photos\\old 2024\\shot 1.jpg"), "error 2");

  // Two host names that differ only in case: either is found, and the other after one goes.
  std::ofstream(photos / "Twin.txt") << "1";
  std::ofstream(photos / "TWIN.txt") << "2";
  EXPECT_TRUE(is_file("D:\\Photos\\twin.TXT"));
  fs::remove(photos / "Twin.txt");
  EXPECT_EQ(canon("d:\\photos\\twin.TXT"), "\\\\?\\D:\\Photos\\TWIN.txt");

  // Folding beyond ASCII, in a table.
  struct Case {
    std::string on_disk, asked;
  } cases[] = {{"Ärger.txt", "äRGER.TXT"}, {"ΣΟΦΙΑ", "σοφια"}, {"Привет", "пРИВЕТ"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.asked);
    std::ofstream(photos / c.on_disk) << "u";
    EXPECT_EQ(canon("D:\\Photos\\" + c.asked), "\\\\?\\D:\\Photos\\" + c.on_disk);
  }
}

// Threads creating files side by side in one folder: each file is made once, found in another
// letter case, and written again through another case into the same file, while the host adds
// names of its own.
TEST_F(MachinePaths, CaseInsensitiveLookupWhileThreadsCreateFiles) {
  ASSERT_TRUE(create_dir("D:\\Photos\\Burst"));
  const fs::path burst = m_.host('D') / "Photos" / "Burst";
  constexpr int kThreads = 4, kEach = 150;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = "Shot " + std::to_string(t) + "-" + std::to_string(i) + ".JPG";
        if (!write_file("D:\\Photos\\Burst\\" + name, "a")) ++failures;
        if (!write_file("d:\\photos\\burst\\" + to_lower(name), "b")) ++failures;
        if (i % 50 == 0) std::ofstream(burst / ("Host " + std::to_string(t * 1000 + i))) << "h";
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto list = list_dir("D:\\Photos\\Burst");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), size_t(kThreads * kEach + kThreads * 3));
  struct Case {
    std::string asked, stored;
  } cases[] = {{"SHOT 0-0.jpg", "Shot 0-0.JPG"},
               {"shot 3-149.JPG", "Shot 3-149.JPG"},
               {"host 2050", "Host 2050"},
               {"HOST 3100", "Host 3100"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.asked);
    auto r = canonicalize("d:\\photos\\burst\\" + c.asked);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "\\\\?\\D:\\Photos\\Burst\\" + c.stored);
  }
  EXPECT_EQ(*read_file("D:\\Photos\\Burst\\Shot 1-7.JPG"), "b");
  EXPECT_EQ(canonicalize("d:\\photos\\burst\\shot 4-0.jpg").error().code, kErrorFileNotFound);
}

TEST_F(MachinePaths, UncShares) {
  fs::path share = m_.root() / "shares" / "media";
  fs::create_directories(share / "Music");
  set_share({"nas", "media", share});
  auto r = canonicalize("\\\\NAS\\Media\\music");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "\\\\?\\UNC\\nas\\media\\Music");
  EXPECT_TRUE(is_directory("\\\\?\\UNC\\nas\\media\\Music"));
  EXPECT_EQ(canonicalize("\\\\other\\x\\y").error().code, kErrorBadNetpath);
}

TEST_F(MachinePaths, RelativePathsUseCurrentFolder) {
  ASSERT_TRUE(set_current_dir("D:\\Photos"));
  EXPECT_EQ(current_dir(), "D:\\Photos");
  EXPECT_EQ(absolute("2024"), "D:\\Photos\\2024");
  EXPECT_EQ(absolute("\\x"), "D:\\x");
  EXPECT_EQ(absolute("D:2024"), "D:\\Photos\\2024");
  EXPECT_EQ(absolute("C:x"), "C:\\x");
  EXPECT_EQ(*canonicalize("2024"), "\\\\?\\D:\\Photos\\2024");
  ASSERT_TRUE(set_current_dir("C:\\"));
}

TEST_F(MachinePaths, DrivesAndVolumes) {
  EXPECT_EQ(logical_drive_mask(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << ('R' - 'A')));
  EXPECT_EQ(drive_type("C:\\"), DriveType::Fixed);
  EXPECT_EQ(drive_type("e:"), DriveType::Removable);
  EXPECT_EQ(drive_type("R:\\any\\path"), DriveType::Remote);
  EXPECT_EQ(drive_type("Q:\\"), DriveType::NoRootDir);
  auto v = volume_information("D:\\");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->label, "Data");
  EXPECT_EQ(v->serial, 0x00A1B2C3u);
  EXPECT_EQ(v->filesystem, "NTFS");
  EXPECT_EQ(volume_information("Q:\\").error().code, kErrorPathNotFound);
  auto space = disk_free_space("D:\\Photos");
  ASSERT_TRUE(space);
  EXPECT_EQ(space->total, 500'000'000'000ull);
  EXPECT_EQ(space->free_to_caller, 120'000'000'000ull);
  auto real = disk_free_space("E:\\");
  ASSERT_TRUE(real);
  EXPECT_GT(real->total, 0u);
  // A drive whose medium is gone is not ready.
  fs::remove_all(m_.host('E'));
  EXPECT_EQ(volume_information("E:\\").error().code, kErrorNotReady);
}

TEST_F(MachinePaths, EnvironmentAndKnownFolders) {
  EXPECT_EQ(get_env("LOCALAPPDATA"), "C:\\Users\\alice\\AppData\\Local");
  EXPECT_EQ(get_env("localappdata"), "C:\\Users\\alice\\AppData\\Local");  // names ignore case
  EXPECT_EQ(get_env("SystemRoot"), "C:\\Windows");
  EXPECT_EQ(get_env("ProgramFiles(x86)"), "C:\\Program Files (x86)");
  EXPECT_EQ(get_env("SystemDrive"), "C:");
  EXPECT_EQ(*known_folder(KnownFolder::Documents), "C:\\Users\\alice\\Documents");
  EXPECT_EQ(*known_folder(KnownFolder::Pictures), "C:\\Users\\alice\\Pictures");
  EXPECT_EQ(*known_folder(KnownFolder::RoamingAppData), "C:\\Users\\alice\\AppData\\Roaming");
  EXPECT_EQ(temp_dir(), "C:\\Users\\alice\\AppData\\Local\\Temp");
  EXPECT_TRUE(is_directory(temp_dir()));
  EXPECT_EQ(expand_env("%SystemRoot%\\system32\\imageres.dll,-3"),
            "C:\\Windows\\system32\\imageres.dll,-3");
  EXPECT_EQ(expand_env("%NOPE%\\x %% 100%"), "%NOPE%\\x %% 100%");
  set_env("Brindle_Test", "1");
  EXPECT_EQ(get_env("BRINDLE_TEST"), "1");
  set_env("BRINDLE_TEST", "2");  // one variable whatever the spelling
  EXPECT_EQ(get_env("brindle_test"), "2");
  unset_env("brindle_TEST");
  EXPECT_FALSE(get_env("BRINDLE_TEST"));
  unset_env("LOCALAPPDATA");
  EXPECT_EQ(known_folder(KnownFolder::LocalAppData).error().code, kErrorFileNotFound);
  EXPECT_EQ(user_name(), "alice");
}

TEST(TestMachineLife, RestoresThePreviousMachine) {
  TestMachine outer({}, "outer");
  std::string outer_root = *get_env("BRINDLECOVE_MACHINE");
  {
    TestMachine inner({{'D', {}, DriveType::Fixed, "", 0, {}, {}, "NTFS"}}, "inner");
    EXPECT_EQ(user_name(), "inner");
    EXPECT_EQ(get_env("USERPROFILE"), "C:\\Users\\inner");
    EXPECT_TRUE(is_directory("D:\\"));
  }
  EXPECT_EQ(user_name(), "outer");
  EXPECT_EQ(get_env("USERPROFILE"), "C:\\Users\\outer");
  EXPECT_EQ(*get_env("BRINDLECOVE_MACHINE"), outer_root);
  EXPECT_FALSE(is_directory("D:\\"));
}

}  // namespace
}  // namespace platform
