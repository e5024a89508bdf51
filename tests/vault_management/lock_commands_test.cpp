#include "vault_management/lock_commands.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/app_paths.h"
#include "core/running_app.h"
#include "core/vault_busy.h"
#include "picked_folders.h"
#include "test_support/commands.h"
#include "test_support/fake_app.h"
#include "vault_engine/unlock_folder.h"
#include "vault_management/unlock_commands.h"
#include "vault_management/vault_busy_frame.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"
#include "vault_store/vault_settings.h"
#include "vault_test_machine.h"

namespace vault_management {
namespace {

using nlohmann::json;

class LockCommandTest : public vault_test::VaultMachineTest {
 protected:
  LockCommandTest() {
    bind_lock_commands(table_);
    bind_unlock_commands(table_);
    core::set_running_app(&app_);
    // diag.log is written only into an existing data folder.
    EXPECT_TRUE(platform::create_dir_all(core::app_data_dir()));
  }
  ~LockCommandTest() override { core::set_running_app(nullptr); }

  core::CommandResult call(const std::string& name, json args) {
    return test_support::call_command(table_, name, std::move(args), test_support::Bound::Long);
  }
  std::string diag() { return read(platform::join(core::app_data_dir(), "diag.log")); }
  // "vault-progress" payloads in the order sent.
  std::vector<json> progress() const {
    std::vector<json> out;
    for (const auto& e : app_.emitted())
      if (e.event == "vault-progress") out.push_back(e.payload);
    return out;
  }
  // A folder with two files in a sub-folder.
  void make_folder(const std::string& dir) {
    write(platform::join(dir, "a.txt"), "alpha");
    write(platform::join(dir, "sub", "b.bin"), std::string(1000, 'b'));
  }

  app_shell::FakeApp app_;
  void pick(std::string_view folder) const { folders_.pick(folder); }
  vault_test::PickedFolders folders_;
  core::CommandTable table_;
};

TEST_F(LockCommandTest, LockRecordsTheVaultEverywhereAndOpensAgain) {
  make_folder("D:\\Docs\\Secret");
  vault_store::VaultSettings settings = vault_store::default_vault_settings();
  settings.hide_lock = true;  // "hideLock" is not given: the settings decide
  ASSERT_TRUE(vault_store::save_vault_settings(settings));
  pick("D:\\MyLib");

  auto r = call("vault_encrypt", {{"folderPath", "D:\\Docs\\Secret"},
                                  {"password", "password1"},
                                  {"confirm", "password1"},
                                  {"targetRoot", "  D:\\MyLib \t"},
                                  {"useUnified", nullptr}});
  ASSERT_TRUE(r) << r.error();
  const std::string id = (*r)["vaultId"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match((*r)["recoveryCode"].get<std::string>(),
                               std::regex("([0-9A-Z]{5}-){4}[0-9A-Z]")));
  json expected = {{"success", true},
                   {"vaultId", id},
                   {"recoveryCode", (*r)["recoveryCode"]},
                   {"fileCount", 2},
                   {"dirCount", 1},
                   {"totalBytes", 1005},
                   {"shellPath", "D:\\Docs\\Secret.zqlock"},
                   {"cleanupPending", false},
                   {"tmpPath", ""},
                   {"storageRoot", "D:\\MyLib"},
                   {"catalogWarning", ""}};
  EXPECT_EQ(json(*r), expected);
  EXPECT_EQ(r->dump().substr(0, 30), R"({"catalogWarning":"","cleanupP)");

  // The folder is a lock file now and the container sits in the trimmed root.
  EXPECT_FALSE(platform::exists("D:\\Docs\\Secret"));
  EXPECT_TRUE(platform::is_file("D:\\Docs\\Secret.zqlock"));
  EXPECT_TRUE(platform::is_file(platform::join("D:\\MyLib", id, "header.json")));

  // Progress of kind "encrypt", the last one "完成" with the byte count; no "vault-changed".
  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e["kind"], "encrypt");
  EXPECT_EQ(events.back().dump(), R"({"done":1005,"kind":"encrypt","phase":"完成","total":1005})");
  EXPECT_EQ(events[events.size() - 2]["phase"], "加密完成");
  for (const auto& e : app_.emitted()) EXPECT_NE(e.event, "vault-changed");

