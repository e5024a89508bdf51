// The clean-up hint (orphan containers, backups beside vault folders) and the journal repair on
// demand, with real containers from the engine's lock and hand-made ones for the odd cases.
#include "vault_management/cleanup_commands.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/file_times_extra.h"
#include "test_support/commands.h"
#include "vault_engine/container_records.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/record_reader.h"
#include "vault_store/vault_profiles.h"
#include "vault_test_machine.h"

namespace vault_management {
namespace {

using nlohmann::json;

constexpr vault_engine::KdfParams kCheapKdf{8, 1, 1};
constexpr const char* kLibD = "D:\\BrindlecoveVaults";
constexpr const char* kLibE = "E:\\BrindlecoveVaults";

class CleanupCommandsTest : public vault_test::VaultMachineTest {
 protected:
  CleanupCommandsTest() { bind_cleanup_commands(table_); }
  json call(const std::string& name) {
    auto r = test_support::call_command(table_, name, json::object(), test_support::Bound::Sync);
    EXPECT_TRUE(r) << r.error();
    return r ? json(*r) : json();
  }

  // A real container of D:\Work in the drive library of D:.
  std::string lock_work() {
    write("D:\\Work\\a.txt", "hello");
    write("D:\\Work\\sub\\b.bin", std::string(5000, 'b'));
    auto locked = vault_engine::detail::lock_folder_with(
        "D:\\Work", kLibD, "password1", std::nullopt, false, nullptr, nullptr, kCheapKdf);
    EXPECT_TRUE(locked) << locked.error();
    return locked ? locked->vault_id : "";
  }
  // A hand-made container: its header, plus `payload` bytes in a second file. Returns the
  // folder's size.
  static uint64_t make_container(const std::string& dir, const std::string& id,
                                 const std::string& original, const std::string& shell,
                                 size_t payload) {
    vault_engine::VaultHeader h;
    h.vault_id = id;
    h.original_path = original;
    h.shell_path = shell;
    h.state = "locked";
    std::string text = vault_engine::header_to_json(h);
    write(platform::join(dir, "header.json"), text);
    write(platform::join(dir, "payload.enc"), std::string(payload, 'p'));
    return text.size() + payload;
  }
  static void put_profile(const std::string& id, const std::string& folder,
                          const std::string& state = "locked") {
    vault_store::VaultProfile p;
    p.id = id;
    p.original_path = folder;
    p.state = state;
    ASSERT_TRUE(vault_store::put_vault_profile(p));
  }
  static uint64_t tree_bytes(const std::string& dir) {
    uint64_t n = 0;
    EXPECT_TRUE(platform::walk(dir, [&](const std::string&, const platform::FileInfo& info) {
      if (!info.is_dir()) n += info.size;
      return true;
    }));
    return n;
  }

