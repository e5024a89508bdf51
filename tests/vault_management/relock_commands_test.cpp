#include "vault_management/relock_commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>

#include "core/app_paths.h"
#include "core/running_app.h"
#include "core/vault_busy.h"
#include "test_support/commands.h"
#include "test_support/fake_app.h"
#include "vault_engine/unlock_folder.h"
#include "vault_management/lock_commands.h"
#include "vault_management/vault_busy_frame.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"
#include "vault_test_machine.h"

namespace vault_management {
namespace {

using nlohmann::json;

class RelockCommandTest : public vault_test::VaultMachineTest {
 protected:
  RelockCommandTest() {
    bind_lock_commands(table_);
    bind_relock_commands(table_);
    core::set_running_app(&app_);
    EXPECT_TRUE(platform::create_dir_all(core::app_data_dir()));
    auto keys = vault_engine::remembered_keys_lock();
    keys.keys.reset();
  }
  ~RelockCommandTest() override {
    core::set_running_app(nullptr);
    auto keys = vault_engine::remembered_keys_lock();
    keys.keys.reset();
  }

  core::CommandResult call(const std::string& name, json args = json::object()) {
    return test_support::call_command(table_, name, std::move(args), test_support::Bound::Long);
  }
  std::string diag() { return read(platform::join(core::app_data_dir(), "diag.log")); }
  std::vector<app_shell::FakeApp::Emitted> events(std::string_view name) const {
    std::vector<app_shell::FakeApp::Emitted> out;
    for (auto& e : app_.emitted())
      if (e.event == name) out.push_back(e);
    return out;
  }
  // Locks a fresh folder through vault_encrypt and opens it again with the engine (the key is
  // then remembered for the run); answers the vault id of that lock.
  std::string lock_and_open(const std::string& dir, json extra) {
    write(platform::join(dir, "note.txt"), "content of " + dir);
    json args = {{"folderPath", dir}, {"password", "password1"}, {"confirm", "password1"}};
    args.update(extra);
    auto r = call("vault_encrypt", args);
    EXPECT_TRUE(r) << r.error();
    if (!r) return "";
    auto opened = vault_engine::unlock_vault(dir + ".zqlock", "password1", app_);
    EXPECT_TRUE(opened) << opened.error();
    return (*r)["vaultId"];
  }
  void hold_unified(const std::string& pw) {
    std::lock_guard lock(vault_store::unified_password_slot().mutex);
    vault_store::unified_password_slot().password = pw;
  }

  app_shell::FakeApp app_;
  core::CommandTable table_;
};

TEST_F(RelockCommandTest, RelockChecksRefuseWithTheirTexts) {
  make_dir("D:\\Open");
  make_dir("D:\\Locked");
  write("D:\\Locked.zqlock", "lock file");
  vault_store::VaultProfile p = vault_store::default_vault_profile();
  p.original_path = "D:\\Open";
  p.shell_path = "D:\\Open.zqlock";
  p.root = "D:\\BrindlecoveVaults";
  p.state = "open";
  for (auto [id, folder] : {std::pair{"0a", "D:\\Gone"}, std::pair{"0b", "D:\\Locked"},
                            std::pair{"0c", "D:\\Open"}, std::pair{"0d", "D:\\Open"}}) {
    p.id = id;
    p.original_path = folder;
    p.shell_path = std::string(folder) + ".zqlock";
    if (p.id == "0d") {  // locked: not one for the batch below, but re-lock looks only at disk
      p.password_mode = "unified";
      p.state = "locked";
    }
    ASSERT_TRUE(vault_store::put_vault_profile(p));
  }
  struct Case {
    json args;
    std::string text;
  } cases[] = {
      {json::object(),
       "invalid args `vaultId` for command `vault_relock`: command vault_relock missing required "
       "key vaultId"},
      {{{"vaultId", "0a-1"}}, "保险箱 id 非法"},
      {{{"vaultId", ""}}, "找不到这个保险箱的档案，请用右键重新加密"},
      {{{"vaultId", "ABCDEF"}}, "找不到这个保险箱的档案，请用右键重新加密"},
      {{{"vaultId", "0a"}}, "明文文件夹不在原位置：D:\\Gone。请确认文件夹未被移动或删除"},
      {{{"vaultId", "0b"}}, "该位置已有带锁入口，当前不是解锁状态，无需上锁"},
      // Own password, no key remembered in this run and none given (empty counts as none).
      {{{"vaultId", "0c"}, {"password", ""}}, "本次运行尚未记住密钥，请输入一次密码后再上锁"},
      {{{"vaultId", "0d"}, {"password", nullptr}}, "统一密码尚未解锁，请先在密码箱输入统一密码"},
  };
  for (const auto& c : cases) {
    auto r = call("vault_relock", c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.text) << c.args;
  }
  EXPECT_FALSE(core::vault_busy());
  EXPECT_EQ(diag().find("vault busy"), std::string::npos);
  EXPECT_TRUE(app_.emitted().empty());
  EXPECT_EQ(vault_store::load_vault_profiles().vaults.size(), 4u);

  // The batch: refused without the unified password; with it but nothing open, the message form
  // (even while another job holds the flag).
  auto refused = call("vault_relock_all");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "统一密码尚未解锁，请先在密码箱输入统一密码");
  hold_unified("unified-pw1");
  auto busy = acquire_vault_busy();
  ASSERT_TRUE(busy);
  auto none = call("vault_relock_all");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->dump(),
            R"({"failed":[],"locked":0,"message":"没有处于解锁状态的统一密码文件夹需要上锁",)"
            R"("success":true,"total":0})");
}

