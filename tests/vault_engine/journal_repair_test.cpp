#include "vault_engine/journal_repair.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine_fixture.h"
#include "vault_engine/commands.h"
#include "vault_engine/container_records.h"
#include "vault_engine/journal_seal.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/own_vaults.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/restore_container.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"

namespace vault_engine::test {
namespace {

constexpr const char* kId = "0123456789abcdef0123456789abcdef";

class JournalRepairTest : public EngineTest {
 protected:
  const std::string root = "E:\\BrindlecoveVaults";
  const std::string entry = platform::join(root, kId);
  const std::string folder = "D:\\Docs\\Secret";
  const std::string shell = folder + ".zqlock";
  const std::string temp = folder + ".zqtmp";

  // What a lock leaves in the user's records before it writes its journal.
  JournalRepairTest() { registered(); }
  void registered() {
    EXPECT_TRUE(vault_store::register_vault_in_library(root, kId, "Secret", folder, "E00E0002"));
  }

  // As the program writes it, sealed for this user.
  void journal(const std::string& state, bool hide = false, std::string tmp = "") {
    sealed(entry, Journal{kId, state, folder, shell, tmp, hide});
  }
  static void sealed(const std::string& container, const Journal& j) {
    ASSERT_TRUE(platform::create_dir_all(container));
    auto w = write_journal(container, j);
    ASSERT_TRUE(w) << w.error();
  }
  void header() {
    VaultHeader h;
    h.vault_id = kId;
    h.original_path = folder;
    h.shell_path = shell;
    put(platform::join(entry, kHeaderFile), header_to_json(h));
  }
  std::string state() { return read_journal(read(platform::join(entry, kJournalFile)))->state; }
  std::string t(std::string_view text) { return fmt::format("{}: {}", kId, text); }
  // How a job the repair leaves names the folder and where its files are.
  std::string at() const { return fmt::format("（文件夹 {}，加密容器在 {}）", folder, entry); }
};

TEST_F(JournalRepairTest, StatesThatNeedNothing) {
  EXPECT_TRUE(recover_vault_journals().empty());  // no library holds anything
  ASSERT_TRUE(platform::create_dir_all(platform::join(root, "pending")));
  put(platform::join(root, "catalog.json"), "{}");
  ASSERT_TRUE(platform::create_dir_all(
      platform::join(root, "ffff", "journal.json")));  // a folder, not a journal
  EXPECT_TRUE(recover_vault_journals().empty());
  for (const char* s : {"locked", "recovered", "weird"}) {
    journal(s);
    EXPECT_EQ(recover_vault_journals(),
              std::vector<std::string>{t(fmt::format("状态 {} 无需恢复", s))});
    EXPECT_EQ(state(), s);
  }
  put(platform::join(entry, kJournalFile), R"({"vault_id":"x","vault_id":"y"})");
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{t("无 journal，无需恢复")});
}

TEST_F(JournalRepairTest, AnInterruptedUnlockGoesBackToLocked) {
  header();
  put(platform::join(folder, "restored.txt"), "x");
  put(shell, "ZQLOCK01");  // ends like a lock file in the icon form
  // A backup of that name is already there: the folder stays, the journal still settles.
  put(folder + ".zqbak-" + kId + "\\old.txt", "older");
  journal("unpacking");
  EXPECT_EQ(recover_vault_journals(),
            std::vector<std::string>{t(
                "unpacking 中断已回滚到 locked（D:\\Docs\\Secret 保持原样，你最新的文件在那里）")});
  EXPECT_EQ(state(), "recovered");
  EXPECT_EQ(read(platform::join(folder, "restored.txt")), "x");

  // With the name free, the folder is moved aside; a missing lock file is rebuilt.
  ASSERT_TRUE(platform::remove_dir_all(folder + ".zqbak-" + kId));
  ASSERT_TRUE(platform::remove_file(shell));
  journal("unpacking", true);
  put("D:\\Docs\\.Secret.zqunpack-4242\\part.txt", "half restored");
  put(restore_mark("D:\\Docs\\.Secret.zqunpack-4242", kId), "");
  EXPECT_EQ(
      recover_vault_journals(),
      std::vector<std::string>{t(fmt::format(
          "unpacking 中断已回滚到 locked（目标目录已备份保留在 {}.zqbak-{}，你最新的文件在那里）",
          folder, kId))});
  EXPECT_FALSE(there(folder));
  EXPECT_EQ(read(folder + ".zqbak-" + kId + "\\restored.txt"), "x");
  EXPECT_FALSE(there("D:\\Docs\\.Secret.zqunpack-4242"));
  auto info = parse_shell_info(read(shell));
  ASSERT_TRUE(info);
  EXPECT_EQ(compact_json(*info),
            fmt::format(R"({{"hideLock":true,"id":"{}","root":"{}","v":2,"volume":"E00E0002"}})",
                        kId, "E:\\\\BrindlecoveVaults"));

  // Stopped before anything stood at the target: nothing was backed up, and the text says so.
  ASSERT_TRUE(platform::remove_file(shell));
  journal("unpacking");
  put("D:\\Docs\\.Secret.zqunpack-4243\\part.txt", "half restored");
  put(restore_mark("D:\\Docs\\.Secret.zqunpack-4243", kId), "");
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{t("unpacking 中断已回滚到 locked")});
  EXPECT_EQ(state(), "recovered");
  EXPECT_FALSE(there(folder));
  EXPECT_FALSE(there("D:\\Docs\\.Secret.zqunpack-4243"));
  EXPECT_TRUE(read(shell).ends_with("ZQLOCK01"));
}

