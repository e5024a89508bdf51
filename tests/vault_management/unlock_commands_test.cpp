// The unlock commands driven through a command table: a folder locked with the engine comes back
// with its password, its recovery code or the held unified password; the refusals, the lock-out,
// the busy flag and the argument errors.
#include "vault_management/unlock_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app_shell/picked_paths.h"
#include "core/app_paths.h"
#include "core/running_app.h"
#include "picked_folders.h"
#include "platform/dpapi.h"
#include "test_support/commands.h"
#include "test_support/fake_app.h"
#include "vault_engine/container_records.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/unlock_folder.h"
#include "vault_management/commands.h"
#include "vault_management/lock_commands.h"
#include "vault_management/relock_commands.h"
#include "vault_management/unified_password.h"
#include "vault_management/vault_busy_frame.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"
#include "vault_store/vault_settings.h"
#include "vault_test_machine.h"

namespace vault_management {
namespace {

using nlohmann::json;

constexpr std::string_view kBusyText = "已有加密或解锁任务正在进行，请等它完成";
constexpr std::string_view kAcquired = "vault busy: acquired";
constexpr std::string_view kRejected =
    "vault busy: REJECTED (prev task still running or stale lock)";
constexpr std::string_view kReleased = "vault busy: released";
const json kDoneEvent = {{"done", 0}, {"kind", "open"}, {"phase", "完成"}, {"total", 0}};

struct Locked {
  std::string folder, shell, root, id, code;
};

class UnlockCommandsTest : public vault_test::VaultMachineTest {
 protected:
  UnlockCommandsTest() {
    bind_unlock_commands(table_);
    core::set_running_app(&app_);
    make_dir(core::app_data_dir());  // diag.log goes there
  }
  ~UnlockCommandsTest() override { core::set_running_app(nullptr); }

  core::CommandResult call(const std::string& name, json args) {
    return test_support::call_command(table_, name, std::move(args), test_support::Bound::Long);
  }

  // D:\Docs with two files, locked into D:\Lib with the real key cost, with its profile and
  // catalog entry as the lock command leaves them.
  Locked lock_docs(std::string_view password, std::string_view mode = "independent") {
    Locked l{"D:\\Docs", "D:\\Docs.zqlock", "D:\\Lib", "", ""};
    write(platform::join(l.folder, "a.txt"), "alpha");
    write(platform::join(l.folder, "sub\\b.txt"), "beta");
    auto o = vault_engine::lock_folder(l.folder, l.root, password, std::nullopt, false, nullptr,
                                       nullptr);
    EXPECT_TRUE(o) << o.error();
    if (!o) return l;
    l.id = o->vault_id;
    l.code = o->recovery_code;
    vault_store::VaultProfile p;
    p.id = l.id;
    p.name = "Docs";
    p.original_path = l.folder;
    p.shell_path = l.shell;
    p.root = l.root;
    p.password_mode = std::string(mode);
    EXPECT_TRUE(vault_store::put_vault_profile(p));
    EXPECT_TRUE(vault_store::register_vault_in_library(l.root, l.id, "Docs", l.folder, ""));
    return l;
  }

  // A lock file in the older whole-JSON form, for the checks that end before any key check.
  std::string fake_shell(const json& info) {
    std::string path = "D:\\Fake" + std::to_string(++fakes_) + ".zqlock";
    write(path, info.dump());
    return path;
  }

  std::vector<std::string> diag_lines() {
    std::vector<std::string> out;
    std::string text = read(platform::join(core::app_data_dir(), "diag.log"));
    if (text == "<missing>") return out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      out.push_back(line.substr(line.find("] ") + 2));  // without the time stamp
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  std::vector<json> events(std::string_view name) {
    std::vector<json> out;
    for (const auto& e : app_.emitted())
      if (e.event == name) out.push_back(e.payload);
    return out;
  }
  static uint32_t failed_count() { return vault_store::failed_attempts_lock().state.count; }
  static void set_lockout(uint32_t failures, uint64_t seconds) {
    vault_store::VaultSettings s = vault_store::load_vault_settings();
    s.lock_after_failures = failures;
    s.lock_seconds = seconds;
    ASSERT_TRUE(vault_store::save_vault_settings(s));
  }
  static void allow_saved_unlock() {
    vault_store::VaultSettings s = vault_store::load_vault_settings();
    s.remember_unified = true;
    s.open_without_password = true;
    ASSERT_TRUE(vault_store::save_vault_settings(s));
  }

  // Every file and folder under a folder, with the files' bytes: what must stay as it is.
  static std::map<std::string, std::string> files_under(const std::string& dir) {
    std::map<std::string, std::string> out;
    EXPECT_TRUE(platform::walk(dir, [&](const std::string& rel, const platform::FileInfo& info) {
      out[rel] = info.is_dir() ? std::string("<folder>") : read(platform::join(dir, rel));
      return true;
    }));
    return out;
  }
  static void put_files(const std::string& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [rel, bytes] : files)
      if (bytes == "<folder>")
        make_dir(platform::join(dir, rel));
      else
        write(platform::join(dir, rel), bytes);
  }
  // The container's header with one change.
  static void edit_header(const std::string& container,
                          const std::function<void(vault_engine::VaultHeader&)>& change) {
    std::string path = platform::join(container, vault_engine::kHeaderFile);
    auto h = vault_engine::read_vault_header(read(path));
    ASSERT_TRUE(h) << h.error();
    change(*h);
    write(path, vault_engine::header_to_json(*h));
  }