TEST_F(RelockCommandTest, RelockAfterUnlockKeepsTheKeysUnderANewId) {
  const std::string old_id = lock_and_open("D:\\Docs\\Diary", {{"hideLock", true}});
  ASSERT_FALSE(old_id.empty());
  ASSERT_EQ(vault_store::find_vault_entry(old_id)->state, "open");
  const vault_store::VaultProfile before = *vault_store::find_vault_entry(old_id);
  clock_.advance(std::chrono::seconds(100));

  // As after a restart: no key remembered, so a folder with its own password needs it once.
  vault_engine::RememberedKeyMap remembered;
  {
    auto keys = vault_engine::remembered_keys_lock();
    ASSERT_TRUE(keys.keys);
    remembered = *keys.keys;
    keys.keys.reset();
  }
  auto no_key = call("vault_relock", {{"vaultId", old_id}, {"password", nullptr}});
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "本次运行尚未记住密钥，请输入一次密码后再上锁");
  EXPECT_EQ(diag().find("vault busy: acquired"), diag().rfind("vault busy: acquired"));
  {
    auto keys = vault_engine::remembered_keys_lock();
    keys.keys = remembered;
  }

  // The run remembers the key: no password needed.
  size_t sent_before = app_.emitted().size();
  auto r = call("vault_relock", {{"vaultId", old_id}});
  ASSERT_TRUE(r) << r.error();
  const std::string new_id = (*r)["vaultId"];
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(r->dump(), fmt::format(R"({{"cleanupPending":false,"fileCount":1,"kind":"encrypt",)"
                                   R"("shellPath":"D:\\Docs\\Diary.zqlock","success":true,)"
                                   R"("tmpPath":"","totalBytes":{},"vaultId":"{}"}})",
                                   (*r)["totalBytes"].get<uint64_t>(), new_id));
  EXPECT_TRUE(platform::is_file("D:\\Docs\\Diary.zqlock"));
  EXPECT_FALSE(platform::exists("D:\\Docs\\Diary"));

  // Events: progress of kind "encrypt" ending with "完成", then "vault-changed".
  auto sent = app_.emitted();
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(sent_before));
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.back().event, "vault-changed");
  EXPECT_EQ(sent.back().payload.dump(),
            fmt::format(R"({{"kind":"encrypt","vaultId":"{}"}})", new_id));
  const auto& last = sent[sent.size() - 2];
  EXPECT_EQ(last.event, "vault-progress");
  EXPECT_EQ(last.payload["phase"], "完成");
  EXPECT_EQ(last.payload["done"], (*r)["totalBytes"]);
  EXPECT_EQ(last.payload["total"], (*r)["totalBytes"]);

  // One profile, under the new id, locked; what a re-lock keeps is kept.
  auto profiles = vault_store::load_vault_profiles().vaults;
  ASSERT_EQ(profiles.size(), 1u);
  ASSERT_TRUE(profiles.contains(new_id));
  const vault_store::VaultProfile& p = profiles[new_id];
  EXPECT_EQ(p.state, "locked");
  EXPECT_EQ(p.created_at, before.created_at);
  EXPECT_EQ(p.last_locked_at, before.created_at + 100);
  EXPECT_EQ(p.recovery_code, before.recovery_code);
  EXPECT_EQ(p.salt_p, before.salt_p);
  EXPECT_EQ(p.wrapped_dek_p, before.wrapped_dek_p);
  EXPECT_TRUE(p.hide_lock);
  EXPECT_EQ(p.name, "Diary");
  EXPECT_EQ(p.shell_path, "D:\\Docs\\Diary.zqlock");
  EXPECT_TRUE(vault_store::load_library_catalog().vaults.contains(new_id));
  EXPECT_FALSE(core::vault_busy());

  // The old id no longer resolves; the folder is locked again, so the new id has nothing to lock.
  auto old = call("vault_relock", {{"vaultId", old_id}});
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), "找不到这个保险箱的档案，请用右键重新加密");
  auto again = call("vault_relock", {{"vaultId", new_id}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "明文文件夹不在原位置：D:\\Docs\\Diary。请确认文件夹未被移动或删除");

  // The same password opens the new container.
  auto opened = vault_engine::unlock_vault("D:\\Docs\\Diary.zqlock", "password1", app_);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(read("D:\\Docs\\Diary\\note.txt"), "content of D:\\Docs\\Diary");
}