TEST_F(JournalRepairTest, AnInterruptedLockRollsBackOrForward) {
  // The folder never left: the container goes, the folder stays.
  header();
  put(platform::join(folder, "a.txt"), "a");
  put(shell, fmt::format(R"({{"v":1,"id":"{}"}})", kId));
  journal("packing", false, temp);
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{t("packing 中断已回滚到未加密")});
  EXPECT_FALSE(there(entry));
  EXPECT_FALSE(there(shell));
  EXPECT_EQ(read(platform::join(folder, "a.txt")), "a");
  EXPECT_FALSE(vault_store::load_library_catalog().vaults.contains(kId)) << "the vault is gone";

  // The folder is under its temporary name, with this lock's mark: it comes back.
  registered();
  header();
  journal("packing", false, temp);
  put(moved_aside_mark(folder, kId), "");
  ASSERT_TRUE(platform::rename(folder, temp, false));
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{t("packing 中断已回滚到未加密")});
  EXPECT_EQ(read(platform::join(folder, "a.txt")), "a");
  EXPECT_FALSE(there(temp));
  EXPECT_FALSE(there(moved_aside_mark(folder, kId)));

  // Neither the folder nor a finished container: nothing is touched.
  ASSERT_TRUE(platform::remove_dir_all(folder));
  registered();
  journal("packing", false, "");
  EXPECT_EQ(
      recover_vault_journals(),
      std::vector<std::string>{
          t("packing 中断：明文与容器均不完整，已保留现场未做删除，请勿手动删除容器并联系客服") +
          at()});
  EXPECT_EQ(state(), "packing");

  // The folder is gone but the container is complete: the lock file is rebuilt.
  header();
  EXPECT_EQ(recover_vault_journals(),
            (std::vector<std::string>{
                t("packing 中断：明文已删但容器完整，已保留容器并恢复带锁入口，可正常解锁")}));
  EXPECT_EQ(state(), "locked");
  EXPECT_TRUE(read(shell).ends_with("ZQLOCK01"));
}

