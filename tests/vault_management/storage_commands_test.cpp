// The storage commands on the stand-in machine: C: (system), D: (roomy), E: (nearly full) are the
// fixed drives; F: to H: are removable, remote and CD-ROM and never rated.
#include "vault_management/storage_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "app_shell/picked_paths.h"
#include "picked_folders.h"
#include "platform/env.h"
#include "platform/error.h"
#include "test_support/commands.h"
#include "vault_engine/container_records.h"
#include "vault_engine/journal_repair.h"
#include "vault_engine/lock_file.h"
#include "vault_store/storage_drives.h"
#include "vault_test_machine.h"

namespace vault_management {
namespace {

using nlohmann::json;
using vault_test::kGiB;

constexpr const char* kSystemChosen =
    "你选的是系统盘：重装系统后需要用「找回已有加密文件夹」重新登记，且系统盘空间有限";
constexpr const char* kOnlySystem =
    "没有找到合适的非系统盘，加密数据仍会存放在 C 盘。建议清理出一个非系统盘空间后再加密";

class StorageCommandsTest : public vault_test::VaultMachineTest {
 protected:
  explicit StorageCommandsTest(
      std::vector<platform::DriveConfig> drives = vault_test::vault_drives())
      : VaultMachineTest(std::move(drives)) {
    bind_storage_commands(table_);
  }
  core::CommandResult call(const std::string& name, json args = json::object()) {
    return test_support::call_command(table_, name, std::move(args), test_support::Bound::Sync);
  }
  static std::string header_with_path(const std::string& path) {
    return json{{"vault_id", "x"}, {"original_path", path}, {"state", "locked"}}.dump();
  }
  void pick(std::string_view folder) const { folders_.pick(folder); }
  vault_test::PickedFolders folders_;
  core::CommandTable table_;
};

TEST_F(StorageCommandsTest, StorageInfoRatesTheFixedDrives) {
  auto r = call("vault_storage_info");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["drives"].size(), 3u);
  EXPECT_EQ((*r)["drives"][1].dump(), json({{"drive", "D:\\"},
                                            {"freeBytes", 200 * kGiB},
                                            {"isSystem", false},
                                            {"label", "Data"},
                                            {"recommended", true},
                                            {"root", "D:\\BrindlecoveVaults"},
                                            {"totalBytes", 1000 * kGiB},
                                            {"usable", true},
                                            {"volumeSerial", "D00D0001"},
                                            {"warning", ""}})
                                          .dump());
  EXPECT_EQ((*r)["drives"][0]["warning"], "系统盘：重装系统会丢失软件索引，建议改用其它磁盘");
  EXPECT_EQ((*r)["drives"][2]["warning"], "可用空间不足");
  EXPECT_EQ((*r)["defaultRoot"], "D:\\BrindlecoveVaults");
  EXPECT_EQ((*r)["recommendedRoot"], "D:\\BrindlecoveVaults");
  EXPECT_EQ((*r)["legacyRoot"], vault_store::default_library_dir());
  EXPECT_EQ(json((*r)["roots"]), json::array());
  EXPECT_EQ((*r)["warning"], "");
  EXPECT_EQ(call("vault_storage_info", {{"requiredBytes", nullptr}}), r);

  // Rating for a size no drive holds marks every drive unusable; where new vaults go is rated
  // for the margin alone and does not change.
  auto huge = call("vault_storage_info", {{"requiredBytes", std::numeric_limits<uint64_t>::max()}});
  ASSERT_TRUE(huge) << huge.error();
  for (const auto& d : (*huge)["drives"]) EXPECT_EQ(d["usable"], false) << d;
  EXPECT_EQ((*huge)["drives"][1]["recommended"], false);
  EXPECT_EQ((*huge)["defaultRoot"], "D:\\BrindlecoveVaults");
  EXPECT_EQ((*huge)["warning"], "");