  core::CommandTable table_;
};

TEST_F(CleanupCommandsTest, NothingToTidy) {
  EXPECT_EQ(call("vault_cleanup_hint").dump(),
            R"({"backupBytes":0,"backupCount":0,"backups":[],"orphanBytes":0,)"
            R"("orphanCount":0,"orphans":[],"uniqueBackupCount":0})");
  EXPECT_EQ(call("vault_recover_all"), json::array());
}

TEST_F(CleanupCommandsTest, ContainerBecomesOrphanOnlyWithoutJournalAndLockFile) {
  std::string id = lock_work();
  ASSERT_FALSE(id.empty());
  std::string container = platform::join(kLibD, id);
  EXPECT_EQ(call("vault_cleanup_hint")["orphanCount"], 0);

  // The lock file deleted by hand: the journal still claims the container.
  ASSERT_TRUE(platform::remove_file("D:\\Work.zqlock"));
  EXPECT_EQ(call("vault_cleanup_hint")["orphanCount"], 0);

  // What an unlock that could not remove its container leaves: no journal, no lock file.
  ASSERT_TRUE(platform::remove_file(platform::join(container, "journal.json")));
  uint64_t bytes = tree_bytes(container);
  json hint = call("vault_cleanup_hint");
  EXPECT_EQ(hint["orphans"],
            (json::array({{{"bytes", bytes}, {"originalPath", "D:\\Work"}, {"vaultId", id}}})));
  EXPECT_EQ(hint["orphanBytes"], bytes);
  EXPECT_EQ(hint["orphanCount"], 1);
  EXPECT_TRUE(platform::is_file(platform::join(container, "header.json"))) << "reads only";
}

TEST_F(CleanupCommandsTest, OrphansLargestFirstOncePerVault) {
  // Equal-length fields give equal header sizes, so the payload decides the order.
  uint64_t a30 =
      make_container(platform::join(kLibD, "a30"), "aa30", "D:\\One", "D:\\One.zqlock", 3000);
  uint64_t a10 =
      make_container(platform::join(kLibD, "a10"), "aa10", "D:\\Two", "D:\\Two.zqlock", 1000);
  uint64_t b30 =
      make_container(platform::join(kLibE, "b30"), "bb30", "D:\\Thr", "D:\\Thr.zqlock", 3000);
  uint64_t staged =
      make_container(platform::join(kLibD, "pending"), "cc01", "D:\\Fou", "D:\\Fou.zqlock", 0);
  ASSERT_EQ(a30, b30);
  // Not orphans: the same vault again, a journal, no lock-file path, a lock file that is there,
  // an unreadable header, a plain file in the root.
  make_container(platform::join(kLibE, "dup"), "aa10", "D:\\Dup", "D:\\Dup.zqlock", 9000);
  make_container(platform::join(kLibD, "jr"), "dd01", "D:\\J", "D:\\J.zqlock", 9000);
  write(platform::join(kLibD, "jr", "journal.json"), "{}");
  make_container(platform::join(kLibD, "es"), "dd02", "D:\\E", "", 9000);
  make_container(platform::join(kLibD, "st"), "dd03", "D:\\S", "D:\\S.zqlock", 9000);
  write("D:\\S.zqlock", "lock");
  write(platform::join(kLibD, "bad", "header.json"), "not json");
  write(platform::join(kLibD, "catalog.json"), "{}");

  json hint = call("vault_cleanup_hint");
  std::vector<std::pair<std::string, uint64_t>> got;
  for (const auto& o : hint["orphans"]) got.emplace_back(o["vaultId"], o["bytes"]);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint64_t>>{
                     {"aa30", a30}, {"bb30", b30}, {"aa10", a10}, {"cc01", staged}}));
  EXPECT_EQ(hint["orphans"][2]["originalPath"], "D:\\Two");
  EXPECT_EQ(hint["orphanBytes"], a30 + b30 + a10 + staged);
  EXPECT_EQ(hint["orphanCount"], 4);
}

// With the catalog lost, a library that only a locked folder's profile still names is walked.
TEST_F(CleanupCommandsTest, OrphansInALibraryOnlyAProfileNames) {
  const uint64_t bytes =
      make_container("D:\\Vaults\\ab01", "ab01", "D:\\Gone", "D:\\Gone.zqlock", 100);
  vault_store::VaultProfile p;
  p.id = "ab01";
  p.original_path = "D:\\Gone";
  p.root = "D:\\Vaults";
  ASSERT_TRUE(vault_store::put_vault_profile(p));
  EXPECT_EQ(call("vault_cleanup_hint")["orphans"],
            (json::array({{{"bytes", bytes}, {"originalPath", "D:\\Gone"}, {"vaultId", "ab01"}}})));
}

