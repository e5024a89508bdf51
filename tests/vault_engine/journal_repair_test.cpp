#include "vault_engine/journal_repair.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "vault_engine/commands.h"
#include "vault_engine/container_records.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/record_reader.h"
#include "vault_store/library_catalog.h"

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

  void journal(const std::string& state, bool hide = false, std::string tmp = "") {
    put(platform::join(entry, kJournalFile),
        journal_to_json(Journal{kId, state, folder, shell, tmp, hide}));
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
            std::vector<std::string>{t("unpacking 中断已回滚到 locked（目标目录已备份保留）")});
  EXPECT_EQ(state(), "recovered");
  EXPECT_EQ(read(platform::join(folder, "restored.txt")), "x");

  // With the name free, the folder is moved aside; a missing lock file is rebuilt.
  ASSERT_TRUE(platform::remove_dir_all(folder + ".zqbak-" + kId));
  ASSERT_TRUE(platform::remove_file(shell));
  journal("unpacking", true);
  put("D:\\Docs\\.Secret.zqunpack-4242\\part.txt", "half restored");
  EXPECT_EQ(recover_vault_journals(),
            std::vector<std::string>{t("unpacking 中断已回滚到 locked（目标目录已备份保留）")});
  EXPECT_FALSE(there(folder));
  EXPECT_EQ(read(folder + ".zqbak-" + kId + "\\restored.txt"), "x");
  EXPECT_FALSE(there("D:\\Docs\\.Secret.zqunpack-4242"));
  auto info = parse_shell_info(read(shell));
  ASSERT_TRUE(info);
  EXPECT_EQ(compact_json(*info),
            fmt::format(R"({{"hideLock":true,"id":"{}","root":"{}","v":2,"volume":"E00E0002"}})",
                        kId, "E:\\\\BrindlecoveVaults"));
}

TEST_F(JournalRepairTest, AnInterruptedLockRollsBackOrForward) {
  // The folder never left: the container goes, the folder stays.
  header();
  put(platform::join(folder, "a.txt"), "a");
  put(shell, "half a lock file");
  journal("packing", false, temp);
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{t("packing 中断已回滚到未加密")});
  EXPECT_FALSE(there(entry));
  EXPECT_FALSE(there(shell));
  EXPECT_EQ(read(platform::join(folder, "a.txt")), "a");

  // The folder is under its temporary name: it comes back.
  header();
  journal("packing", false, temp);
  ASSERT_TRUE(platform::rename(folder, temp, false));
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{t("packing 中断已回滚到未加密")});
  EXPECT_EQ(read(platform::join(folder, "a.txt")), "a");
  EXPECT_FALSE(there(temp));

  // Neither the folder nor a finished container: nothing is touched.
  ASSERT_TRUE(platform::remove_dir_all(folder));
  journal("packing", false, "");
  EXPECT_EQ(
      recover_vault_journals(),
      std::vector<std::string>{
          t("packing 中断：明文与容器均不完整，已保留现场未做删除，请勿手动删除容器并联系客服")});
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
    put(platform::join(entry, kJournalFile), journal_to_json(j));
    EXPECT_EQ(recover_vault_journals(),
              std::vector<std::string>{t("恢复失败 journal 记录的路径与容器不符，未做任何改动")});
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

TEST_F(JournalRepairTest, StagingFoldersAreRemovedAtStart) {
  put(platform::join(root, "pending", "payload.enc.tmp"), "ciphertext");
  put(platform::join(vault_store::default_library_dir(), "pending", "manifest.enc"), "ciphertext");
  header();
  remove_staging_folders();
  EXPECT_FALSE(there(platform::join(root, "pending")));
  EXPECT_FALSE(there(platform::join(vault_store::default_library_dir(), "pending")));
  EXPECT_TRUE(there(platform::join(entry, kHeaderFile)));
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
