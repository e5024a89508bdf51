// Two programs on one library: a second process (the crash child), run by this account or by
// another account of the same machine sharing the data drives, is held at one of its file
// changes (platform/file_change_hook.h) while this process starts up, locks, unlocks and
// repairs; then it goes on. Nothing of either job is lost, nothing is said done that is not.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "engine_fixture.h"
#include "platform/file_change_hook.h"
#include "platform/process.h"
#include "vault_engine/commands.h"
#include "vault_engine/container_records.h"
#include "vault_engine/journal_repair.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/restore_container.h"
#include "vault_engine/unlock_folder.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"

namespace vault_engine::test {
namespace {

// The variables a machine sets from its user: a child of another account makes its own.
const char* const kAccountVariables[] = {
    "LOCALAPPDATA=", "APPDATA=",  "USERPROFILE=", "TEMP=",
    "TMP=",          "USERNAME=", "HOMEPATH=",    "BRINDLECOVE_MACHINE="};

// The crash child, started with `env` added to this process's environment.
class Program {
 public:
  Program(std::vector<std::string> args, const std::vector<std::string>& env, bool other_account)
      : pid_(start_child(VAULT_CRASH_CHILD, std::move(args), env,
                         other_account ? std::span<const char* const>(kAccountVariables)
                                       : std::span<const char* const>())) {}
  ~Program() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // True once it holds itself at its change; false when it ended first.
  bool held() {
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    ended_ = true;
    return false;
  }
  // Lets it go on; its exit code.
  int finish() {
    kill(pid_, SIGCONT);
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

std::vector<std::string> hold_at_change_under(std::string_view text, int n) {
  return {fmt::format("{}={}", platform::kFsHoldAtVariable, n),
          fmt::format("{}={}", platform::kFsChangesUnderVariable, text)};
}

std::vector<std::string> hold_at_first_change_under(std::string_view text) {
  return hold_at_change_under(text, 1);
}

class TwoProgramsTest : public EngineTest {
 protected:
  const std::string root = "E:\\BrindlecoveVaults";
  const std::string password = "pass word1";
  const std::string their_password = "their word2";

  // Another account of this machine: its own profile, data folder and keys, the same drives.
  // Its machine root lies inside this test's, which goes with it.
  std::vector<std::string> other_account() {
    const platform::MachineConfig me = platform::machine();
    const std::filesystem::path mine = platform::machine_root();
    const std::filesystem::path theirs = machine_.root() / "other-account";
    platform::MachineConfig them = me;
    them.user_name = "other";
    them.user_sid.clear();
    platform::use_machine(theirs, them);
    platform::use_machine(mine, me);
    return {"BRINDLECOVE_MACHINE=" + theirs.string()};
  }

  // The vault id.
  std::string lock(const std::string& folder) {
    auto r = detail::lock_folder_with(folder, root, password, std::nullopt, false, nullptr, nullptr,
                                      kCheapKdf);
    EXPECT_TRUE(r) << r.error();
    return r ? r->vault_id : "";
  }
  // What the repair says of a vault that is locked and needs nothing.
  static std::string settled(const std::string& id) { return id + ": 状态 locked 无需恢复"; }
  void unlocks_to(const std::string& folder, const std::string& pw, const Tree& expected) {
    auto u = detail::unlock_vault_with(folder + ".zqlock", pw, app_, kCheapKdf);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(snapshot(folder), expected) << folder;
  }
};

// Two accounts lock into one shared library at once, and this account's program starts (its
// clean-up and repair) while the other's lock is packing: both locks stand, each folder opens.
TEST_F(TwoProgramsTest, TwoLocksIntoOneLibraryBothStand) {
  // This account's library on E: is in its records: its start-up clean-up looks there.
  make_sample("D:\\Mine", false);
  make_sample("D:\\Theirs", false);
  make_sample("D:\\Second", false);
  put("D:\\Second\\second.txt", "second");
  const Tree mine = snapshot("D:\\Mine"), theirs = snapshot("D:\\Theirs"),
             second = snapshot("D:\\Second");
  const std::string mine_id = lock("D:\\Mine");

  std::vector<std::string> env = other_account();
  for (auto& e : hold_at_first_change_under("payload.enc")) env.push_back(e);
  Program other({"lock", "D:\\Theirs", root, their_password}, env, true);
  ASSERT_TRUE(other.held()) << "the other account's lock never reached its payload";

  remove_staging_folders();
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{settled(mine_id)});
  lock("D:\\Second");
  EXPECT_EQ(other.finish(), 0) << "the other account's lock failed";

  EXPECT_FALSE(there("D:\\Theirs"));
  unlocks_to("D:\\Theirs", their_password, theirs);
  unlocks_to("D:\\Second", password, second);
  unlocks_to("D:\\Mine", password, mine);
}

// One vault unlocked by two programs at once: the second is refused with a text that names the
// first (its account and process), and the start-up repair leaves the first one's work alone.
TEST_F(TwoProgramsTest, AnUnlockUnderWayIsNamedToAnotherAndLeftAlone) {
  const std::string folder = "D:\\Docs\\Secret";
  make_sample(folder, false);
  const Tree before = snapshot(folder);
  ASSERT_FALSE(lock(folder).empty());

  std::vector<std::string> env = other_account();
  for (auto& e : hold_at_first_change_under(".zqunpack")) env.push_back(e);
  Program other({"unlock", folder + ".zqlock", password}, env, true);
  ASSERT_TRUE(other.held()) << "the other account's unlock never reached its restore";

  auto refused = detail::unlock_vault_with(folder + ".zqlock", password, app_, kCheapKdf);
  ASSERT_FALSE(refused) << "two unlocks of one vault at once";
  EXPECT_EQ(refused.error(), fmt::format("这个加密文件夹正被另一个程序使用：TEST-PC 上 other "
                                         "账户的程序（进程 {}，正在解锁）。请等它完成后再试",
                                         other.pid()));
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{});
  EXPECT_EQ(other.finish(), 0) << "the other account's unlock failed";
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_FALSE(there(folder + ".zqlock"));
}

// A program that starts while another finishes an unlock (held right before it deletes the lock
// file) neither rolls the unlock back nor moves the restored folder aside.
TEST_F(TwoProgramsTest, AStartDuringAnUnlockLeavesItAlone) {
  const std::string folder = "D:\\Docs\\Secret";
  make_sample(folder, false);
  const Tree before = snapshot(folder);
  ASSERT_FALSE(lock(folder).empty());

  Program first({"unlock", folder + ".zqlock", password}, hold_at_first_change_under(".zqlock"),
                false);
  ASSERT_TRUE(first.held()) << "the unlock never reached its lock file";
  remove_staging_folders();
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{});
  EXPECT_EQ(first.finish(), 0);