  // Catalogs: the library catalog and the root's own catalog.
  auto catalog = vault_store::load_library_catalog();
  ASSERT_TRUE(catalog.vaults.contains(id));
  EXPECT_EQ(catalog.vaults[id].root, "D:\\MyLib");
  EXPECT_EQ(catalog.vaults[id].originalPath, "D:\\Docs\\Secret");
  EXPECT_EQ(catalog.vaults[id].name, "Secret");
  EXPECT_EQ(catalog.vaults[id].volumeSerial, "D00D0001");
  EXPECT_EQ(catalog.roots, std::vector<std::string>{"D:\\MyLib"});
  EXPECT_TRUE(vault_store::load_vault_catalog("D:\\MyLib").vaults.contains(id));

  // The profile.
  auto p = vault_store::find_vault_entry(id);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Secret");
  EXPECT_EQ(p->original_path, "D:\\Docs\\Secret");
  EXPECT_EQ(p->shell_path, "D:\\Docs\\Secret.zqlock");
  EXPECT_EQ(p->root, "D:\\MyLib");
  EXPECT_EQ(p->volume_serial, "D00D0001");
  EXPECT_EQ(p->created_at, 1'700'000'000);
  EXPECT_EQ(p->last_locked_at, 1'700'000'000);
  EXPECT_EQ(p->state, "locked");
  EXPECT_TRUE(p->password_set);
  EXPECT_EQ(p->password_mode, "independent");
  EXPECT_TRUE(p->hide_lock);
  EXPECT_EQ(p->recovery_code, (*r)["recoveryCode"]);
  EXPECT_EQ(p->kdf_memory_kib, 65536u);
  EXPECT_EQ(p->kdf_iterations, 3u);
  EXPECT_EQ(p->kdf_parallelism, 1u);
  EXPECT_FALSE(p->salt_p.empty());
  EXPECT_FALSE(p->wrapped_dek_r.empty());
  // The recovery code is kept only in protected form in the file.
  EXPECT_EQ(read(vault_store::vault_profiles_path()).find(p->recovery_code), std::string::npos);

  // The flag was taken and given back once.
  EXPECT_FALSE(core::vault_busy());
  std::string log = diag();
  EXPECT_LT(log.find("vault busy: acquired"), log.find("vault busy: released"));

  // The lock file finds its container, and the password opens it.
  auto opened = vault_engine::unlock_vault("D:\\Docs\\Secret.zqlock", "password1", app_);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(read("D:\\Docs\\Secret\\a.txt"), "alpha");
}

TEST_F(LockCommandTest, ChecksRefuseInOrderWithoutTakingTheFlag) {
  make_folder("D:\\Plain");
  write("D:\\file.txt", "x");
  const std::string five_chinese = "一二三四五";   // 15 bytes
  const std::string six_chinese = "一二三四五六";  // 18 bytes
  struct Case {
    json args;
    std::string text;
  } cases[] = {
      {{{"password", "password1"}, {"confirm", "password1"}},
       "invalid args `folderPath` for command `vault_encrypt`: command vault_encrypt missing "
       "required key folderPath"},
      {{{"folderPath", "D:\\Plain"}, {"password", "password1"}},
       "invalid args `confirm` for command `vault_encrypt`: command vault_encrypt missing required "
       "key confirm"},
      // No unified password held: refused before the password is looked at.
      {{{"folderPath", "D:\\Plain"}, {"password", ""}, {"confirm", "x"}, {"useUnified", true}},
       "统一密码尚未解锁，请先在密码箱输入统一密码"},
      {{{"folderPath", "D:\\Plain"}, {"password", "1234567"}, {"confirm", "other"}},
       "密码至少 8 位"},
      {{{"folderPath", "D:\\Plain"}, {"password", six_chinese}, {"confirm", six_chinese}},
       "密码最多 15 位"},
      // 8, 15 and 15 bytes of Chinese pass the rule and reach the confirmation.
      {{{"folderPath", "D:\\Plain"}, {"password", "12345678"}, {"confirm", "12345679"}},
       "两次输入的密码不一致"},
      {{{"folderPath", "D:\\Plain"}, {"password", "123456789012345"}, {"confirm", ""}},
       "两次输入的密码不一致"},
      {{{"folderPath", "D:\\Plain"}, {"password", five_chinese}, {"confirm", "一二三四"}},
       "两次输入的密码不一致"},
      {{{"folderPath", "D:\\Missing"}, {"password", "password1"}, {"confirm", "password1"}},
       "目标不是文件夹"},
      {{{"folderPath", "D:\\file.txt"}, {"password", "password1"}, {"confirm", "password1"}},
       "目标不是文件夹"},
      {{{"folderPath", "D:\\Plain"},
        {"password", "password1"},
        {"confirm", "password1"},
        {"targetRoot", "relative\\lib"}},
       "保管库位置必须是绝对路径"},
      {{{"folderPath", "D:\\Plain"},
        {"password", "password1"},
        {"confirm", "password1"},
        {"targetRoot", " D:\\ "}},
       "请不要直接把整个磁盘根目录当作保管库，请指定一个子文件夹"},
  };
  for (const auto& c : cases) {
    auto r = call("vault_encrypt", c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.text) << c.args;
  }
  auto wrong_type = call("vault_encrypt", {{"folderPath", "D:\\Plain"},
                                           {"password", "password1"},
                                           {"confirm", "password1"},
                                           {"useUnified", "yes"}});
  ASSERT_FALSE(wrong_type);
  EXPECT_TRUE(wrong_type.error().starts_with(
      "invalid args `useUnified` for command `vault_encrypt`: invalid type"))
      << wrong_type.error();

  EXPECT_FALSE(core::vault_busy());
  EXPECT_EQ(diag().find("vault busy"), std::string::npos);
  EXPECT_TRUE(app_.emitted().empty());
  EXPECT_TRUE(platform::is_directory("D:\\Plain"));
  EXPECT_TRUE(vault_store::load_vault_profiles().vaults.empty());
}

// However the folder's path is written, the lock takes it in one form: the answer, the profile
// and the lock file agree, and the lock file the answer names opens the folder again.
TEST_F(LockCommandTest, EveryWayOfWritingTheFolderLocksOneRestorablePlace) {
  const std::string folder = "D:\\Docs\\Form 5";
  // A verbatim path past the drives ("\\?\HOST…") is refused by its form as a share is.
  const std::string forms[] = {
      "\\\\.\\D:\\Docs\\Form 5", "D:\\Docs\\Form 5\\", "D:\\Docs\\Form 5\\.",
      "\\\\?\\D:\\Docs\\Form 5", "d:/Docs//Form 5/",
  };
  pick("D:\\Lib");
  for (const auto& given : forms) {
    SCOPED_TRACE(given);
    make_folder(folder);
    auto r = call("vault_encrypt", {{"folderPath", given},
                                    {"password", "password1"},
                                    {"confirm", "password1"},
                                    {"targetRoot", "D:\\Lib"}});
    ASSERT_TRUE(r) << r.error();
    const std::string shell = (*r)["shellPath"];
    EXPECT_TRUE(platform::path_equals(shell, folder + ".zqlock")) << shell;
    EXPECT_TRUE(platform::is_file(shell));
    EXPECT_FALSE(platform::exists(folder));
    auto p = vault_store::find_vault_entry((*r)["vaultId"].get<std::string>());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->shell_path, shell);
    EXPECT_EQ(p->name, "Form 5");

    auto opened = call("vault_unlock", {{"shellPath", shell}, {"password", "password1"}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(read(folder + "\\a.txt"), "alpha");
    EXPECT_FALSE(platform::exists(shell));
    ASSERT_TRUE(platform::remove_dir_all(folder));
  }
}

// The vault is locked once its container and lock file are in place; a profile that cannot be
// stored is named in the answer, and the folder still opens through its lock file.
TEST_F(LockCommandTest, LockNamesAProfileThatCouldNotBeStored) {
  make_folder("D:\\Docs\\Secret");
  vault_store::VaultProfile other = vault_store::default_vault_profile();
  other.id = "0a0a";
  ASSERT_TRUE(vault_store::put_vault_profile(other));
  ASSERT_TRUE(
      platform::set_attributes(vault_store::vault_profiles_path(), platform::kAttrReadonly));
  pick("D:\\MyLib");

  auto r = call("vault_encrypt", {{"folderPath", "D:\\Docs\\Secret"},
                                  {"password", "password1"},
                                  {"confirm", "password1"},
                                  {"targetRoot", "D:\\MyLib"},
                                  {"useUnified", nullptr}});
  ASSERT_TRUE(r) << r.error();
  const std::string warning = (*r)["catalogWarning"];
  EXPECT_TRUE(warning.starts_with("密码箱档案保存失败（不影响解锁）：")) << warning;
  EXPECT_FALSE(vault_store::find_vault_entry((*r)["vaultId"].get<std::string>()));
  EXPECT_TRUE(
      vault_store::load_library_catalog().vaults.contains((*r)["vaultId"].get<std::string>()));

  auto u = vault_engine::unlock_vault("D:\\Docs\\Secret.zqlock", "password1", app_);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(read("D:\\Docs\\Secret\\a.txt"), "alpha");
}

// A vault never takes the system's folders, a drive root, the program's own data or a library:
// refused before anything moves.
TEST_F(LockCommandTest, RefusesFoldersAVaultMustNotTake) {
  make_folder("D:\\MyLib\\inside");
  pick("D:\\MyLib");
  make_folder("E:\\Outer\\Lib");
  record_library_root("E:\\Outer\\Lib");
  make_folder("C:\\Program Files\\Tool");
  make_folder("C:\\ProgramData\\Tool");
  const std::string data = core::app_data_dir();
  make_folder(platform::join(data, "logs"));
  make_folder("D:\\Plain");
  struct Case {
    std::string folder;
    std::string root;
    std::string text;
  } cases[] = {
      {"C:\\Windows", "", "不允许加密系统目录"},
      {"\\\\.\\C:\\Windows", "", "不允许加密系统目录"},
      {"c:\\windows\\System32", "", "不允许加密系统目录"},
      {"C:\\Program Files\\Tool", "", "不允许加密系统目录"},
      {"C:\\ProgramData\\Tool", "", "不允许加密系统目录"},
      {"C:\\", "", "无法定位文件夹的父目录"},
      {"\\\\.\\D:\\", "", "无法定位文件夹的父目录"},
      {data, "", "不能加密本软件的数据目录"},
      {platform::join(data, "logs"), "", "不能加密本软件的数据目录"},
      {platform::parent(data), "", "不能加密本软件的数据目录"},
      // The library the container would go to, what holds it, and a library already known.
      {"D:\\MyLib", "D:\\MyLib", "不能加密保管库所在的目录"},
      {"D:\\MyLib\\inside", "D:\\MyLib", "不能加密保管库所在的目录"},
      {"E:\\Outer", "", "不能加密保管库所在的目录"},
      {"E:\\Outer\\Lib", "", "不能加密保管库所在的目录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    json args = {{"folderPath", c.folder}, {"password", "password1"}, {"confirm", "password1"}};
    if (!c.root.empty()) args["targetRoot"] = c.root;
    auto r = call("vault_encrypt", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_TRUE(platform::is_directory(c.folder));
    EXPECT_FALSE(platform::exists(platform::normalize(c.folder) + ".zqlock"));
  }
  EXPECT_FALSE(core::vault_busy());
}

// A lock's target library named by the page is taken only where the storage setting would take
// it: the journal key's place before the first lock, or a folder never listed nor picked, is
// refused before anything is made, and the next lock makes the key where it belongs.
TEST_F(LockCommandTest, ANamedLibraryIsTakenOnlyAsTheStorageSettingTakesIt) {
  make_folder("D:\\Plain");
  const std::string key_place = platform::join(vault_store::vault_data_dir(), "journal.key");
  struct Case {
    std::string root;
    const char* text;
  } cases[] = {
      {key_place, "不能把加密数据保存在本软件的数据目录里，请另选一个文件夹"},
      {"D:\\Elsewhere",
       "只能把加密数据保存在列出的磁盘上，或在「自定义位置…」的文件夹对话框中选择的文件夹里"},
  };
  for (const auto& c : cases) {
    auto r = call("vault_encrypt", {{"folderPath", "D:\\Plain"},
                                    {"password", "password1"},
                                    {"confirm", "password1"},
                                    {"targetRoot", c.root}});
    ASSERT_FALSE(r) << c.root;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_FALSE(platform::exists(c.root));
    EXPECT_TRUE(platform::is_directory("D:\\Plain"));
  }
  EXPECT_TRUE(vault_store::load_library_catalog().roots.empty());

  auto r = call("vault_encrypt",
                {{"folderPath", "D:\\Plain"}, {"password", "password1"}, {"confirm", "password1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(platform::is_file(key_place));
}

TEST_F(LockCommandTest, BusyFlagRefusesASecondJob) {
  make_folder("D:\\Plain");
  auto first = acquire_vault_busy();
  ASSERT_TRUE(first);
  auto r = call("vault_encrypt",
                {{"folderPath", "D:\\Plain"}, {"password", "password1"}, {"confirm", "password1"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "已有加密或解锁任务正在进行，请等它完成");
  EXPECT_TRUE(core::vault_busy());  // the holder keeps it
  std::string log = diag();
  size_t acquired = log.find("vault busy: acquired");
  size_t rejected = log.find("vault busy: REJECTED (prev task still running or stale lock)");
  ASSERT_NE(acquired, std::string::npos);
  ASSERT_NE(rejected, std::string::npos);
  EXPECT_LT(acquired, rejected);
  EXPECT_EQ(log.find("vault busy: released"), std::string::npos);
  EXPECT_TRUE(platform::is_directory("D:\\Plain"));
  EXPECT_FALSE(platform::exists("D:\\Plain.zqlock"));
  EXPECT_TRUE(app_.emitted().empty());

  first = std::unexpected(std::string("gone"));  // discarding the guard frees the flag
  EXPECT_FALSE(core::vault_busy());
  EXPECT_NE(diag().find("vault busy: released"), std::string::npos);
}

TEST_F(LockCommandTest, JobThatThrowsEndsWithoutResultAndFreesTheFlag) {
  auto busy = acquire_vault_busy();
  ASSERT_TRUE(busy);
  auto r =
      run_vault_job<int>([guard = std::move(*busy)]() mutable -> std::expected<int, std::string> {
        core::VaultBusyGuard held = std::move(guard);
        throw std::runtime_error("boom");
      });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "boom");
  EXPECT_FALSE(core::vault_busy());
  EXPECT_NE(diag().find("vault busy: released"), std::string::npos);
  EXPECT_TRUE(
      platform::is_file(platform::join(core::app_data_dir(), "crash_logs", "crash_all.log")));
  EXPECT_TRUE(acquire_vault_busy());
}

TEST_F(LockCommandTest, UnifiedLockUsesTheHeldPasswordAndLockFailuresPassThrough) {
  make_folder("D:\\Shared");
  {
    std::lock_guard lock(vault_store::unified_password_slot().mutex);
    vault_store::unified_password_slot().password = "unified-pw1";
  }
  pick("D:\\Lib2");
  // A drive root has no name of its own; the engine refuses it, and its text is the answer. The
  // library root was recorded before the lock began, so the start-up repair walks it.
  auto root = call("vault_encrypt", {{"folderPath", "D:\\"},
                                     {"password", ""},
                                     {"confirm", ""},
                                     {"useUnified", true},
                                     {"targetRoot", "D:\\Lib2"}});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "无法定位文件夹的父目录");
  EXPECT_FALSE(core::vault_busy());
  EXPECT_EQ(vault_store::load_library_catalog().roots, std::vector<std::string>{"D:\\Lib2"});
  EXPECT_TRUE(vault_store::load_library_catalog().vaults.empty());

  auto r = call("vault_encrypt", {{"folderPath", "D:\\Shared"},
                                  {"password", ""},
                                  {"confirm", "differs"},
                                  {"useUnified", true},
                                  {"hideLock", false}});
  ASSERT_TRUE(r) << r.error();
  auto p = vault_store::find_vault_entry((*r)["vaultId"].get<std::string>());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->password_mode, "unified");
  EXPECT_FALSE(p->hide_lock);
  EXPECT_EQ((*r)["fileCount"], 2);
}

}  // namespace
}  // namespace vault_management