TEST_F(JournalRepairTest, AJournalNamingOtherPathsTouchesNothing) {
  header();
  put("D:\\Important\\keep.txt", "keep");
  put("D:\\Important.zqlock", "not ours");
  for (Journal j : {Journal{kId, "packing", "D:\\Important", "C:\\Windows\\win.ini", "", false},
                    Journal{"ffffffffffffffffffffffffffffffff", "packing", "D:\\Important",
                            "D:\\Important.zqlock", "", false},
                    Journal{kId, "packing", "D:\\Docs\\..\\Important",
                            "D:\\Docs\\..\\Important.zqlock", "", false},
                    Journal{kId, "unpacking", "D:\\Important", "D:\\Important.zqlock",
                            "D:\\Elsewhere", false}}) {
    sealed(entry, j);
    EXPECT_EQ(recover_vault_journals(),
              std::vector<std::string>{t("恢复失败 journal 记录的路径与容器不符，未做任何改动") +
                                       "（加密容器在 " + entry + "）"});
    EXPECT_TRUE(there(entry));
    EXPECT_EQ(read("D:\\Important\\keep.txt"), "keep");
    EXPECT_EQ(read("D:\\Important.zqlock"), "not ours");
  }
}

TEST_F(JournalRepairTest, OldLockFilesAreRewrittenInTheIconForm) {
  header();
  put(shell, R"({"v":1,"id":"0123456789abcdef0123456789abcdef","root":"E:\\BrindlecoveVaults"})");
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{"外壳已升级为图标格式: " + shell});
  std::string upgraded = read(shell);
  EXPECT_TRUE(upgraded.ends_with("ZQLOCK01"));
  EXPECT_EQ(compact_json(*parse_shell_info(upgraded)),
            R"({"id":"0123456789abcdef0123456789abcdef","root":"E:\\BrindlecoveVaults","v":1})");
  EXPECT_TRUE(recover_vault_journals().empty());  // already in the icon form
  put(shell, "ZQLOCK01");
  EXPECT_TRUE(recover_vault_journals().empty());
  put(shell, "{not json");
  auto texts = recover_vault_journals();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].starts_with("外壳升级跳过 " + entry + ": key must be a string")) << texts[0];
  EXPECT_EQ(read(shell), "{not json");
}

// A vault's lock file is its folder's path and ".zqlock", whatever its header says: an edited
// header of the user's own vault naming another file gets that file left as it is.
TEST_F(JournalRepairTest, OnlyTheFoldersOwnLockFileIsRewritten) {
  const std::string old_lock =
      R"({"v":1,"id":"0123456789abcdef0123456789abcdef","root":"E:\\BrindlecoveVaults"})";
  put(shell, old_lock);
  for (const std::string other :
       {"D:\\Docs\\settings.json", "D:\\Docs\\Other.zqlock", "D:\\Docs\\Secret.zqlock.bak"}) {
    SCOPED_TRACE(other);
    put(other, old_lock);
    VaultHeader h;
    h.vault_id = kId;
    h.original_path = folder;
    h.shell_path = other;
    put(platform::join(entry, kHeaderFile), header_to_json(h));
    EXPECT_TRUE(recover_vault_journals().empty());
    EXPECT_EQ(read(other), old_lock);
    EXPECT_EQ(read(shell), old_lock);
  }
}

TEST_F(JournalRepairTest, StagingFoldersAreRemovedAtStart) {
  put(platform::join(root, "pending", "payload.enc.tmp"), "ciphertext");
  put(platform::join(vault_store::default_library_dir(), "pending", "manifest.enc"), "ciphertext");
  header();
  remove_staging_folders();
  EXPECT_FALSE(there(platform::join(root, "pending")));
  EXPECT_FALSE(there(platform::join(vault_store::default_library_dir(), "pending")));
  EXPECT_TRUE(there(platform::join(entry, kHeaderFile)));
}

// With the catalog lost, the staging folder of a library a locked folder's profile names goes
// too; one in a drive's library folder that none of the user's records names stays.
TEST_F(JournalRepairTest, StagingFoldersOnlyInLibrariesTheRecordsName) {
  ASSERT_TRUE(platform::remove_file(vault_store::library_catalog_path()));
  vault_store::VaultProfile p;
  p.id = kId;
  p.original_path = folder;
  p.root = "E:\\Vaults";
  ASSERT_TRUE(vault_store::put_vault_profile(p));
  put("E:\\Vaults\\pending\\payload.enc.tmp", "ciphertext");
  put("D:\\BrindlecoveVaults\\pending\\payload.enc.tmp", "another account's");
  remove_staging_folders();
  EXPECT_FALSE(there("E:\\Vaults\\pending"));
  EXPECT_EQ(read("D:\\BrindlecoveVaults\\pending\\payload.enc.tmp"), "another account's");
}