  // The profiles as a version before key fingerprints left them.
  static void forget_key_fingerprints() {
    vault_store::Profiles set = vault_store::load_vault_profiles();
    for (auto& [id, p] : set.vaults) p.key_fingerprint.clear();
    ASSERT_TRUE(vault_store::save_vault_profiles(set));
  }
  // A folder locked through the lock command, as the vault window does; its vault id.
  std::string encrypt(const std::string& folder, std::string_view password) {
    pick("D:\\Lib");
    auto r = call("vault_encrypt", {{"folderPath", folder},
                                    {"password", password},
                                    {"confirm", password},
                                    {"targetRoot", "D:\\Lib"}});
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["vaultId"].get<std::string>() : std::string();
  }

  app_shell::FakeApp app_;
  void pick(std::string_view folder) const { folders_.pick(folder); }
  vault_test::PickedFolders folders_;
  core::CommandTable table_;
  int fakes_ = 0;
};

constexpr std::string_view kLibraryGone =
    "找不到这个文件夹的加密容器：它所在的保管库可能被移动或改名了。"
    "请在密码箱设置的「找回已有加密文件夹」里点「选择文件夹…」，选中保管库现在的文件夹，再解锁";

constexpr std::string_view kOtherContainer =
    "容器不属于这个带锁入口，可能被替换成了别的容器，已拒绝解锁，未做任何改动";

// The header is not sealed: whoever can write the library could point the restore anywhere. The
// plaintext goes only where the lock file stands; every other place is refused before anything
// on the disk changes, whichever secret opened the container.
// After a reinstall (an empty data folder) the library is found again with 「找回」: its vault is
// listed and opens with its password from the list.
TEST_F(UnlockCommandsTest, AVaultFoundAgainIsListedAndOpensFromTheList) {
  Locked l = lock_docs("Docs-pass-1");
  ASSERT_FALSE(l.id.empty());
  ASSERT_TRUE(platform::remove_file(vault_store::vault_profiles_path()));
  ASSERT_TRUE(platform::remove_file(vault_store::library_catalog_path()));
  core::CommandTable all;
  bind_vault_management_commands(all);
  auto run = [&all](const std::string& name, json args) {
    return test_support::call_command(all, name, std::move(args), test_support::Bound::Either);
  };
  EXPECT_EQ(run("vault_profile_list", json::object()), json::array());
  app_shell::PickedPaths::global().record(app_shell::Choice::Folder, l.root);
  auto imported = run("vault_import_library", {{"root", l.root}});
  app_shell::PickedPaths::global().clear();
  ASSERT_TRUE(imported) << imported.error();

  auto list = run("vault_profile_list", json::object());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u) << list->dump();
  const json row = (*list)[0];
  EXPECT_EQ(row["id"], l.id);
  EXPECT_EQ(row["name"], "Docs");
  EXPECT_EQ(row["shellPath"], l.shell);
  EXPECT_EQ(row["state"], "locked");
  EXPECT_EQ(row["fromLibrary"], true);
  auto opened = run("vault_unlock", {{"shellPath", row["shellPath"]}, {"password", "Docs-pass-1"}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(read("D:\\Docs\\a.txt"), "alpha");
  EXPECT_EQ(read("D:\\Docs\\sub\\b.txt"), "beta");
  EXPECT_EQ(run("vault_profile_list", json::object()), json::array()) << "nothing left locked";
}

TEST_F(UnlockCommandsTest, AHeaderNamingAnotherPlaceIsRefusedAndNothingMoves) {
  Locked l = lock_docs("pass12345");
  write("D:\\Existing\\mine.txt", "mine");
  const std::string container = platform::join(l.root, l.id);
  const std::string header = read(platform::join(container, vault_engine::kHeaderFile));
  for (std::string elsewhere : {"D:\\Elsewhere", "D:\\Existing", "\\\\host\\share\\Docs"}) {
    edit_header(container, [&](vault_engine::VaultHeader& h) { h.original_path = elsewhere; });
    const auto before = files_under("D:\\");
    for (auto [command, secret_key, secret] :
         {std::tuple{"vault_unlock", "password", std::string("pass12345")},
          std::tuple{"vault_unlock_by_recovery", "recoveryCode", l.code}}) {
      auto r = call(command, {{"shellPath", l.shell}, {secret_key, secret}});
      ASSERT_FALSE(r) << command << " restored into " << elsewhere;
      EXPECT_EQ(r.error(), "容器记录的还原位置 " + elsewhere + " 与带锁入口 " + l.shell +
                               " 不符，容器可能被改动，已拒绝解锁，未做任何改动");
      EXPECT_EQ(files_under("D:\\"), before) << command << " " << elsewhere;
    }
  }
  EXPECT_EQ(read("D:\\Existing\\mine.txt"), "mine");
  EXPECT_EQ(vault_store::find_vault_entry(l.id)->state, "locked");

  write(platform::join(container, vault_engine::kHeaderFile), header);
  auto r = call("vault_unlock", {{"shellPath", l.shell}, {"password", "pass12345"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read("D:\\Docs\\a.txt"), "alpha");
}

// A re-lock keeps the data key, so every earlier container of a vault opens with its password.
// The container's id and lock count are sealed, and the lock file and the profile record them:
// an earlier container put back, with or without its lock file, is refused and nothing changes.
TEST_F(UnlockCommandsTest, AnEarlierContainerOfTheVaultIsRefused) {
  bind_lock_commands(table_);
  bind_relock_commands(table_);
  const std::string shell = "D:\\Docs.zqlock";
  write("D:\\Docs\\a.txt", "first");
  pick("D:\\Lib");
  auto locked = call("vault_encrypt", {{"folderPath", "D:\\Docs"},
                                       {"password", "pass12345"},
                                       {"confirm", "pass12345"},
                                       {"targetRoot", "D:\\Lib"}});
  ASSERT_TRUE(locked) << locked.error();
  const std::string first = (*locked)["vaultId"];
  const auto first_container = files_under("D:\\Lib\\" + first);
  const std::string first_shell = read(shell);
  ASSERT_TRUE(call("vault_unlock", {{"shellPath", shell}, {"password", "pass12345"}}));
  write("D:\\Docs\\a.txt", "second");
  auto relocked = call("vault_relock", {{"vaultId", first}});
  ASSERT_TRUE(relocked) << relocked.error();
  const std::string second = (*relocked)["vaultId"];
  const std::string second_dir = "D:\\Lib\\" + second;
  EXPECT_EQ(vault_store::find_vault_entry(second)->lock_counter, 2u);
  EXPECT_EQ(vault_engine::shell_info_lock_counter(*vault_engine::parse_shell_info(read(shell))),
            2u);
  const auto second_container = files_under(second_dir);
  const std::string second_shell = read(shell);
  const vault_store::Profiles profiles = vault_store::load_vault_profiles();
  const std::string kOlderThanSecond =
      "容器比记录的旧（第 1 次上锁的容器，记录为第 2 次），可能被换回了旧容器，已拒绝解锁，"
      "未做任何改动";
  auto flip_salt_r = [](vault_engine::VaultHeader& h) {
    h.salt_r[0] = h.salt_r[0] == 'A' ? 'B' : 'A';
  };

  struct Case {
    const char* name;
    std::function<void()> change, undo;
    std::string error;
    const char* at = nullptr;  // the lock file the unlock is given, else `shell`
  } cases[] = {
      {"the earlier container under the latest id",
       [&] {
         put_files(second_dir, first_container);
         edit_header(second_dir, [&](vault_engine::VaultHeader& h) { h.vault_id = second; });
       },
       [&] { put_files(second_dir, second_container); }, std::string(kOtherContainer)},
      {"the earlier container with its own lock file",
       [&] {
         put_files("D:\\Lib\\" + first, first_container);
         write(shell, first_shell);
       },
       [&] {
         ASSERT_TRUE(platform::remove_dir_all("D:\\Lib\\" + first));
         write(shell, second_shell);
       },
       kOlderThanSecond},
      // The recovery salt is not used by a password unlock: editing it must not hide the vault's
      // profiles, neither those of this version nor those an earlier one wrote.
      {"the earlier container with its own lock file and an edited recovery salt",
       [&] {
         put_files("D:\\Lib\\" + first, first_container);
         edit_header("D:\\Lib\\" + first, flip_salt_r);
         write(shell, first_shell);
       },
       [&] {
         ASSERT_TRUE(platform::remove_dir_all("D:\\Lib\\" + first));
         write(shell, second_shell);
       },
       kOlderThanSecond},
      {"the same, with the profiles as an earlier version wrote them",
       [&] {
         put_files("D:\\Lib\\" + first, first_container);
         edit_header("D:\\Lib\\" + first, flip_salt_r);
         write(shell, first_shell);
         forget_key_fingerprints();
       },
       [&] {
         ASSERT_TRUE(platform::remove_dir_all("D:\\Lib\\" + first));
         write(shell, second_shell);
         ASSERT_TRUE(vault_store::save_vault_profiles(profiles));
       },
       kOlderThanSecond},
      // A profile of an earlier version names no key: it is this vault's by its salts, whatever
      // folder the container and its lock file were moved to.
      {"the earlier container and its lock file moved to another folder, profiles as an earlier "
       "version wrote them",
       [&] {
         put_files("D:\\Lib\\" + first, first_container);
         edit_header("D:\\Lib\\" + first, [](vault_engine::VaultHeader& h) {
           h.original_path = "D:\\Elsewhere";
           h.shell_path = "D:\\Elsewhere.zqlock";
         });
         write("D:\\Elsewhere.zqlock", first_shell);
         forget_key_fingerprints();
       },
       [&] {
         ASSERT_TRUE(platform::remove_dir_all("D:\\Lib\\" + first));
         ASSERT_TRUE(platform::remove_file("D:\\Elsewhere.zqlock"));
         ASSERT_TRUE(vault_store::save_vault_profiles(profiles));
       },
       kOlderThanSecond, "D:\\Elsewhere.zqlock"},
      {"the header's id zeroed",
       [&] {
         edit_header(second_dir,
                     [](vault_engine::VaultHeader& h) { h.vault_id = std::string(32, '0'); });
       },
       [&] { put_files(second_dir, second_container); }, std::string(kOtherContainer)},
  };
  for (const auto& c : cases) {
    c.change();
    const auto before = files_under("D:\\");
    auto r = call("vault_unlock", {{"shellPath", c.at ? c.at : shell}, {"password", "pass12345"}});
    ASSERT_FALSE(r) << c.name << " opened";
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(files_under("D:\\"), before) << c.name;
    c.undo();
  }
  EXPECT_EQ(failed_count(), 0u);  // the password was right each time

  auto r = call("vault_unlock", {{"shellPath", shell}, {"password", "pass12345"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read("D:\\Docs\\a.txt"), "second");
}

// Two folders under one password (the unified one, say): the other folder's container put in this
// one's place, its header edited to this vault's id and folder, has a lock count as high as the
// records and opens with the password. Only the id sealed in its manifest tells it apart.
TEST_F(UnlockCommandsTest, AnotherVaultsContainerUnderThisIdIsRefused) {
  bind_lock_commands(table_);
  write("D:\\Docs\\a.txt", "alpha");
  write("D:\\Other\\a.txt", "someone else's");
  const std::string docs = encrypt("D:\\Docs", "pass12345");
  const std::string other = encrypt("D:\\Other", "pass12345");
  ASSERT_FALSE(docs.empty() || other.empty());
  const std::string docs_dir = "D:\\Lib\\" + docs;
  const auto docs_container = files_under(docs_dir);

  ASSERT_TRUE(platform::remove_dir_all(docs_dir));
  put_files(docs_dir, files_under("D:\\Lib\\" + other));
  edit_header(docs_dir, [&](vault_engine::VaultHeader& h) {
    h.vault_id = docs;
    h.original_path = "D:\\Docs";
    h.shell_path = "D:\\Docs.zqlock";
  });
  const auto before = files_under("D:\\");
  auto r = call("vault_unlock", {{"shellPath", "D:\\Docs.zqlock"}, {"password", "pass12345"}});
  ASSERT_FALSE(r) << "the other folder's files were restored in this one's place";
  EXPECT_EQ(r.error(), kOtherContainer);
  EXPECT_EQ(files_under("D:\\"), before);

  ASSERT_TRUE(platform::remove_dir_all(docs_dir));
  put_files(docs_dir, docs_container);
  auto own = call("vault_unlock", {{"shellPath", "D:\\Docs.zqlock"}, {"password", "pass12345"}});
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(read("D:\\Docs\\a.txt"), "alpha");
}

// A lock file moved or renamed since the lock: the folder would come back where the lock was
// made, not where the user now sees the lock file. Refused with what happened and what to do;
// put back, it opens.
TEST_F(UnlockCommandsTest, AMovedOrRenamedLockFileIsRefusedWithWhatToDo) {
  Locked l = lock_docs("pass12345");
  for (std::string moved : {"D:\\Docs (2).zqlock", "D:\\Moved\\Docs.zqlock"}) {
    make_dir(platform::parent(moved));
    ASSERT_TRUE(platform::rename(l.shell, moved, false));
    const auto before = files_under("D:\\");
    auto r = call("vault_unlock", {{"shellPath", moved}, {"password", "pass12345"}});
    ASSERT_FALSE(r) << moved;
    EXPECT_EQ(r.error(), "带锁入口不在文件夹上锁时的位置（应为 D:\\Docs.zqlock，现为 " + moved +
                             "），已拒绝解锁，未做任何改动。请把它移回原处、改回原名后再解锁；"
                             "如果你没有移动或改名过它，它可能被别人改动过");
    EXPECT_EQ(files_under("D:\\"), before) << moved;
    ASSERT_TRUE(platform::rename(moved, l.shell, false));
  }
  EXPECT_EQ(failed_count(), 0u);
  auto r = call("vault_unlock", {{"shellPath", l.shell}, {"password", "pass12345"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read("D:\\Docs\\a.txt"), "alpha");
}

// A container and lock file exactly as the lock wrote them before containers named themselves
// in their seal: they open. A lock file that claims a lock count such a container cannot show
// is refused, since an earlier container would look the same.
TEST_F(UnlockCommandsTest, AContainerFromBeforeTheSealNamedItStillOpens) {
  namespace fs = std::filesystem;
  const fs::path data = fs::path(BC_TEST_DATA_DIR) / "container_before_binding";
  auto host_read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  std::string id;
  for (const auto& e : fs::directory_iterator(data)) {
    if (!e.is_directory()) continue;
    id = e.path().filename().string();
    for (const auto& f : fs::directory_iterator(e.path()))
      write("D:\\Lib\\" + id + "\\" + f.path().filename().string(), host_read(f.path()));
  }
  ASSERT_EQ(id.size(), 32u);
  const std::string shell = "D:\\Docs.zqlock";
  const std::string lock_file = host_read(data / "Docs.zqlock");
  auto info = vault_engine::parse_shell_info(lock_file);
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(info->contains("lock_counter"));

  (*info)["lock_counter"] = 1;
  write(shell, info->dump());
  auto claimed = call("vault_unlock", {{"shellPath", shell}, {"password", "pass12345"}});
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error(),
            "容器没有上锁次数（较早版本加密的），而记录为第 1 次，可能被换回了旧容器，已拒绝解锁，"
            "未做任何改动");

  write(shell, lock_file);
  auto r = call("vault_unlock", {{"shellPath", shell}, {"password", "pass12345"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"backupPath":"","fileCount":3,"path":"D:\\Docs","success":true})");
  EXPECT_EQ(read("D:\\Docs\\a.txt"), "alpha");
  EXPECT_EQ(read("D:\\Docs\\sub\\b.txt"), "beta");
  EXPECT_EQ(read("D:\\Docs\\empty.bin"), "");
  EXPECT_FALSE(platform::exists(shell));
  EXPECT_FALSE(platform::exists("D:\\Lib\\" + id));
}

// An unlock that stopped halfway left its hidden restore folder; the next unlock of the folder
// removes it before it restores (a copy of what the container holds).
TEST_F(UnlockCommandsTest, AnUnlockRemovesRestoreFoldersEarlierOnesLeft) {
  Locked l = lock_docs("pass12345");
  write("D:\\.Docs.zqunpack-4242\\a.txt", "alpha");
  write("D:\\.Docs.zqunpack-4242\\sub\\b.txt", "be");
  write(vault_engine::restore_mark("D:\\.Docs.zqunpack-4242", l.id), "");
  write("D:\\.Docs.zqunpack-old\\keep.txt", "not a restore folder");
  write("D:\\.Docs.zqunpack-4343\\keep.txt", "named like one, not marked: the user's");
  auto r = call("vault_unlock", {{"shellPath", l.shell}, {"password", "pass12345"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(platform::exists("D:\\.Docs.zqunpack-4242"));
  EXPECT_EQ(read("D:\\.Docs.zqunpack-old\\keep.txt"), "not a restore folder");
  EXPECT_EQ(read("D:\\.Docs.zqunpack-4343\\keep.txt"), "named like one, not marked: the user's");
  EXPECT_EQ(read("D:\\Docs\\sub\\b.txt"), "beta");
}

TEST_F(UnlockCommandsTest, PasswordUnlockRestoresTheFolderAndAnswersTheOutcome) {
  Locked l = lock_docs("pass12345");

  // A wrong (here: empty) password goes through the key check, counts, and still ends with "完成".
  auto wrong = call("vault_unlock", {{"shellPath", l.shell}, {"password", ""}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "解密失败：数据损坏或密钥错误");
  EXPECT_EQ(failed_count(), 1u);
  EXPECT_EQ(events("vault-progress"), std::vector<json>{kDoneEvent});
  EXPECT_TRUE(platform::exists(l.shell));

  auto r = call("vault_unlock", {{"shellPath", l.shell}, {"password", "pass12345"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"backupPath":"","fileCount":2,"path":"D:\\Docs","success":true})");
  EXPECT_EQ(failed_count(), 0u);
  EXPECT_EQ(read(platform::join(l.folder, "sub\\b.txt")), "beta");
  EXPECT_FALSE(platform::exists(l.shell));
  EXPECT_FALSE(platform::exists(platform::join(l.root, l.id)));
  EXPECT_EQ(vault_store::find_vault_entry(l.id)->state, "open");
  EXPECT_FALSE(vault_store::load_library_catalog().vaults.contains(l.id));
  {
    auto keys = vault_engine::remembered_keys_lock();
    EXPECT_TRUE(keys.keys && keys.keys->contains(l.id));
  }
  // The restore's own events, then "vault-changed", then the command's last "完成".
  auto all = app_.emitted();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.back().event, "vault-progress");
  EXPECT_EQ(all.back().payload, kDoneEvent);
  EXPECT_EQ(all[all.size() - 2].event, "vault-changed");
  EXPECT_EQ(all[all.size() - 2].payload, (json{{"kind", "unlock"}, {"vaultId", l.id}}));
  EXPECT_EQ(all[all.size() - 3].payload["phase"], "还原完成");
  EXPECT_EQ(diag_lines(),
            (std::vector<std::string>{std::string(kAcquired), std::string(kReleased),
                                      std::string(kAcquired), std::string(kReleased)}));
  EXPECT_FALSE(core::vault_busy());

  // The second time the lock file is gone: a read failure, not a failed attempt.
  auto again = call("vault_unlock", {{"shellPath", l.shell}, {"password", "pass12345"}});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("读取外壳失败: ")) << again.error();
  EXPECT_EQ(failed_count(), 0u);
}

TEST_F(UnlockCommandsTest, RecoveryCodeAsTypedUnlocks) {
  Locked l = lock_docs("pass12345");
  std::string canonical = vault_engine::strip_dashes(l.code);
  ASSERT_EQ(canonical.size(), 21u);

  // A well-formed code of another vault (first symbol changed, check symbol fixed) fails the key
  // check and counts.
  std::string other = canonical;
  const std::string_view abc = vault_engine::kRecoveryAlphabet;
  size_t v0 = abc.find(other[0]);
  other[0] = abc[(v0 + 1) % 32];
  other[20] = abc[(abc.find(other[20]) + 1) % 32];
  auto wrong = call("vault_unlock_by_recovery", {{"shellPath", l.shell}, {"recoveryCode", other}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "解密失败：数据损坏或密钥错误");
  EXPECT_EQ(failed_count(), 1u);
  EXPECT_EQ(events("vault-progress"), std::vector<json>{kDoneEvent});

  // Lower case, blanks, line breaks and an ideographic space around the displayed groups.
  std::string typed = "  ";
  for (char c : l.code) {
    if (c == '-') {
      typed += " -\n";
    } else {
      typed += char(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  typed += "\xE3\x80\x80\t";
  auto r = call("vault_unlock_by_recovery", {{"shellPath", l.shell}, {"recoveryCode", typed}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"backupPath":"","fileCount":2,"path":"D:\\Docs","success":true})");
  EXPECT_EQ(failed_count(), 0u);
  EXPECT_EQ(read(platform::join(l.folder, "a.txt")), "alpha");
  EXPECT_FALSE(platform::exists(l.shell));
  EXPECT_EQ(vault_store::find_vault_entry(l.id)->state, "open");
  EXPECT_EQ(events("vault-changed"), (std::vector<json>{{{"kind", "unlock"}, {"vaultId", l.id}}}));
  EXPECT_EQ(app_.emitted().back().payload, kDoneEvent);
  EXPECT_FALSE(core::vault_busy());
}

// The key that seals journals stops opening (its protection changed, as when an administrator
// resets the account's password): unlocks by password and by recovery code, and new locks, go on.
TEST_F(UnlockCommandsTest, AJournalKeyThatNoLongerOpensLocksNobodyOut) {
  const std::string key_path = platform::join(vault_store::vault_data_dir(), "journal.key");
  auto protection_changed = [&] {
    ASSERT_TRUE(platform::exists(key_path));
    const std::string key(32, 'k'), other = "protected some other way";
    auto blob = platform::crypt_protect(
        std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
        std::span(reinterpret_cast<const uint8_t*>(other.data()), other.size()));
    ASSERT_TRUE(blob);
    write(key_path, std::string(blob->begin(), blob->end()));
  };
  Locked l = lock_docs("pass12345");
  protection_changed();
  auto by_password = call("vault_unlock", {{"shellPath", l.shell}, {"password", "pass12345"}});
  ASSERT_TRUE(by_password) << by_password.error();
  EXPECT_EQ(read(platform::join(l.folder, "a.txt")), "alpha");

  protection_changed();
  Locked again = lock_docs("pass12345");  // a new lock
  ASSERT_FALSE(again.id.empty());
  protection_changed();
  auto by_code =
      call("vault_unlock_by_recovery", {{"shellPath", again.shell}, {"recoveryCode", again.code}});
  ASSERT_TRUE(by_code) << by_code.error();
  EXPECT_EQ(read(platform::join(again.folder, "sub\\b.txt")), "beta");
  EXPECT_FALSE(platform::exists(again.shell));
}

TEST_F(UnlockCommandsTest, RecoveryCodeReadingRules) {
  // 20 data symbols worth 190 in all need the check symbol "Y" (190 mod 32 = 30).
  const std::string data =
      "ZZZZZ"
      "Z0000"
      "00000"
      "00001";                                                               // 5*31 + 31 + 1 = 187
  ASSERT_EQ(canonical_recovery_code(data + "V").value_or("?"), data + "V");  // 187 % 32 = 27
  const std::string code190 = "ZZZZZZ0000000000004";                         // 6*31 + 4 = 190 (19)
  EXPECT_EQ(canonical_recovery_code(code190 + "0Y").value_or("?"), code190 + "0Y");

  struct Case {
    std::string typed;
    std::string expected;  // canonical form or error text
  } cases[] = {
      {"zzzzz-z0000-00000-00001-v", data + "V"},
      {"\n ZZZZZ z0000\r\n00000\t0000l  v ", data + "V"},
      {"ZZZZZ-Z0000-0000o-0000i-V", data + "V"},          // o -> 0, i -> 1
      {"ZZZZZ-Z0000-0000O-0000L-\xC2\xA0V", data + "V"},  // no-break space skipped
      {"ZZZZZ-ZOOOO-OOOOO-OOOO1-u", data + "V"},          // u -> V
      {"ZZZZZ-Z0000-00000-00001-#", "恢复码含非法字符：#"},
      {"ZZZZZ-Z0000-00000-00001-\xEF\xBC\xB6", "恢复码含非法字符：\xEF\xBC\xB6"},  // full-width V
      {"ZZZZZ\xEF\xBC\x90"
       "#",
       "恢复码含非法字符：\xEF\xBC\x90"},  // only the first is named
      {"ZZZZZ-Z0000-00000-0000-V", "恢复码长度应为 21 位，实际 20 位"},
      {"ZZZZZ-Z0000-00000-00001-VV", "恢复码长度应为 21 位，实际 22 位"},
      {"", "恢复码长度应为 21 位，实际 0 位"},
      {"ZZZZZ-Z0000-00000-00002-V", "恢复码校验位不正确，请检查是否输错"},
  };
  for (const auto& c : cases) {
    auto r = canonical_recovery_code(c.typed);
    EXPECT_EQ(r ? *r : r.error(), c.expected) << c.typed;
  }
}

TEST_F(UnlockCommandsTest, RecoveryFailuresBeforeTheKeyCheckAreNotCounted) {
  struct Case {
    json info;
    std::string error;
  } cases[] = {
      {json{{"name", "x"}}, "外壳缺少 id"},
      {json{{"id", 12}}, "外壳缺少 id"},
      {json{{"id", "abcg"}}, "外壳 id 非法"},
  };
  const std::string good =
      "ZZZZZZ0000000000004"
      "0Y";
  for (const auto& c : cases) {
    auto r = call("vault_unlock_by_recovery",
                  {{"shellPath", fake_shell(c.info)}, {"recoveryCode", good}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error) << c.info;
  }
  auto missing =
      call("vault_unlock_by_recovery", {{"shellPath", "D:\\none.zqlock"}, {"recoveryCode", good}});
  EXPECT_TRUE(missing.error().starts_with("读取外壳失败: ")) << missing.error();
  auto garbage =
      call("vault_unlock_by_recovery", {{"shellPath", fake_shell(json())}, {"recoveryCode", good}});
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "外壳缺少 id");
  EXPECT_EQ(failed_count(), 0u);

  // A container on no library: it is not found, which counts (no derivation was needed).
  auto nowhere = call("vault_unlock_by_recovery",
                      {{"shellPath", fake_shell({{"id", "abcdef01"}})}, {"recoveryCode", good}});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), kLibraryGone);
  EXPECT_EQ(failed_count(), 1u);
  // Every job that returned ended with "完成"; the flag is free again.
  EXPECT_EQ(events("vault-progress").size(), 6u);
  EXPECT_FALSE(core::vault_busy());
}

TEST_F(UnlockCommandsTest, MalformedCodesStartTheLockOutThatBothCommandsReport) {
  std::string shell = fake_shell({{"id", "abcdef01"}, {"root", "D:\\Lib"}});
  const char* bad[] = {"#", "0", "ZZZZZ-Z0000-00000-00002-V", "ABC", "\xEF\xBC\xA1"};
  for (const char* code : bad) {
    auto r = call("vault_unlock_by_recovery", {{"shellPath", shell}, {"recoveryCode", code}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("恢复码")) << r.error();
  }
  EXPECT_EQ(vault_store::lockout_remaining_secs(), 60u);
  size_t diag_before = diag_lines().size();
  size_t events_before = app_.emitted().size();

  for (const char* name : {"vault_unlock", "vault_unlock_by_recovery"}) {
    auto r = call(
        name, {{"shellPath", "D:\\none.zqlock"}, {"password", "pass12345"}, {"recoveryCode", "x"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "密码错误次数过多，请 60 秒后重试") << name;
  }
  // Refused before the busy flag and before any file: no log line, no event.
  EXPECT_EQ(diag_lines().size(), diag_before);
  EXPECT_EQ(app_.emitted().size(), events_before);

  clock_.advance(std::chrono::milliseconds(59'500));
  EXPECT_EQ(call("vault_unlock", {{"shellPath", shell}, {"password", "x"}}).error(),
            "密码错误次数过多，请 1 秒后重试");
}

TEST_F(UnlockCommandsTest, FailedPasswordChecksCountUpToTheConfiguredLockOut) {
  set_lockout(2, 30);
  // The container is on no library, so the password check fails before a derivation; it counts
  // like a wrong password.
  std::string shell = fake_shell({{"id", "abcdef01"}});
  for (int i = 0; i < 2; ++i) {
    auto r = call("vault_unlock", {{"shellPath", shell}, {"password", "pass12345"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kLibraryGone);
  }
  EXPECT_EQ(call("vault_unlock", {{"shellPath", shell}, {"password", "pass12345"}}).error(),
            "密码错误次数过多，请 30 秒后重试");
  EXPECT_EQ(failed_count(), 0u);  // the count starts again when the lock-out runs
}

TEST_F(UnlockCommandsTest, SavedUnlockRefusals) {
  std::string indep = fake_shell({{"id", "abcd"}});
  vault_store::VaultProfile p;
  p.id = "abcd";
  p.original_path = "D:\\Somewhere";
  ASSERT_TRUE(vault_store::put_vault_profile(p));

  auto saved = [&](const std::string& shell) {
    auto r = call("vault_unlock_saved", {{"shellPath", shell}});
    return r ? std::string("<ok>") : r.error();
  };
  EXPECT_EQ(saved(indep), "打开文件夹免密尚未开启");
  allow_saved_unlock();
  EXPECT_EQ(saved(indep), "统一密码尚未准备好，请先在密码箱解锁统一密码");
  keep_unified_password("unified123");
  EXPECT_TRUE(saved("D:\\none.zqlock").starts_with("读取外壳失败: "));
  EXPECT_EQ(saved(fake_shell({{"id", 5}})), "外壳缺少 id");
  EXPECT_EQ(saved(fake_shell({{"id", "xyz"}})), "外壳 id 非法");
  EXPECT_EQ(saved(fake_shell({{"id", "ffff"}})), "找不到这个文件夹的档案，请手动输入密码解锁");
  EXPECT_EQ(saved(indep), "这是独立密码文件夹，需要手动输入它自己的密码");
  p.password_mode = "Unified";  // compared exactly
  ASSERT_TRUE(vault_store::put_vault_profile(p));
  EXPECT_EQ(saved(indep), "这是独立密码文件夹，需要手动输入它自己的密码");
  // None of these took the flag or sent an event.
  EXPECT_TRUE(diag_lines().empty());
  EXPECT_TRUE(app_.emitted().empty());

  // A unified folder whose container is gone: the job fails, counts, and sends no "完成".
  p.password_mode = "unified";
  ASSERT_TRUE(vault_store::put_vault_profile(p));
  EXPECT_EQ(saved(indep), kLibraryGone);
  EXPECT_EQ(failed_count(), 1u);
  EXPECT_TRUE(app_.emitted().empty());
  EXPECT_EQ(diag_lines(),
            (std::vector<std::string>{std::string(kAcquired), std::string(kReleased)}));
}

TEST_F(UnlockCommandsTest, SavedUnlockOpensAUnifiedFolderDuringALockOut) {
  Locked l = lock_docs("unified123", "unified");
  allow_saved_unlock();
  keep_unified_password("unified123");
  for (int i = 0; i < 5; ++i) vault_store::record_failed_attempt();
  ASSERT_EQ(vault_store::lockout_remaining_secs(), 60u);

  auto r = call("vault_unlock_saved", {{"shellPath", l.shell}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"backupPath":"","fileCount":2,"path":"D:\\Docs","success":true})");
  EXPECT_EQ(vault_store::lockout_remaining_secs(), 0u);  // the passing check ended it
  EXPECT_EQ(read(platform::join(l.folder, "a.txt")), "alpha");
  EXPECT_EQ(vault_store::find_vault_entry(l.id)->state, "open");
  EXPECT_EQ(app_.emitted().back().payload, kDoneEvent);
  EXPECT_EQ(get_unified_password(), std::optional<std::string>("unified123"));  // still held
}

TEST_F(UnlockCommandsTest, BusyFlagRefusesAllThreeAfterTheirOwnChecks) {
  std::string shell = fake_shell({{"id", "abcd"}});
  auto held = acquire_vault_busy();
  ASSERT_TRUE(held);

  EXPECT_EQ(call("vault_unlock", {{"shellPath", shell}, {"password", "p"}}).error(), kBusyText);
  EXPECT_EQ(call("vault_unlock_by_recovery", {{"shellPath", shell}, {"recoveryCode", "c"}}).error(),
            kBusyText);
  // The saved unlock's own refusals come first; with them passed, the flag refuses it too.
  EXPECT_EQ(call("vault_unlock_saved", {{"shellPath", shell}}).error(), "打开文件夹免密尚未开启");
  allow_saved_unlock();
  keep_unified_password("unified123");
  vault_store::VaultProfile p;
  p.id = "abcd";
  p.password_mode = "unified";
  ASSERT_TRUE(vault_store::put_vault_profile(p));
  EXPECT_EQ(call("vault_unlock_saved", {{"shellPath", shell}}).error(), kBusyText);
  // A running lock-out is reported before the flag.
  for (int i = 0; i < 5; ++i) vault_store::record_failed_attempt();
  EXPECT_EQ(call("vault_unlock", {{"shellPath", shell}, {"password", "p"}}).error(),
            "密码错误次数过多，请 60 秒后重试");

  EXPECT_EQ(diag_lines(),
            (std::vector<std::string>{std::string(kAcquired), std::string(kRejected),
                                      std::string(kRejected), std::string(kRejected)}));
  EXPECT_TRUE(app_.emitted().empty());
  EXPECT_TRUE(core::vault_busy());  // the holder's flag is untouched
  held = std::unexpected(std::string());
  EXPECT_FALSE(core::vault_busy());
}

TEST_F(UnlockCommandsTest, ArgumentErrorsComeFirst) {
  for (int i = 0; i < 5; ++i)
    vault_store::record_failed_attempt();  // a lock-out would otherwise answer
  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"vault_unlock", json::object(),
       "invalid args `shellPath` for command `vault_unlock`: command vault_unlock missing "
       "required key shellPath"},
      {"vault_unlock",
       {{"shellPath", "D:\\a.zqlock"}},
       "invalid args `password` for command `vault_unlock`: command vault_unlock missing "
       "required key password"},
      {"vault_unlock",
       {{"shellPath", "D:\\a.zqlock"}, {"password", 5}},
       "invalid args `password` for command `vault_unlock`: invalid type: integer `5`, expected "
       "a string"},
      {"vault_unlock_by_recovery",
       {{"shellPath", "D:\\a.zqlock"}, {"password", "x"}},
       "invalid args `recoveryCode` for command `vault_unlock_by_recovery`: command "
       "vault_unlock_by_recovery missing required key recoveryCode"},
      {"vault_unlock_saved",
       {{"shellPath", nullptr}},
       "invalid args `shellPath` for command `vault_unlock_saved`: invalid type: null, expected "
       "a string"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(diag_lines().empty());
  EXPECT_TRUE(app_.emitted().empty());
}

}  // namespace
}  // namespace vault_management