// A backup may hold the only copy of some files (a folder that stood in a restore's way, work
// done in a restored folder before it was moved aside): the hint counts those apart.
TEST_F(CleanupCommandsTest, BackupsWithFilesFoundNowhereElseAreCounted) {
  put_profile("b1", "D:\\Docs\\X");
  const uint64_t t = 133'000'000'001'234'500ull;
  auto stamped = [&](const std::string& path, const std::string& bytes) {
    write(path, bytes);
    ASSERT_TRUE(platform::set_file_times(path, t, t));
  };
  stamped("D:\\Docs\\X\\a.txt", "same");
  stamped("D:\\Docs\\X\\sub\\b.txt", "also");
  // Copies of what the folder holds.
  stamped("D:\\Docs\\X.zqbak-1\\a.txt", "same");
  stamped("D:\\Docs\\X.zqbak-1\\sub\\b.txt", "also");
  ASSERT_TRUE(platform::create_symlink("D:\\Docs\\X", "D:\\Docs\\X.zqbak-link", true));
  // Another version of a file, a file the folder lacks, a file kept as the backup itself.
  write("D:\\Docs\\X.zqbak-2\\a.txt", "edited");
  stamped("D:\\Docs\\X.zqbak-3\\a.txt", "same");
  stamped("D:\\Docs\\X.zqbak-3\\new.txt", "only here");
  write("D:\\Docs\\X.zqbak-4", "a file");
  json hint = call("vault_cleanup_hint");
  EXPECT_EQ(hint["backupCount"], 5);
  EXPECT_EQ(hint["uniqueBackupCount"], 3);

  // With the folder gone, nothing can be matched: every backup with files counts.
  ASSERT_TRUE(platform::rename("D:\\Docs\\X", "D:\\Docs\\Y", false));
  EXPECT_EQ(call("vault_cleanup_hint")["uniqueBackupCount"], 4);
}

TEST_F(CleanupCommandsTest, BackupsBesideProfileFolders) {
  for (auto [id, path] : {std::pair{"b1", "D:\\Docs\\X"}, {"b2", "D:\\"}, {"b3", ""}})
    put_profile(id, path);
  write("D:\\Docs\\X.zqbak-1700000000\\a.txt", "12345");
  write("D:\\Docs\\X.zqbak-1700000000\\sub\\b.txt", "1234567");
  write("D:\\Docs\\X.zqbak-1700000000-1", "123");
  write("D:\\Big\\big.bin", std::string(1000, 'x'));
  write("D:\\Docs\\X.zqbak-0123abcd\\c.txt", "12");
  ASSERT_TRUE(
      platform::create_symlink("D:\\Big\\big.bin", "D:\\Docs\\X.zqbak-0123abcd\\l.bin", false));
  ASSERT_TRUE(platform::create_symlink("D:\\Big", "D:\\Docs\\X.zqbak-link", true));
  // Not backups of X: another case, no final "-", another folder's name.
  write("D:\\Docs\\x.zqbak-1", "no");
  write("D:\\Docs\\X.zqbak1", "no");
  write("D:\\Docs\\XY.zqbak-1", "no");
  make_dir("D:\\Docs\\X");

  json hint = call("vault_cleanup_hint");
  std::set<std::pair<std::string, uint64_t>> got;
  for (const auto& b : hint["backups"]) got.emplace(b["path"], b["bytes"]);
  EXPECT_EQ(got, (std::set<std::pair<std::string, uint64_t>>{{"D:\\Docs\\X.zqbak-1700000000", 12},
                                                             {"D:\\Docs\\X.zqbak-1700000000-1", 3},
                                                             {"D:\\Docs\\X.zqbak-0123abcd", 2},
                                                             {"D:\\Docs\\X.zqbak-link", 0}}));
  EXPECT_EQ(hint["backupCount"], 4);
  EXPECT_EQ(hint["backupBytes"], 17);
  EXPECT_EQ(hint["orphanCount"], 0);
}

TEST_F(CleanupCommandsTest, RecoverAllRunsTheJournalRepair) {
  std::string id = lock_work();
  ASSERT_FALSE(id.empty());
  // An unlock that stopped before it restored anything.
  std::string container = platform::join(kLibD, id);
  auto journal = vault_engine::read_journal(read(platform::join(container, "journal.json")));
  ASSERT_TRUE(journal) << journal.error();
  // As an unlock writes it: a job of its own, not the finished lock's.
  vault_engine::Journal unpacking = vault_engine::journal_with_state(*journal, "unpacking");
  unpacking.job.clear();
  ASSERT_TRUE(vault_engine::write_journal(container, unpacking));

  EXPECT_EQ(call("vault_recover_all"), json::array({id + ": unpacking 中断已回滚到 locked"}));
  EXPECT_EQ(call("vault_recover_all"), json::array({id + ": 状态 recovered 无需恢复"}));
  EXPECT_TRUE(platform::is_file("D:\\Work.zqlock"));
}