// The restore folders of D:\Work\Docs that an interrupted unlock leaves are ".Docs.zqunpack-"
// and a process id, and carry their vault's mark; anything else may be the user's own folder,
// and perhaps the only plaintext copy of what it holds.
TEST_F(JournalRepairTest, OnlyRestoreFoldersAreRemovedNeverTheirLookAlikes) {
  const std::string target = "D:\\Work\\Docs";
  const std::set<std::string> removed = {".Docs.zqunpack-4242", ".Docs.zqunpack-7",
                                         ".Docs.zqunpack-0"};
  // A copy Explorer made of one, other characters after, before or instead of the digits
  // (full-width digits too), no process id, another folder's name (letter case aside) or another
  // folder's leftover, a dot or dash missing, a backup's name.
  const std::vector<std::string> kept = {
      ".Docs.zqunpack-4242 - 副本",
      ".Docs.zqunpack-42a",
      ".Docs.zqunpack-4a2",
      ".Docs.zqunpack-",
      ".Docs.zqunpack--42",
      ".Docs.zqunpack-+42",
      ".Docs.zqunpack- 42",
      ".Docs.zqunpack-４２",
      ".Docs.zqunpack-42.bak",
      ".Docs.zqunpack-x1",
      ".docs.zqunpack-42",
      ".Other.zqunpack-42",
      ".Docs 2.zqunpack-42",
      "Docs.zqunpack-42",
      "..Docs.zqunpack-42",
      ".Docs.zqunpack42",
      ".Docs.zqbak-42",
      // Named as one, but without the vault's mark, or with another vault's.
      ".Docs.zqunpack-12",
      ".Docs.zqunpack-13",
  };
  put(platform::join(target, "current.txt"), "current");
  for (const auto& name : removed) {
    put(platform::join("D:\\Work", name, "part.txt"), "restored");
    put(restore_mark(platform::join("D:\\Work", name), kId), "");
  }
  for (const auto& name : kept) put(platform::join("D:\\Work", name, "mine.txt"), "only copy");
  put(restore_mark("D:\\Work\\.Docs.zqunpack-13", "feedfacefeedfacefeedfacefeedface"), "");
  // The mark as a folder, or as a link, is not the mark.
  put(platform::join("D:\\Work\\.Docs.zqunpack-14", "mine.txt"), "only copy");
  ASSERT_TRUE(platform::create_dir_all(restore_mark("D:\\Work\\.Docs.zqunpack-14", kId)));
  // Named like one, but a file, and a link to a folder elsewhere.
  put("D:\\Work\\.Docs.zqunpack-99", "a file");
  put("D:\\Elsewhere\\mine.txt", "only copy");
  ASSERT_TRUE(platform::create_symlink("D:\\Elsewhere", "D:\\Work\\.Docs.zqunpack-98", true));

  std::vector<std::string> gone = remove_restore_leftovers(target, kId);
  std::sort(gone.begin(), gone.end());
  std::vector<std::string> expected;
  for (const auto& name : removed) expected.push_back(platform::join("D:\\Work", name));
  EXPECT_EQ(gone, expected);
  for (const auto& name : removed) EXPECT_FALSE(there(platform::join("D:\\Work", name))) << name;
  for (const auto& name : kept)
    EXPECT_EQ(read(platform::join("D:\\Work", name, "mine.txt")), "only copy") << name;
  EXPECT_EQ(read("D:\\Work\\.Docs.zqunpack-99"), "a file");
  EXPECT_EQ(read("D:\\Work\\.Docs.zqunpack-14\\mine.txt"), "only copy");
  EXPECT_EQ(read("D:\\Work\\.Docs.zqunpack-98\\mine.txt"), "only copy");
  EXPECT_EQ(read("D:\\Elsewhere\\mine.txt"), "only copy");
  EXPECT_EQ(read(platform::join(target, "current.txt")), "current");
}