  EXPECT_EQ(snapshot(folder), before);
  EXPECT_FALSE(there(folder + ".zqlock"));
  auto beside = platform::list_dir("D:\\Docs");
  ASSERT_TRUE(beside);
  for (const auto& e : *beside) EXPECT_EQ(e.name, "Secret") << "left beside the folder";
}

// A folder of the user's named like a restore folder, beside a locked folder: no start, no
// repair and no unlock removes it, and the unlock restores under another name beside it.
TEST_F(TwoProgramsTest, ALookAlikeRestoreFolderIsTheUsers) {
  const std::string folder = "D:\\Docs\\Secret";
  make_sample(folder, false);
  const Tree before = snapshot(folder);
  const std::string id = lock(folder);
  const std::string mine = "D:\\Docs\\.Secret.zqunpack-123";
  const std::string at_our_name = restore_temp_path(folder, platform::current_pid());
  put(platform::join(mine, "mine.txt"), "the only copy");
  put(platform::join(at_our_name, "mine.txt"), "another only copy");

  remove_staging_folders();
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{settled(id)});
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{settled(id)});
  unlocks_to(folder, password, before);
  EXPECT_EQ(read(platform::join(mine, "mine.txt")), "the only copy");
  EXPECT_EQ(read(platform::join(at_our_name, "mine.txt")), "another only copy");
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{});
  EXPECT_EQ(read(platform::join(mine, "mine.txt")), "the only copy");
}