// A lock that stopped while it removed the moved-aside plaintext: the repair names what is left,
// and the hint lists it with the other leftovers, once.
TEST_F(CleanupCommandsTest, PlaintextLeftByACutShortLockIsListed) {
  std::string id = lock_work();
  ASSERT_FALSE(id.empty());
  // The lock's job is still under way: its journal, written again as a lock writes it.
  {
    std::string container = platform::join(kLibD, id);
    auto locked = vault_engine::read_journal(read(platform::join(container, "journal.json")));
    ASSERT_TRUE(locked);
    locked->job.clear();
    ASSERT_TRUE(vault_engine::write_journal(container, *locked));
  }
  write("D:\\Work.zqtmp\\sub\\b.bin", std::string(700, 'b'));
  write("D:\\Work.zqtmp\\c.txt", "abc");

  EXPECT_EQ(call("vault_recover_all"),
            json::array({id + ": 状态 locked 无需恢复",
                         id + ": 加密时移开的原文件夹仍在 D:\\Work.zqtmp（内容已全部在容器中），"
                              "确认后可手动删除"}));
  json hint = call("vault_cleanup_hint");
  EXPECT_EQ(hint["backupCount"], 1);
  EXPECT_EQ(hint["backupBytes"], 703);
  EXPECT_EQ(hint["backups"], json::array({{{"bytes", 703}, {"path", "D:\\Work.zqtmp"}}}));
  EXPECT_EQ(hint["orphanCount"], 0);

  // A journal that names a folder other than the lock's own moved-aside name lists nothing.
  std::string container = platform::join(kLibD, id);
  auto journal = vault_engine::read_journal(read(platform::join(container, "journal.json")));
  ASSERT_TRUE(journal);
  journal->tmp_rename = "D:\\Other";
  write("D:\\Other\\x.txt", "x");
  ASSERT_TRUE(vault_engine::write_journal(container, *journal));
  EXPECT_EQ(call("vault_cleanup_hint")["backupCount"], 0);
}

// Only a journal sealed for this user tells that a moved-aside folder holds nothing the
// container does not: written by anyone else (or an earlier version), a "locked" journal does
// not make the plain files there something to delete.
TEST_F(CleanupCommandsTest, AnUnsealedJournalListsNoPlaintextAsSafeToDelete) {
  std::string id = lock_work();
  ASSERT_FALSE(id.empty());
  write("D:\\Work.zqtmp\\c.txt", "the only copy, perhaps");
  const std::string journal_path = platform::join(kLibD, id, "journal.json");
  auto journal = vault_engine::read_journal(read(journal_path));
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->state, "locked");
  // The lock's job still under way, its journal written again as a lock writes it (and read
  // back with its job, so that only the seal is missing from the copy written below).
  journal->job.clear();
  ASSERT_TRUE(vault_engine::write_journal(platform::join(kLibD, id), *journal));
  journal = vault_engine::read_journal(read(journal_path));
  ASSERT_TRUE(journal);
  ASSERT_EQ(call("vault_cleanup_hint")["backupCount"], 1);  // sealed: listed

  write(journal_path, vault_engine::journal_to_json(*journal));
  json hint = call("vault_cleanup_hint");
  EXPECT_EQ(hint["backupCount"], 0);
  EXPECT_EQ(hint["backups"], json::array());
  EXPECT_EQ(read("D:\\Work.zqtmp\\c.txt"), "the only copy, perhaps");
}