constexpr const char* kPlantedId = "feedfacefeedfacefeedfacefeedface";

// Who says a container is the user's: nobody, the catalog or a profile (with its state).
enum class Record { None, Catalog, Imported, LockedProfile, OpenProfile };

struct PlantedCase {
  const char* name;
  std::string folder;     // the folder the journal names
  std::string container;  // where the journal lies
  Record record;
  std::string record_root;    // the library the record names
  std::string record_folder;  // the folder the record names
  // The text after "<id>: ", or empty when the library is not walked at all.
  std::string text;
  bool repaired = false;
};

std::ostream& operator<<(std::ostream& os, const PlantedCase& c) {
  return os << c.name;
}

const std::string kLib = "E:\\BrindlecoveVaults";
const std::string kPlanted = kLib + "\\" + kPlantedId;
const std::string kProjects = "D:\\Docs\\Projects";
const std::string kNotOwn =
    "恢复失败 该容器不在本机的保管库登记中，或与登记的文件夹、位置不符，未做任何改动";
const std::string kNotLocal = "恢复失败 journal 记录的不是本机磁盘上的文件夹，未做任何改动";
// Completed by the test with where the folder went.
const std::string kRepaired = "unpacking 中断已回滚到 locked（目标目录已备份保留在 ";
// Stands for the user's folder named through the host (known once the machine stands).
const std::string kThroughHost = "<host>";

// "\\?\HOST" and the host path: the stand-in's way out of its machine.
std::string host_verbatim(const std::string& path) {
  std::string host = platform::to_host(path)->string();
  std::replace(host.begin(), host.end(), '/', '\\');
  return "\\\\?\\HOST" + host;
}

class PlantedJournalTest : public JournalRepairTest,
                           public ::testing::WithParamInterface<PlantedCase> {
 protected:
  // Where the refusal says the files are.
  static std::string named(const PlantedCase& c) {
    return fmt::format("（文件夹 {}，加密容器在 {}）", c.folder, c.container);
  }
  static std::string in_container(const PlantedCase& c) {
    return fmt::format("（加密容器在 {}）", c.container);
  }
  Tree drives() {
    Tree all;
    for (const char* drive : {"D:\\", "E:\\"})
      for (auto& [rel, n] : snapshot(drive)) all[drive + rel] = n;
    return all;
  }
};