// Two programs register a vault in one catalog at once: the first is held after it read the
// catalog, right before it saves it. The second waits for it (its second try at the catalog's
// lock file is where it is held) instead of saving a record the first then saves over.
struct CatalogCase {
  const char* name;
  bool other_account;     // the first program is another account's
  const char* saved;      // the first program's change held: the save of this catalog
  const char* lock_file;  // the catalog's lock file, as the second program takes it
  bool library_catalog;   // the library's own catalog.json, else the user's catalog
};

class TwoWritersTest : public TwoProgramsTest, public ::testing::WithParamInterface<CatalogCase> {};

TEST_P(TwoWritersTest, NoRecordIsSavedOver) {
  const CatalogCase& c = GetParam();
  make_sample("D:\\Mine", false);
  make_sample("D:\\Theirs", false);
  make_sample("D:\\Second", false);
  put("D:\\Second\\second.txt", "second");
  const Tree theirs = snapshot("D:\\Theirs"), second = snapshot("D:\\Second");
  ASSERT_FALSE(lock("D:\\Mine").empty());  // the library and its catalog stand

  std::vector<std::string> env = c.other_account ? other_account() : std::vector<std::string>{};
  for (auto& e : hold_at_first_change_under(c.saved)) env.push_back(e);
  Program first({"lock", "D:\\Theirs", root, their_password}, env, c.other_account);
  ASSERT_TRUE(first.held()) << "the first lock never reached the catalog";
  Program next({"lock", "D:\\Second", root, password}, hold_at_change_under(c.lock_file, 2), false);
  const bool waited = next.held();
  EXPECT_TRUE(waited) << "the second program saved the catalog while the first was saving it";
  EXPECT_EQ(first.finish(), 0) << "the first lock failed";
  if (waited) {
    EXPECT_EQ(next.finish(), 0) << "the second lock failed";
  }

  std::set<std::string> folders;
  const auto records = c.library_catalog ? vault_store::load_vault_catalog(root).vaults
                                         : vault_store::load_library_catalog().vaults;
  for (const auto& [id, rec] : records) folders.insert(rec.originalPath);
  EXPECT_EQ(folders, (std::set<std::string>{"D:\\Mine", "D:\\Second", "D:\\Theirs"}));
  unlocks_to("D:\\Theirs", their_password, theirs);
  unlocks_to("D:\\Second", password, second);
}

// The same for the user's profiles: two starts of the program each save one.
TEST_F(TwoProgramsTest, TwoProgramsSavingProfilesKeepBoth) {
  const std::string a = "0123456789abcdef0123456789abcdef", b = "fedcba9876543210fedcba9876543210";
  Program first({"profile", a, "D:\\A"}, hold_at_first_change_under("\\vault_profiles.json"),
                false);
  ASSERT_TRUE(first.held()) << "the first program never reached the profiles";
  Program next({"profile", b, "D:\\B"}, hold_at_change_under("vault_profiles.zqjob", 2), false);
  const bool waited = next.held();
  EXPECT_TRUE(waited) << "the second program saved the profiles while the first was saving them";
  EXPECT_EQ(first.finish(), 0);
  if (waited) {
    EXPECT_EQ(next.finish(), 0);
  }
  const auto profiles = vault_store::load_vault_profiles();
  EXPECT_TRUE(profiles.vaults.contains(a));
  EXPECT_TRUE(profiles.vaults.contains(b)) << "a profile was saved over";
}

INSTANTIATE_TEST_SUITE_P(Catalogs, TwoWritersTest,
                         ::testing::Values(CatalogCase{"library_catalog_of_two_accounts", true,
                                                       "BrindlecoveVaults\\catalog.json",
                                                       "BrindlecoveVaults\\catalog.zqjob", true},
                                           CatalogCase{"users_catalog_of_two_starts", false,
                                                       "\\vault_catalog.json",
                                                       "vault_catalog.zqjob", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vault_engine::test