  auto bad = call("vault_storage_info", {{"requiredBytes", "many"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with(
      "invalid args `requiredBytes` for command `vault_storage_info`: invalid type"))
      << bad.error();
}

// The machine made on first start: C: and the host's "/" as Z:. The host's files are reachable,
// but nothing of the program's own goes there unless the user picks it.
TEST_F(StorageCommandsTest, TheDefaultMachineKeepsNewVaultsInTheProgramsFolder) {
  std::filesystem::remove(machine_.root() / "machine.json");
  platform::reload_machine();
  ASSERT_TRUE(platform::exists("Z:\\tmp"));
  auto r = call("vault_storage_info");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["recommendedRoot"], vault_store::default_library_dir());
  EXPECT_EQ((*r)["defaultRoot"], vault_store::default_library_dir());
  for (const auto& d : (*r)["drives"]) EXPECT_NE(d["drive"], "Z:\\") << d.dump();
}

// Only the system drive and a nearly full one: new vaults would stay in the data folder on C:.
class StorageWithoutRoomTest : public StorageCommandsTest {
 protected:
  static std::vector<platform::DriveConfig> drives() {
    auto all = vault_test::vault_drives();
    return {all[0], all[2]};
  }
  StorageWithoutRoomTest() : StorageCommandsTest(drives()) {}
};

TEST_F(StorageWithoutRoomTest, StorageInfoWarnsThatVaultsStayOnTheSystemDrive) {
  auto r = call("vault_storage_info");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["defaultRoot"], vault_store::default_library_dir());
  EXPECT_EQ((*r)["recommendedRoot"], vault_store::default_library_dir());
  EXPECT_EQ((*r)["legacyRoot"], vault_store::default_library_dir());
  EXPECT_EQ((*r)["warning"], kOnlySystem);
  ASSERT_EQ((*r)["drives"].size(), 2u);
  EXPECT_EQ((*r)["drives"][0]["usable"], true);
  EXPECT_EQ((*r)["drives"][0]["recommended"], false);
}

TEST_F(StorageCommandsTest, SetStorageValidatesAndRecordsTheRoot) {
  pick("D:\\Vaults");
  pick("C:\\MyVaults");
  pick("D:\\Lib");
  auto r = call("vault_set_storage", {{"root", " d:\\Vaults \n"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"root":"d:\\Vaults","warning":""})");
  vault_store::LibraryCatalog catalog = vault_store::load_library_catalog();
  EXPECT_EQ(catalog.default_root, "d:\\Vaults");
  EXPECT_EQ(catalog.roots, std::vector<std::string>{"d:\\Vaults"});
  EXPECT_TRUE(platform::is_file("D:\\Vaults\\catalog.json"));
  EXPECT_EQ(vault_store::read_locator_path("D:\\BrindlecoveVaults.locator"), "d:\\Vaults");
  EXPECT_EQ((*call("vault_storage_info"))["defaultRoot"], "d:\\Vaults");

  // The system drive, written in lower case, is accepted with the warning.
  auto sys = call("vault_set_storage", {{"root", "c:\\MyVaults"}});
  ASSERT_TRUE(sys) << sys.error();
  EXPECT_EQ((*sys)["warning"], kSystemChosen);
  catalog = vault_store::load_library_catalog();
  EXPECT_EQ(catalog.default_root, "c:\\MyVaults");
  EXPECT_EQ(catalog.roots, (std::vector<std::string>{"d:\\Vaults", "c:\\MyVaults"}));

  struct Case {
    const char* root;
    const char* text;
  } refusals[] = {
      {"Vaults", "保管库位置必须是绝对路径"},
      {"D:Vaults", "保管库位置必须是绝对路径"},
      {"D:\\OneDrive\\Vaults",
       "不能把保管库放在网盘同步文件夹里（会出现云端占位符、同步锁，甚至把整个加密容器上传）。"
       "请换一个普通目录"},
      {"\\\\?\\C:\\Vaults", "无法识别保管库所在磁盘"},
      {"D:\\", "请不要直接把整个磁盘根目录当作保管库，请指定一个子文件夹"},
      // ".." climbs; it is no folder name that makes the drive root a library.
      {"D:\\BrindlecoveVaults\\..\\..\\..",
       "请不要直接把整个磁盘根目录当作保管库，请指定一个子文件夹"},
      {"D:\\Vaults\\..", "请不要直接把整个磁盘根目录当作保管库，请指定一个子文件夹"},
  };
  for (const auto& c : refusals) {
    auto refused = call("vault_set_storage", {{"root", c.root}});
    ASSERT_FALSE(refused) << c.root;
    EXPECT_EQ(refused.error(), c.text) << c.root;
    EXPECT_EQ(vault_store::load_library_catalog(), catalog) << c.root;
  }
  EXPECT_FALSE(platform::exists("D:\\catalog.json"));

  // A root that climbs and comes down again is stored as the folder it names.
  auto climbed = call("vault_set_storage", {{"root", "D:\\Other\\..\\Lib\\."}});
  ASSERT_TRUE(climbed) << climbed.error();
  EXPECT_EQ((*climbed)["root"], "D:\\Lib");
  EXPECT_EQ(vault_store::load_library_catalog().default_root, "D:\\Lib");
  EXPECT_FALSE(platform::exists("D:\\Other"));

  EXPECT_EQ(call("vault_set_storage").error(),
            "invalid args `root` for command `vault_set_storage`: command vault_set_storage "
            "missing required key root");
}

// The page names the library new vaults go to: only one the storage answer lists or a folder the
// user picked in the folder dialog this run, never one in the program's data or output folders.
// A refusal makes nothing: no folder, catalog or locator, and the journal key's place stays free.
TEST_F(StorageCommandsTest, SetStorageTakesOnlyAListedRootOrAPickedFolder) {
  constexpr const char* kUnlisted =
      "只能把加密数据保存在列出的磁盘上，或在「自定义位置…」的文件夹对话框中选择的文件夹里";
  constexpr const char* kDataFolder = "不能把加密数据保存在本软件的数据目录里，请另选一个文件夹";
  constexpr const char* kOutputFolder = "不能把加密数据保存在程序的输出文件夹里，请另选一个文件夹";
  const std::string profile = *platform::known_folder(platform::KnownFolder::Profile);
  const std::string documents = *platform::known_folder(platform::KnownFolder::Documents);
  const std::string data = vault_store::vault_data_dir();
  make_dir(data);
  make_dir(platform::join(profile, ".ssh"));
  make_dir("D:\\Elsewhere");
  pick(platform::join(documents, "Brindlecove", "picked"));
  pick(platform::join(data, "picked"));
  const std::string key_place = platform::join(data, "journal.key");
  std::string upper_data = data;
  upper_data.replace(upper_data.size() - 19, 19, "COM.BRINDLECOVE.APP");

  struct Case {
    std::string root;
    const char* text;
  } refusals[] = {
      {"D:\\Elsewhere", kUnlisted},
      {"D:\\Made\\By\\Page", kUnlisted},
      {platform::join(profile, ".ssh", "authorized_keys"), kUnlisted},
      // The journal key's own place, before the first lock made it: a folder there would fail
      // every later lock.
      {key_place, kDataFolder},
      {data, kDataFolder},
      {platform::join(upper_data, "x"), kDataFolder},
      // Picked, but still the program's own folders.
      {platform::join(data, "picked"), kDataFolder},
      {platform::join(documents, "Brindlecove", "picked"), kOutputFolder},
      {platform::join(documents, "Brindlecove", "lib"), kOutputFolder},
  };
  for (const auto& c : refusals) {
    auto r = call("vault_set_storage", {{"root", c.root}});
    ASSERT_FALSE(r) << c.root;
    EXPECT_EQ(r.error(), c.text) << c.root;
  }
  EXPECT_FALSE(platform::exists(key_place));
  EXPECT_FALSE(platform::exists("D:\\Made"));
  EXPECT_FALSE(platform::exists(platform::join(profile, ".ssh", "authorized_keys")));
  EXPECT_FALSE(platform::exists("D:\\Elsewhere\\catalog.json"));
  EXPECT_FALSE(platform::exists("D:\\BrindlecoveVaults.locator"));
  EXPECT_EQ(vault_store::load_library_catalog(), vault_store::LibraryCatalog{});

  // What the storage answer lists: a drive's library (one without room too), the default one.
  const std::string listed[] = {"E:\\BrindlecoveVaults", vault_store::default_library_dir(),
                                "D:\\BrindlecoveVaults"};
  for (const auto& root : listed) {
    auto r = call("vault_set_storage", {{"root", root}});
    ASSERT_TRUE(r) << root << ": " << r.error();
    EXPECT_EQ(vault_store::load_library_catalog().default_root, root);
  }
  // Picked in the folder dialog this run.
  pick("D:\\Elsewhere");
  auto picked = call("vault_set_storage", {{"root", "D:\\Elsewhere"}});
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_TRUE(platform::is_file("D:\\Elsewhere\\catalog.json"));
}

TEST_F(StorageCommandsTest, ScanListsLibrariesThatHoldVaults) {
  EXPECT_EQ(call("vault_scan_libraries"), json::array());
  // An empty library is left out.
  pick("D:\\Vaults");
  ASSERT_TRUE(call("vault_set_storage", {{"root", "D:\\Vaults"}}));
  EXPECT_EQ(call("vault_scan_libraries"), json::array());

  write("D:\\Vaults\\00aa\\header.json", "{}");
  write(platform::join(vault_store::default_library_dir(), "00bb", "header.json"), "{}");
  make_dir("D:\\Vaults\\not-a-container");
  // Counted from its catalog although the container folder is gone; the catalog's serial wins.
  make_dir("E:\\Lib");
  ASSERT_TRUE(vault_store::register_vault_in_library("E:\\Lib", "00cc", "x", "D:\\x", "CAFE0001"));

  auto r = call("vault_scan_libraries");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u) << *r;
  EXPECT_EQ(json((*r)[0]), (json{{"root", vault_store::default_library_dir()},
                                 {"drive", "C:\\"},
                                 {"volumeSerial", "1C2D3E4F"},
                                 {"count", 1},
                                 {"isCurrent", false},
                                 {"label", "Windows"}}));
  EXPECT_EQ(json((*r)[1]), (json{{"root", "D:\\Vaults"},
                                 {"drive", "D:\\"},
                                 {"volumeSerial", "D00D0001"},
                                 {"count", 1},
                                 {"isCurrent", true},
                                 {"label", "Data"}}));
  EXPECT_EQ((*r)[2]["root"], "E:\\Lib");
  EXPECT_EQ((*r)[2]["volumeSerial"], "CAFE0001");
  EXPECT_EQ((*r)[2]["label"], "Small");
}

TEST_F(StorageCommandsTest, ImportRegistersContainersAndRebuildsMissingLockFiles) {
  make_dir("D:\\Docs");
  write("D:\\Docs\\Kept.zqlock", "keep");
  write("E:\\Lib\\ABCDEF01\\header.json", header_with_path("D:\\Docs\\Plans"));
  write("E:\\Lib\\0123abcd\\header.json", json{{"vault_id", "0123abcd"}}.dump());
  write("E:\\Lib\\deadbeef\\header.json", header_with_path("D:\\Gone\\Sub"));
  write("E:\\Lib\\00ff\\header.json", header_with_path("D:\\Docs\\Kept"));
  write("E:\\Lib\\0077\\header.json", header_with_path("D:\\Docs\\..\\Evil"));
  write("E:\\Lib\\11aa\\header.json", "not json");
  write("E:\\Lib\\pending\\header.json", header_with_path("D:\\Docs\\Staged"));
  write("E:\\Lib\\abcg\\header.json", header_with_path("D:\\Docs\\NotHex"));
  write("E:\\Lib\\ee00\\other.json", header_with_path("D:\\Docs\\NoHeader"));
  pick("E:\\Lib");

  auto r = call("vault_import_library", {{"root", " E:\\Lib "}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"imported":5,"rebuilt":1,"root":"E:\\Lib"})");

  vault_store::LibraryCatalog catalog = vault_store::load_library_catalog();
  std::vector<std::string> ids;
  for (const auto& [id, rec] : catalog.vaults) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"0077", "00ff", "0123abcd", "ABCDEF01", "deadbeef"}));
  EXPECT_EQ(catalog.vaults["ABCDEF01"].name, "Plans");
  EXPECT_EQ(catalog.vaults["ABCDEF01"].volumeSerial, "0000001F");
  EXPECT_EQ(catalog.vaults["0123abcd"].name, "0123abcd");
  EXPECT_EQ(catalog.vaults["0123abcd"].originalPath, "");
  EXPECT_EQ(catalog.roots, std::vector<std::string>{"E:\\Lib"});

  // The rebuilt lock file carries the badge and no "hideLock".
  std::string shell = read("D:\\Docs\\Plans.zqlock");
  ASSERT_TRUE(shell.starts_with(std::string("\0\0\1\0", 4)));
  auto info = vault_engine::parse_shell_info(shell);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(vault_engine::compact_json(*info),
            R"({"id":"ABCDEF01","name":"Plans","original_path":"D:\\Docs\\Plans",)"
            R"("root":"E:\\Lib","v":2,"volume":"0000001F"})");
  EXPECT_EQ(read("D:\\Docs\\Kept.zqlock"), "keep");
  EXPECT_FALSE(platform::exists("D:\\Gone"));
  EXPECT_FALSE(platform::exists("D:\\Evil.zqlock"));
  auto beside = files_starting("D:\\Docs", "");
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"Kept.zqlock", "Plans.zqlock"}))
      << "nothing else is written beside the folders";

  // Again: the same ids are registered, nothing is rebuilt.
  auto again = call("vault_import_library", {{"root", "E:\\Lib"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump(), R"({"imported":5,"rebuilt":0,"root":"E:\\Lib"})");
  EXPECT_EQ(vault_store::load_library_catalog().vaults.size(), 5u);
}

// An empty library is still recorded as a root; a catalog that cannot be saved is the answer, not
// a success that recorded nothing.
TEST_F(StorageCommandsTest, ImportReportsACatalogThatCannotBeSaved) {
  make_dir("E:\\Lib");
  pick("E:\\Lib");
  make_dir(vault_store::library_catalog_path());  // a folder in the catalog's place
  auto r = call("vault_import_library", {{"root", "E:\\Lib"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("保存保管库索引失败: ")) << r.error();

  ASSERT_TRUE(platform::remove_dir(vault_store::library_catalog_path()));
  auto again = call("vault_import_library", {{"root", "E:\\Lib"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(vault_store::load_library_catalog().roots, std::vector<std::string>{"E:\\Lib"});
}

// Lock files are rebuilt only beside folders on this machine's drives: a header naming a share,
// or the host through a verbatim path, reaches nothing (on Windows a share connects with the
// user's credentials). A library named as a share or device is refused before anything opens it.
TEST_F(StorageCommandsTest, ImportReachesNoShareOrHostPath) {
  platform::set_share({"nas", "share", machine_.host('D') / "Shared"});
  platform::set_share({"nas", "lib", machine_.host('E') / "Lib"});
  make_dir("D:\\Shared\\Docs");
  make_dir("D:\\Docs");
  std::string host = platform::to_host("D:\\Docs\\Plans")->string();
  std::replace(host.begin(), host.end(), '/', '\\');
  const std::pair<std::string, std::string> headers[] = {
      {"00a1", "\\\\nas\\share\\Docs\\Plans"},
      {"00a2", "\\\\?\\UNC\\nas\\share\\Docs\\Plans"},
      {"00a3", "\\\\?\\HOST" + host},
      {"00a4", "\\\\.\\pipe\\x\\Plans"},
  };
  for (const auto& [id, folder] : headers)
    write(platform::join("E:\\Lib", id, "header.json"), header_with_path(folder));

  std::string lib_host = machine_.host('E').string() + "/Lib";
  std::replace(lib_host.begin(), lib_host.end(), '/', '\\');
  // Shares and verbatim host paths are refused by the command's reader, the drive's device
  // spelling by the import itself.
  for (const std::string& root :
       std::vector<std::string>{"\\\\nas\\lib", "\\\\?\\UNC\\nas\\lib", "\\\\?\\HOST" + lib_host}) {
    auto r = call("vault_import_library", {{"root", root}});
    ASSERT_FALSE(r) << root;
    EXPECT_EQ(r.error(), "不能使用网络路径或设备路径: " + root) << root;
  }
  auto device = call("vault_import_library", {{"root", "\\\\.\\E:\\Lib"}});
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), "只能找回本机磁盘上的保管库，请选择带盘符的文件夹");
  EXPECT_EQ(vault_store::load_library_catalog(), vault_store::LibraryCatalog{});

  pick("E:\\Lib");
  auto r = call("vault_import_library", {{"root", "E:\\Lib"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"imported":4,"rebuilt":0,"root":"E:\\Lib"})");
  EXPECT_EQ(files_starting("D:\\Shared\\Docs", ""), std::vector<std::string>{});
  EXPECT_EQ(files_starting("D:\\Docs", ""), std::vector<std::string>{});
}

TEST_F(StorageCommandsTest, ImportRefusesWhatIsNoFolder) {
  write("D:\\file.txt", "x");
  for (const char* root : {"E:\\Nope", "D:\\file.txt", "  "}) {
    auto r = call("vault_import_library", {{"root", root}});
    ASSERT_FALSE(r) << root;
    EXPECT_EQ(r.error(), "该目录不存在，请确认磁盘已连接") << root;
  }
  EXPECT_EQ(vault_store::load_library_catalog(), vault_store::LibraryCatalog{});
  EXPECT_TRUE(call("vault_import_library", {{"root", nullptr}})
                  .error()
                  .starts_with("invalid args `root` for command `vault_import_library`: "));
}

// A library renamed after its locator was written (the locator still names the old folder) is
// found at its drive's root by its own catalog; a folder with some other "catalog.json" is not.
TEST_F(StorageCommandsTest, ScanFindsALibraryRenamedAtTheDriveRoot) {
  pick("D:\\Vaults");
  ASSERT_TRUE(call("vault_set_storage", {{"root", "D:\\Vaults"}}));
  write("D:\\Vaults\\00aa\\header.json", "{}");
  ASSERT_TRUE(platform::rename("D:\\Vaults", "D:\\Renamed Vaults", false));
  write("D:\\Other\\catalog.json", "[]");
  write("D:\\Other\\00bb\\header.json", "{}");

  auto r = call("vault_scan_libraries");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u) << *r;
  EXPECT_EQ((*r)[0]["root"], "D:\\Renamed Vaults");
  EXPECT_EQ((*r)[0]["count"], 1);
  // What the scan reports can be imported without picking it.
  auto imported = call("vault_import_library", {{"root", "D:\\Renamed Vaults"}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["imported"], 1);
}

// The page names the root: only a library the scan reports or a folder the user picked this run,
// never one inside the tools' output folders, which the page itself can fill.
TEST_F(StorageCommandsTest, ImportTakesOnlyAScannedLibraryOrAPickedFolder) {
  const std::string documents = *platform::known_folder(platform::KnownFolder::Documents);
  const std::string output_lib = platform::join(documents, "Brindlecove", "lib");
  write(platform::join(output_lib, "00aa", "header.json"), header_with_path("D:\\Docs\\A"));
  write("E:\\Lib\\00bb\\header.json", header_with_path("D:\\Docs\\B"));
  write("D:\\BrindlecoveVaults\\00cc\\header.json", header_with_path("D:\\Docs\\C"));

  auto refusal = [this](const std::string& root) {
    auto r = call("vault_import_library", {{"root", root}});
    return r ? std::string("<imported>") : r.error();
  };
  EXPECT_EQ(refusal("E:\\Lib"), "只能找回扫描到的保管库，或在文件夹对话框中选择的文件夹");
  pick(output_lib);
  EXPECT_EQ(refusal(output_lib), "不能从程序的输出文件夹找回保管库");
  EXPECT_EQ(vault_store::load_library_catalog(), vault_store::LibraryCatalog{});

  auto scanned = call("vault_import_library", {{"root", "D:\\BrindlecoveVaults"}});
  ASSERT_TRUE(scanned) << scanned.error();
  pick("E:\\Lib");
  auto picked = call("vault_import_library", {{"root", "E:\\Lib"}});
  ASSERT_TRUE(picked) << picked.error();
  auto catalog = vault_store::load_library_catalog();
  EXPECT_EQ(catalog.roots, (std::vector<std::string>{"D:\\BrindlecoveVaults", "E:\\Lib"}));
  EXPECT_FALSE(catalog.vaults.contains("00aa"));
}

// Another account plants a container whose header and journal name the user's folder in a
// drive library, and the page imports that library: no lock file appears beside the standing
// folder, and the start-up repair moves and deletes nothing because of the imported vault.
TEST_F(StorageCommandsTest, AnImportedVaultDecidesNothingInTheRepair) {
  const std::string documents = *platform::known_folder(platform::KnownFolder::Documents);
  const std::string projects = platform::join(documents, "Projects");
  const std::string unpack = platform::join(documents, ".Projects.zqunpack-5", "draft.txt");
  write(platform::join(projects, "plan.txt"), "the user's");
  write(unpack, "the user's only copy");
  const std::string id = "feedfacefeedfacefeedfacefeedface";
  const std::string container = platform::join("D:\\BrindlecoveVaults", id);
  vault_engine::VaultHeader h;
  h.vault_id = id;
  h.original_path = projects;
  h.shell_path = projects + ".zqlock";
  write(platform::join(container, vault_engine::kHeaderFile), vault_engine::header_to_json(h));
  write(platform::join(container, vault_engine::kJournalFile),
        vault_engine::journal_to_json(
            vault_engine::Journal{id, "unpacking", projects, projects + ".zqlock", "", false}));

  auto r = call("vault_import_library", {{"root", "D:\\BrindlecoveVaults"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"imported":1,"rebuilt":0,"root":"D:\\BrindlecoveVaults"})");
  EXPECT_FALSE(platform::exists(projects + ".zqlock"));
  EXPECT_TRUE(vault_store::load_library_catalog().vaults.contains(id)) << "listed";

  vault_engine::recover_vault_journals();
  EXPECT_EQ(read(platform::join(projects, "plan.txt")), "the user's");
  EXPECT_EQ(read(unpack), "the user's only copy");
  EXPECT_EQ(files_starting(documents, "Projects.zqbak"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vault_management