// An unlock that stopped while it filled its hidden restore folder, its journal lost since: the
// repair removes the folder while the container and its lock file stand (the container holds it
// all) and leaves what only looks alike, or carries no mark of the vault; the hint lists a
// restore folder the repair keeps.
TEST_F(CleanupCommandsTest, RestoreFoldersOfAnUnlockWithoutJournalAreRemoved) {
  std::string id = lock_work();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(platform::remove_file(platform::join(kLibD, id, "journal.json")));
  write("D:\\.Work.zqunpack-4242\\a.txt", "hello");
  write("D:\\.Work.zqunpack-4242\\sub\\b.bin", std::string(5000, 'b'));
  write(vault_engine::restore_mark("D:\\.Work.zqunpack-4242", id), "");
  write("D:\\.Work.zqunpack-x1\\keep.txt", "not a restore folder");
  write("D:\\.Other.zqunpack-7\\keep.txt", "another folder's");
  write("D:\\.Work.zqunpack-77\\keep.txt", "named like one, not marked");
  write("D:\\.Work.zqunpack-78\\keep.txt", "marked by another vault");
  write(vault_engine::restore_mark("D:\\.Work.zqunpack-78", "feedface"), "");

  EXPECT_EQ(call("vault_cleanup_hint")["backups"],
            json::array({{{"bytes", 5005}, {"path", "D:\\.Work.zqunpack-4242"}}}));
  EXPECT_EQ(call("vault_recover_all"),
            json::array({id + ": 已删除解锁中断时留下的临时还原目录 D:\\.Work.zqunpack-4242"}));
  EXPECT_FALSE(platform::exists("D:\\.Work.zqunpack-4242"));
  EXPECT_TRUE(platform::is_file("D:\\.Work.zqunpack-x1\\keep.txt"));
  EXPECT_TRUE(platform::is_file("D:\\.Other.zqunpack-7\\keep.txt"));
  EXPECT_TRUE(platform::is_file("D:\\.Work.zqunpack-77\\keep.txt"));
  EXPECT_TRUE(platform::is_file("D:\\.Work.zqunpack-78\\keep.txt"));
  EXPECT_TRUE(platform::is_file("D:\\Work.zqlock"));
  EXPECT_EQ(call("vault_cleanup_hint")["backupCount"], 0);
  EXPECT_EQ(call("vault_recover_all"), json::array());

  // Without the lock file nothing says the container is the folder's: the restore folder stays
  // and is listed.
  write("D:\\.Work.zqunpack-5\\a.txt", "hello");
  write(vault_engine::restore_mark("D:\\.Work.zqunpack-5", id), "");
  ASSERT_TRUE(platform::remove_file("D:\\Work.zqlock"));
  EXPECT_EQ(call("vault_recover_all"), json::array());
  EXPECT_TRUE(platform::is_file("D:\\.Work.zqunpack-5\\a.txt"));
  EXPECT_EQ(call("vault_cleanup_hint")["backups"],
            json::array({{{"bytes", 5}, {"path", "D:\\.Work.zqunpack-5"}}}));
}

// Beside a folder whose vault was opened since, a restore folder holds what was restored there.
TEST_F(CleanupCommandsTest, RestoreFoldersBesideAnOpenedFolderAreRemoved) {
  put_profile("ab01", "D:\\Photos", "open");
  put_profile("cd02", "D:\\Music", "locked");
  write("D:\\Photos\\p.jpg", "jpeg");
  write("D:\\.Photos.zqunpack-12\\p.jpg", "jpeg");
  write(vault_engine::restore_mark("D:\\.Photos.zqunpack-12", "ab01"), "");
  write("D:\\.Music.zqunpack-13\\m.mp3", "mp3");
  write(vault_engine::restore_mark("D:\\.Music.zqunpack-13", "cd02"), "");

  EXPECT_EQ(call("vault_cleanup_hint")["backupCount"], 2);
  EXPECT_EQ(call("vault_recover_all"),
            json::array({"ab01: 已删除解锁中断时留下的临时还原目录 D:\\.Photos.zqunpack-12"}));
  EXPECT_FALSE(platform::exists("D:\\.Photos.zqunpack-12"));
  // No container of the still locked folder is anywhere: its restore folder may be all there is.
  EXPECT_TRUE(platform::is_file("D:\\.Music.zqunpack-13\\m.mp3"));
  EXPECT_EQ(call("vault_cleanup_hint")["backups"],
            json::array({{{"bytes", 3}, {"path", "D:\\.Music.zqunpack-13"}}}));
}

}  // namespace
}  // namespace vault_management