// An interrupted unlock's journal, as anyone who can write to a library on a shared drive can
// put one there: only the user's own vault, with the folder and library the user's records give,
// is rolled back; every other one is reported and nothing changes on any drive or share.
TEST_P(PlantedJournalTest, OnlyTheUsersOwnJournalIsActedOn) {
  PlantedCase c = GetParam();
  if (c.folder == kThroughHost) c.folder = host_verbatim(kProjects);
  // The user's own library on E:, and a share that \\nas\share names.
  ASSERT_TRUE(platform::create_dir_all(root));
  platform::set_share({"nas", "share", machine_.host('D') / "Shared"});
  put("D:\\Shared\\Projects\\plan.txt", "the share's");
  put(platform::join(kProjects, "plan.txt"), "the user's");
  // (Beside a folder whose vault the user's records say was opened, such a folder holds what was
  // restored, and the repair removes it by those records.)
  if (c.record != Record::OpenProfile)
    put("D:\\Docs\\.Projects.zqunpack-77\\draft.txt", "the user's only copy");
  switch (c.record) {
    case Record::None:
      break;
    case Record::Catalog:
    case Record::Imported:
      ASSERT_TRUE(vault_store::register_vault_in_library(c.record_root, kPlantedId, "Projects",
                                                         c.record_folder, "",
                                                         c.record == Record::Imported));
      break;
    case Record::LockedProfile:
    case Record::OpenProfile: {
      vault_store::VaultProfile p = vault_store::default_vault_profile();
      p.id = kPlantedId;
      p.root = c.record_root;
      p.original_path = c.record_folder;
      p.shell_path = c.record_folder + ".zqlock";
      p.state = c.record == Record::OpenProfile ? "open" : "locked";
      ASSERT_TRUE(vault_store::put_vault_profile(p));
      break;
    }
  }
  VaultHeader h;
  h.vault_id = kPlantedId;
  h.original_path = c.folder;
  h.shell_path = c.folder + ".zqlock";
  put(platform::join(c.container, kHeaderFile), header_to_json(h));
  // Sealed as the user's program seals: what is checked here is whose vault the records say it is.
  sealed(c.container, Journal{kPlantedId, "unpacking", c.folder, c.folder + ".zqlock", "", false});

  Tree before = drives();
  std::vector<std::string> texts = recover_vault_journals();
  if (c.text.empty())
    EXPECT_TRUE(texts.empty()) << texts.front();
  else
    EXPECT_EQ(
        texts,
        std::vector<std::string>{fmt::format(
            "{}: {}{}", kPlantedId, c.text,
            c.text == kNotOwn     ? named(c)
            : c.text == kNotLocal ? in_container(c)
            : c.repaired ? fmt::format("{}.zqbak-{}，你最新的文件在那里）", c.folder, kPlantedId)
                         : "")});
  if (!c.repaired) {
    EXPECT_EQ(drives(), before) << "a journal not the user's changed the disk";
    return;
  }
  EXPECT_FALSE(there(kProjects));
  EXPECT_EQ(read(kProjects + ".zqbak-" + kPlantedId + "\\plan.txt"), "the user's");
  EXPECT_TRUE(read(kProjects + ".zqlock").ends_with("ZQLOCK01"));
  EXPECT_EQ(read_journal(read(platform::join(c.container, kJournalFile)))->state, "recovered");
  EXPECT_EQ(read("D:\\Shared\\Projects\\plan.txt"), "the share's");
}