TEST_F(RelockCommandTest, RelockAllLocksEveryOpenUnifiedFolder) {
  hold_unified("password1");
  const std::string a = lock_and_open("D:\\Alpha", {{"useUnified", true}});
  const std::string b = lock_and_open("D:\\Beta", {{"useUnified", true}});
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // An open folder of its own password and an open unified one whose lock file is still there
  // are not taken.
  make_dir("D:\\Own");
  make_dir("D:\\Stale");
  write("D:\\Stale.zqlock", "x");
  vault_store::VaultProfile own = vault_store::default_vault_profile();
  own.id = "0001";
  own.original_path = "D:\\Own";
  own.shell_path = "D:\\Own.zqlock";
  own.state = "open";
  ASSERT_TRUE(vault_store::put_vault_profile(own));
  vault_store::VaultProfile stale = own;
  stale.id = "0002";
  stale.original_path = "D:\\Stale";
  stale.shell_path = "D:\\Stale.zqlock";
  stale.password_mode = "unified";
  ASSERT_TRUE(vault_store::put_vault_profile(stale));
  // A third one is taken but fails: its key is remembered, its root is refused.
  make_dir("D:\\Gamma");
  vault_store::VaultProfile gamma = stale;
  gamma.id = "0003";
  gamma.name = "Gamma";
  gamma.original_path = "D:\\Gamma";
  gamma.shell_path = "D:\\Gamma.zqlock";
  gamma.root = "relative";
  ASSERT_TRUE(vault_store::put_vault_profile(gamma));
  {
    auto keys = vault_engine::remembered_keys_lock();
    if (!keys.keys) keys.keys.emplace();
    (*keys.keys)["0003"] = std::array<uint8_t, 32>{};
  }

  // While another job runs the batch is refused.
  {
    auto busy = acquire_vault_busy();
    ASSERT_TRUE(busy);
    auto refused = call("vault_relock_all");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "已有加密或解锁任务正在进行，请等它完成");
  }

  size_t sent_before = app_.emitted().size();
  auto r = call("vault_relock_all");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"failed":["Gamma：保管库位置必须是绝对路径"],"locked":2,)"
                       R"("success":false,"total":3})");
  EXPECT_TRUE(platform::is_file("D:\\Alpha.zqlock"));
  EXPECT_TRUE(platform::is_file("D:\\Beta.zqlock"));
  EXPECT_TRUE(platform::is_directory("D:\\Gamma"));
  EXPECT_TRUE(platform::is_directory("D:\\Own"));

  // Phases name the folder by its place in the batch (ids in ascending order); the last event
  // is "完成" with zero counts, and no "vault-changed" is sent.
  std::vector<std::string> order = {a, b, "0003"};
  std::sort(order.begin(), order.end());
  auto sent = app_.emitted();
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(sent_before));
  std::vector<std::string> phases;
  for (const auto& e : sent) {
    EXPECT_EQ(e.event, "vault-progress");
    EXPECT_EQ(e.payload["kind"], "encrypt");
    std::string phase = e.payload["phase"];
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  std::vector<std::string> expected;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == "0003") continue;
    expected.push_back(fmt::format("正在上锁 {}/3 · {}", i + 1, order[i] == a ? "Alpha" : "Beta"));
  }
  expected.push_back("完成");
  EXPECT_EQ(phases, expected);
  EXPECT_EQ(sent.back().payload.dump(), R"({"done":0,"kind":"encrypt","phase":"完成","total":0})");

  // Two new locked profiles replace the opened ones; the others stay as they were.
  auto profiles = vault_store::load_vault_profiles().vaults;
  EXPECT_FALSE(profiles.contains(a));
  EXPECT_FALSE(profiles.contains(b));
  EXPECT_EQ(profiles.size(), 5u);
  int locked_unified = 0;
  for (auto& [id, p] : profiles)
    if (p.password_mode == "unified" && p.state == "locked") ++locked_unified;
  EXPECT_EQ(locked_unified, 2);
  EXPECT_EQ(profiles["0003"], gamma);
  EXPECT_FALSE(core::vault_busy());
  std::string log = diag();
  EXPECT_NE(log.rfind("vault busy: released"), std::string::npos);
}

}  // namespace
}  // namespace vault_management