INSTANTIATE_TEST_SUITE_P(
    Journals, PlantedJournalTest,
    ::testing::Values(
        PlantedCase{"not_in_catalog", kProjects, kPlanted, Record::None, "", "", kNotOwn},
        PlantedCase{"unregistered_drive_library", kProjects,
                    std::string("D:\\BrindlecoveVaults\\") + kPlantedId, Record::None, "", "", ""},
        PlantedCase{"unc", "\\\\nas\\share\\Projects", kPlanted, Record::Catalog, kLib,
                    "\\\\nas\\share\\Projects", kNotLocal},
        PlantedCase{"verbatim_unc", "\\\\?\\UNC\\nas\\share\\Projects", kPlanted, Record::Catalog,
                    kLib, "\\\\?\\UNC\\nas\\share\\Projects", kNotLocal},
        PlantedCase{"verbatim_host", kThroughHost, kPlanted, Record::Catalog, kLib, kProjects,
                    kNotLocal},
        PlantedCase{"other_folder_in_catalog", kProjects, kPlanted, Record::Catalog, kLib,
                    "D:\\Docs\\Other", kNotOwn},
        PlantedCase{"other_library_in_catalog", kProjects, kPlanted, Record::Catalog, "D:\\MyLib",
                    kProjects, kNotOwn},
        PlantedCase{"opened_vault_profile", kProjects, kPlanted, Record::OpenProfile, kLib,
                    kProjects, kNotOwn},
        // Listed by an import of its library, never opened with its key by this user.
        PlantedCase{"imported_never_opened", kProjects, kPlanted, Record::Imported, kLib, kProjects,
                    kNotOwn},
        PlantedCase{"own_in_catalog", kProjects, kPlanted, Record::Catalog, kLib, kProjects,
                    kRepaired, true},
        PlantedCase{"own_in_catalog_other_spelling", "d:\\docs\\projects", kPlanted,
                    Record::Catalog, "e:\\BrindlecoveVaults\\", kProjects, kRepaired, true},
        PlantedCase{"own_locked_profile", kProjects, kPlanted, Record::LockedProfile, kLib,
                    kProjects, kRepaired, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Containers without a journal: an old lock file is rewritten, and restore folders beside the
// folder are removed, only for the user's own vault on a drive of this machine.
TEST_F(JournalRepairTest, PlantedHeadersTouchNothing) {
  platform::set_share({"nas", "share", machine_.host('D') / "Shared"});
  const std::string old_lock = fmt::format(R"({{"v":1,"id":"{}"}})", kPlantedId);
  for (const std::string dir : {"D:\\Docs", "D:\\Shared"}) {
    put(dir + "\\Projects\\plan.txt", "plan");
    put(dir + "\\Projects.zqlock", old_lock);
    put(dir + "\\.Projects.zqunpack-77\\draft.txt", "the only copy");
    put(restore_mark(dir + "\\.Projects.zqunpack-77", kPlantedId), "");
  }
  auto plant = [&](const std::string& folder) {
    VaultHeader h;
    h.vault_id = kPlantedId;
    h.original_path = folder;
    h.shell_path = folder + ".zqlock";
    put(platform::join(kPlanted, kHeaderFile), header_to_json(h));
  };
  auto unchanged = [&](const std::string& dir) {
    EXPECT_EQ(read(dir + "\\Projects.zqlock"), old_lock) << dir;
    EXPECT_EQ(read(dir + "\\.Projects.zqunpack-77\\draft.txt"), "the only copy") << dir;
  };

  // Not the user's vault.
  plant(kProjects);
  EXPECT_TRUE(recover_vault_journals().empty());
  unchanged("D:\\Docs");

  // The user's records name it, but on a share, or through the host.
  for (const std::string& folder :
       {std::string("\\\\nas\\share\\Projects"), std::string("\\\\?\\UNC\\nas\\share\\Projects"),
        host_verbatim(kProjects)}) {
    plant(folder);
    ASSERT_TRUE(vault_store::register_vault_in_library(kLib, kPlantedId, "Projects", folder, ""));
    EXPECT_TRUE(recover_vault_journals().empty()) << folder;
    unchanged("D:\\Shared");
    unchanged("D:\\Docs");
  }

  // The user's own.
  plant(kProjects);
  ASSERT_TRUE(vault_store::register_vault_in_library(kLib, kPlantedId, "Projects", kProjects, ""));
  EXPECT_EQ(
      recover_vault_journals(),
      (std::vector<std::string>{
          "外壳已升级为图标格式: " + kProjects + ".zqlock",
          fmt::format("{}: 已删除解锁中断时留下的临时还原目录 D:\\Docs\\.Projects.zqunpack-77",
                      kPlantedId)}));
  EXPECT_TRUE(read(kProjects + ".zqlock").ends_with("ZQLOCK01"));
  EXPECT_FALSE(there("D:\\Docs\\.Projects.zqunpack-77"));
  unchanged("D:\\Shared");
}

// Whoever can write to the library can put a journal into the container of one of the user's own
// vaults. Only a journal the user's program sealed decides anything.
enum class Forgery { Unsealed, SealEdited, OtherUsersSeal };

TEST_F(JournalRepairTest, OnlyJournalsSealedForThisUserAreObeyed) {
  header();
  // The vault is locked; the user has made a new folder of the same name since, and keeps a
  // folder that looks like an unlock's restore folder.
  ShellInfo info;
  info.id = kId;
  info.root = root;
  put(shell, as_text(build_shell_file(std::nullopt, shell_info_json(info), true)));
  put(platform::join(folder, "new.txt"), "the user's new work");
  put(platform::join(entry, "payload.enc"), "the vault's only copy");
  auto drives = [] {
    Tree all;
    for (const char* drive : {"D:\\", "E:\\"})
      for (auto& [rel, n] : snapshot(drive)) all[drive + rel] = n;
    return all;
  };
  std::optional<platform::MachineConfig> them;
  for (const char* state : {"packing", "unpacking"}) {
    for (Forgery f : {Forgery::Unsealed, Forgery::SealEdited, Forgery::OtherUsersSeal}) {
      const std::string moved = state == std::string("packing") ? temp : "";
      const Journal j{kId, state, folder, shell, moved, false};
      const std::string path = platform::join(entry, kJournalFile);
      switch (f) {
        case Forgery::Unsealed:
          put(path, journal_to_json(j));
          break;
        case Forgery::SealEdited: {
          // A sealed journal of this vault in a harmless state, its state edited afterwards.
          sealed(entry, journal_with_state(j, "locked"));
          std::string text = read(path);
          text.replace(text.find("\"locked\""), 8, fmt::format("\"{}\"", state));
          put(path, text);
          break;
        }
        case Forgery::OtherUsersSeal: {
          // Another account of the machine seals with its own key.
          const platform::MachineConfig me = platform::machine();
          if (them)
            platform::use_machine(platform::machine_root(), *them);
          else
            machine_.switch_user("mallory");
          them = platform::machine();
          sealed(entry, j);
          platform::use_machine(platform::machine_root(), me);
          break;
        }
      }
      Tree before = drives();
      EXPECT_EQ(
          recover_vault_journals(),
          std::vector<std::string>{
              t(fmt::format("恢复失败 {} 记录未通过本机校验（旧版本所写或来历不明），未做任何改动",
                            state)) +
              at()})
          << state << " " << int(f);
      EXPECT_EQ(drives(), before) << state << " " << int(f);
    }
  }
  // The same journal as the user's program writes it is obeyed.
  journal("unpacking");
  EXPECT_EQ(
      recover_vault_journals(),
      std::vector<std::string>{t(fmt::format(
          "unpacking 中断已回滚到 locked（目标目录已备份保留在 {}.zqbak-{}，你最新的文件在那里）",
          folder, kId))});
}

// A journal sealed as the previous version sealed it, with no job in it: it is read and
// reported, and what it names stays as it is, since nothing ties it to a job in flight.
TEST_F(JournalRepairTest, AJournalWithoutItsJobIsReportedNotObeyed) {
  header();
  ShellInfo info;
  info.id = kId;
  info.root = root;
  put(shell, as_text(build_shell_file(std::nullopt, shell_info_json(info), true)));
  put(platform::join(folder, "new.txt"), "the user's new work");
  put(platform::join(temp, "mine.txt"), "moved aside by the lock");
  put(moved_aside_mark(temp, kId), "");
  put(platform::join(entry, "payload.enc"), "the vault's only copy");
  auto previous_version = [&](const std::string& state) {
    std::string text = journal_to_json(Journal{kId, state, folder, shell, temp, false});
    auto mac = journal_seal(text);
    ASSERT_TRUE(mac) << mac.error();
    text.pop_back();
    put(platform::join(entry, kJournalFile), text + fmt::format(",\n  \"mac\": \"{}\"\n}}", *mac));
  };
  previous_version("packing");
  Tree before = snapshot("D:\\");
  auto texts = recover_vault_journals();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].starts_with(t("恢复失败 packing 记录不属于本机正在进行或中断的任务")))
      << texts[0];
  EXPECT_TRUE(texts[0].ends_with(
      fmt::format("（文件夹 {}，加密时移开的原文件夹在 {}，加密容器在 {}）", folder, temp, entry)))
      << texts[0];
  EXPECT_EQ(snapshot("D:\\"), before);
  EXPECT_EQ(read(platform::join(entry, "payload.enc")), "the vault's only copy");

  // Nor does the clean-up hint take a "locked" one as saying the folder beside is in the vault.
  previous_version("locked");
  EXPECT_FALSE(leftover_plain_folder(entry, OwnVaults::load()));
}

TEST(ContainsPath, ComparesComponentByComponent) {
  std::vector<std::string> roots = {"d:\\Vaults\\", "E:/A/./B"};
  EXPECT_TRUE(contains_path("D:\\Vaults", roots));
  EXPECT_TRUE(contains_path("D:\\\\Vaults\\.", roots));
  EXPECT_TRUE(contains_path("e:\\A\\B", roots));
  EXPECT_FALSE(contains_path("D:\\vaults", roots));
  EXPECT_FALSE(contains_path("E:\\A\\C\\..\\B", roots));
}

}  // namespace
}  // namespace vault_engine::test
