/*
 * Drives the two commands that give a locked folder a new password, `vault_change_password` and
 * `vault_unified_adopt`, through a command table and checks what they leave on disk. Most tests
 * first call `lock()`, which makes a real container and sets `id_`; the helpers that read the
 * header or unwrap the data key depend on that id. Results are then compared in the header file,
 * the stored profile and the failed-attempt counter. The recurring point is that a change re-wraps
 * the same data key under a new password, while the payload, manifest and recovery slot stay as
 * they were.
 */
#include "vault_management/password_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "test_support/commands.h"
#include "test_support/fake_app.h"
#include "vault_engine/container_records.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/unlock_folder.h"
#include "vault_engine/vault_keys.h"
#include "vault_management/unified_password.h"
#include "vault_store/vault_profiles.h"
#include "vault_test_machine.h"

namespace vault_management {
namespace {

using namespace std::chrono_literals;
using vault_engine::as_bytes;
using vault_engine::kDecryptFailed;
using vault_engine::kHeaderFile;
using vault_engine::kManifestFile;
using vault_engine::kPayloadFile;

// Compared whole when everything succeeded, and as the start of the answer when the profile could
// not be updated and a warning follows.
constexpr std::string_view kChanged = "密码已更新，恢复码仍然有效。已加密的数据未重新处理。";
constexpr std::string_view kAdopted = "已迁移到统一密码，恢复码仍然有效，已加密数据未重新处理";

class PasswordCommandsTest : public vault_test::VaultMachineTest {
 protected:
  // Has to be declared before `shell`, whose initialiser reads it; members are initialised in
  // declaration order.
  const std::string folder = "D:\\Docs\\Secret";
  const std::string shell = folder + ".zqlock";
  const std::string root = "D:\\Vaults";
  const std::string old_pw = "old pass1";

  // Binds the password commands alone; the tests lock and unlock by calling the engine directly.
  PasswordCommandsTest() { bind_password_commands(table_); }

  core::CommandResult call(const std::string& name, nlohmann::json args) {
    return test_support::call_command(table_, name, std::move(args), test_support::Bound::Sync);
  }
  // Without `confirm` the new password is repeated, so the confirmation check passes; an empty
  // `path` stands for the sample folder's lock file.
  core::CommandResult change(const std::string& old_password, const std::string& new_password,
                             std::optional<std::string> confirm = std::nullopt,
                             const std::string& path = "") {
    return call("vault_change_password", {{"shellPath", path.empty() ? shell : path},
                                          {"oldPassword", old_password},
                                          {"newPassword", new_password},
                                          {"newConfirm", confirm.value_or(new_password)}});
  }
  // Locks the sample folder with the old password, as the lock command does (no profile).
  vault_engine::LockOutcome lock() {
    write(platform::join(folder, "a.txt"), "hello");
    write(platform::join(folder, "sub\\b.bin"), std::string(70'000, 'b'));
    auto o = vault_engine::lock_folder(folder, root, old_pw, std::nullopt, false, nullptr, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so a failed lock is only
    // recorded here: the test goes on with an empty `id_` and a default outcome.
    EXPECT_TRUE(o) << (o ? "" : o.error());
    id_ = o ? o->vault_id : "";
    return o ? *o : vault_engine::LockOutcome{};
  }
  std::string container() const { return platform::join(root, id_); }
  std::string header_text() const { return read(platform::join(container(), kHeaderFile)); }
  // Parsed from disk again at each call, so calls before and after a command give the two states
  // to compare. Needs a container from `lock()` with a readable header.
  vault_engine::VaultHeader header() const {
    return *vault_engine::read_vault_header(header_text());
  }
  // Returns the unwrapped 32-byte data key, not just a yes or no, so two passwords can be shown to
  // lead to the same key. It asks the engine directly, and a wrong password tried here does not
  // add to `failures()`.
  std::expected<std::array<uint8_t, 32>, std::string> opens_with(std::string_view pw) const {
    return vault_engine::unwrap_dek_with_password(container(), pw);
  }
  // The recovery code has its own salt, verifier and wrapped key, the `_r` fields, separate from
  // the `_p` fields of the password. The dashes are only for reading and are stripped before the
  // key is derived.
  std::expected<std::array<uint8_t, 32>, std::string> opens_with_code(const std::string& code) {
    vault_engine::VaultHeader h = header();
    auto salt = vault_store::decode_salt(h.salt_r);
    auto kek = vault_engine::derive_kek(as_bytes(vault_engine::strip_dashes(code)), *salt);
    return vault_engine::detail::unwrap_with_kek(*kek, h.verifier_r, h.wrapped_dek_r, "恢复码错误");
  }
  static uint32_t failures() { return vault_store::failed_attempts_lock().state.count; }

  core::CommandTable table_;
  std::string id_;
};

TEST_F(PasswordCommandsTest, NewPasswordAndLockoutAreCheckedBeforeAnyFileIsRead) {
  vault_store::VaultSettings s;
  // One failure is enough to start the lockout, so it is already in force for every case below;
  // the cases that get another error show that the new password is checked first.
  s.lock_after_failures = 1;
  ASSERT_TRUE(vault_store::save_vault_settings(s));
  vault_store::record_failed_attempt();
  // The millisecond brings the wait just under its full length; the last case expects it told as
  // 59 seconds.
  clock_.advance(1ms);
  ASSERT_GT(vault_store::lockout_remaining_secs(), 0u);
  // The upper limit counts UTF-8 bytes: six Chinese characters are 18 bytes and too long, while
  // five are exactly 15 and get as far as the confirmation, which differs in its last character.
  struct Case {
    std::string new_pw, confirm, error;
  };
  // The lock file does not exist: none of these reaches it.
  const Case cases[] = {
      {"1234567", "1234567", "新密码至少 8 位"},
      {"六个中文字符", "六个中文字符", "新密码最多 15 位"},
      {"五个中文字", "五个中文宇", "两次输入的新密码不一致"},
      {"new pass1", "new pass2", "两次输入的新密码不一致"},
      {"new pass1", "new pass1", "密码错误次数过多，请 59 秒后重试"},
  };
  for (const auto& c : cases) {
    auto r = change("anything", c.new_pw, c.confirm, "D:\\nothing.zqlock");
    ASSERT_FALSE(r) << c.new_pw;
    EXPECT_EQ(r.error(), c.error) << c.new_pw;
  }
}

TEST_F(PasswordCommandsTest, LockFileAndHeaderProblems) {
  const std::string f = "D:\\f.zqlock";
  struct Case {
    std::string content, error_start;
  };
  // The cases go step by step further into the lock file: an id that is missing or no text, an id
  // of the wrong form, text that is no JSON, and last a well-formed id whose container is not
  // there. The 65 letters are all hex digits, so only their number is wrong.
  const Case cases[] = {
      {R"({"id": 5})", "外壳缺少 id"},
      {R"(["id"])", "外壳缺少 id"},
      {R"({"id": "abz1"})", "外壳 id 非法"},
      {R"({"id": "../x"})", "外壳 id 非法"},
      // An empty id would name the library folder itself; one too long names no container.
      {R"({"id": "", "root": "D:\\Vaults"})", "外壳 id 非法"},
      {fmt::format(R"({{"id": "{}", "root": "D:\\Vaults"}})", std::string(65, 'a')),
       "外壳 id 非法"},
      {"not json", "外壳格式错误: "},
      {R"({"id": "ab12", "root": "D:\\Vaults"})",
       "找不到这个文件夹的加密容器：它所在的保管库不在原来的位置（D:"
       "\\Vaults），可能被移动或改名了。"
       "请在密码箱设置的「找回已有加密文件夹」里点「选择文件夹…」，选中保管库现在的文件夹，再解锁"},
  };
  for (const auto& c : cases) {
    write(f, c.content);
    auto r = change(old_pw, "new pass1", std::nullopt, f);
    ASSERT_FALSE(r) << c.content;
    // Only the start is compared, because a parse error adds its own detail after the colon.
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.content << " -> " << r.error();
  }
  EXPECT_TRUE(change(old_pw, "new pass1", std::nullopt, "D:\\gone.zqlock")
                  .error()
                  .starts_with("读取外壳失败: "));
  // Now the container is found and its header is valid JSON, but not a usable header record, so
  // the error comes from the next stage.
  write(platform::join(root, "ab12\\header.json"), R"({"vault_id": 1})");
  write(f, R"({"id": "ab12", "root": "D:\\Vaults"})");
  EXPECT_TRUE(change(old_pw, "new pass1", std::nullopt, f).error().starts_with("解析容器失败: "));
  // No password was tried in any of these, so nothing counts towards the lockout, and no profile
  // is made for a folder that could not be opened.
  EXPECT_EQ(failures(), 0u);
  EXPECT_TRUE(vault_store::load_vault_profiles().vaults.empty());
}

TEST_F(PasswordCommandsTest, WrongOldPasswordCountsAndChangesNothing) {
  lock();
  // With one failure already on record the expected count is 2, which tells adding to the counter
  // from setting it to 1.
  vault_store::record_failed_attempt();
  std::string before = header_text();
  auto r = change("wrong pass", "new pass1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDecryptFailed);
  EXPECT_EQ(failures(), 2u);
  EXPECT_EQ(header_text(), before);
  EXPECT_TRUE(vault_store::load_vault_profiles().vaults.empty());
}

TEST_F(PasswordCommandsTest, ChangeRewritesOnlyThePasswordSlot) {
  auto o = lock();
  // Leaves a count of 1, so that the 0 expected after the change shows that success clears it.
  vault_store::record_failed_attempt();
  // A key that the header record does not know disappears with the rewrite.
  std::string text = header_text();
  // Goes in right after the opening brace; the trailing comma keeps the JSON valid because the
  // real keys follow.
  text.insert(text.find('{') + 1, "\n  \"extra\": 1,");
  write(platform::join(container(), kHeaderFile), text);
  vault_engine::VaultHeader before = header();
  // The data key as it was before the change, the reference for every later unwrap.
  auto dek = opens_with(old_pw);
  ASSERT_TRUE(dek);
  std::string payload = read(platform::join(container(), kPayloadFile));
  std::string manifest = read(platform::join(container(), kManifestFile));

  auto r = change(old_pw, "new pass1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), fmt::format(R"({{"message":"{}","success":true}})", kChanged));
  EXPECT_EQ(failures(), 0u);

  vault_engine::VaultHeader after = header();
  // The file equals the serialised record exactly, so the extra key is gone.
  EXPECT_EQ(header_text(), vault_engine::header_to_json(after));
  EXPECT_EQ(after.salt_p.size(), 24u);
  EXPECT_EQ(after.wrapped_dek_p.size(), 88u);
  EXPECT_EQ(after.verifier_p.size(), 60u);
  EXPECT_NE(after.salt_p, before.salt_p);
  // Puts the three old password fields back into a copy of the new header. If the copy then equals
  // the old header, nothing else changed, including the recovery fields and the key derivation
  // costs.
  vault_engine::VaultHeader same = after;
  same.salt_p = before.salt_p;
  same.wrapped_dek_p = before.wrapped_dek_p;
  same.verifier_p = before.verifier_p;
  EXPECT_EQ(same, before);

  // The new password and the old recovery code both give the same data key as before, which is why
  // the payload can stay untouched.
  EXPECT_EQ(opens_with("new pass1"), dek);
  EXPECT_EQ(opens_with(old_pw).error(), kDecryptFailed);
  EXPECT_EQ(opens_with_code(o.recovery_code), dek);
  EXPECT_EQ(read(platform::join(container(), kPayloadFile)), payload);
  EXPECT_EQ(read(platform::join(container(), kManifestFile)), manifest);

  // The folder had no profile: it gets the defaults with the id and the key material.
  auto p = vault_store::find_vault_entry(id_);
  ASSERT_TRUE(p);
  vault_store::VaultProfile want = vault_store::default_vault_profile();
  want.id = id_;
  want.salt_p = after.salt_p;
  want.wrapped_dek_p = after.wrapped_dek_p;
  want.verifier_p = after.verifier_p;
  want.salt_r = after.salt_r;
  want.wrapped_dek_r = after.wrapped_dek_r;
  want.verifier_r = after.verifier_r;
  want.kdf_memory_kib = after.kdf_memory_kib;
  want.kdf_iterations = after.kdf_iterations;
  want.kdf_parallelism = after.kdf_parallelism;
  // Compares the whole profile, so a field filled in beyond the id and key material would fail
  // here too.
  EXPECT_EQ(*p, want);

  // The same password again still draws a new salt.
  ASSERT_TRUE(change("new pass1", "new pass1"));
  EXPECT_NE(header().salt_p, after.salt_p);

  // And the new password opens the folder.
  app_shell::FakeApp app;
  auto u = vault_engine::unlock_vault(shell, "new pass1", app);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(read(platform::join(folder, "a.txt")), "hello");
}

TEST_F(PasswordCommandsTest, ChangeKeepsTheOtherProfileFields) {
  lock();
  vault_store::VaultProfile p = vault_store::default_vault_profile();
  p.id = id_;
  p.name = "Secret";
  p.original_path = folder;
  // A plain password change updates the key material only; the mode stays as stored, unlike in
  // `vault_unified_adopt`, which sets it.
  p.password_mode = "unified";
  p.recovery_code = "ABCDE-FGHJK-MNPQR-STVWX-Y";
  ASSERT_TRUE(vault_store::put_vault_profile(p));
  ASSERT_TRUE(change(old_pw, "new pass1"));
  auto q = vault_store::find_vault_entry(id_);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->password_mode, "unified");
  EXPECT_EQ(q->name, "Secret");
  EXPECT_EQ(q->original_path, folder);
  EXPECT_EQ(q->recovery_code, p.recovery_code);
  EXPECT_EQ(q->salt_p, header().salt_p);
}

// The new password is in force once the header is written; a profile that cannot follow is
// named in the answer instead of passing unnoticed.
TEST_F(PasswordCommandsTest, ChangeTellsOfAProfileThatCouldNotBeUpdated) {
  lock();
  vault_store::VaultProfile p = vault_store::default_vault_profile();
  p.id = id_;
  p.original_path = folder;
  ASSERT_TRUE(vault_store::put_vault_profile(p));
  // Read-only on the profile file alone lets the header be written while the profile save fails.
  ASSERT_TRUE(
      platform::set_attributes(vault_store::vault_profiles_path(), platform::kAttrReadonly));
  auto r = change(old_pw, "new pass1");
  ASSERT_TRUE(r) << r.error();
  const std::string message = (*r)["message"];
  EXPECT_TRUE(message.starts_with(kChanged)) << message;
  EXPECT_NE(message.find("密码箱档案未能更新"), std::string::npos) << message;
  EXPECT_TRUE(opens_with("new pass1"));
  // The stored profile still has its earlier salt, although the header has moved on.
  EXPECT_EQ(vault_store::find_vault_entry(id_)->salt_p, p.salt_p);

  // Once the file is writable again, the next change brings the profile level with the header and
  // the answer carries no warning.
  ASSERT_TRUE(platform::set_attributes(vault_store::vault_profiles_path(), platform::kAttrNormal));
  auto again = change("new pass1", "new pass2");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["message"], kChanged);
  EXPECT_EQ(vault_store::find_vault_entry(id_)->salt_p, header().salt_p);
}

TEST_F(PasswordCommandsTest, AdoptMovesTheFolderToTheUnifiedPassword) {
  lock();
  std::string before = header_text();
  // No unified password is held yet, so the command stops with the header untouched, even though
  // the old password is right.
  auto r = call("vault_unified_adopt", {{"shellPath", shell}, {"oldPassword", old_pw}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "统一密码尚未解锁，请先在密码箱输入统一密码");
  EXPECT_EQ(header_text(), before);

  keep_unified_password("short");  // the unified password goes through the length rule too
  EXPECT_EQ(call("vault_unified_adopt", {{"shellPath", shell}, {"oldPassword", old_pw}}).error(),
            "新密码至少 8 位");

  keep_unified_password("unified-1");
  // A wrong old password counts as a failed attempt here just as it does for a plain change.
  EXPECT_EQ(
      call("vault_unified_adopt", {{"shellPath", shell}, {"oldPassword", "wrong pass"}}).error(),
      kDecryptFailed);
  EXPECT_EQ(failures(), 1u);

  r = call("vault_unified_adopt", {{"shellPath", shell}, {"oldPassword", old_pw}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), fmt::format(R"({{"message":"{}","success":true}})", kAdopted));
  // `lock()` stored no profile, so adopting has to create one as well as mark it unified.
  EXPECT_EQ(vault_store::find_vault_entry(id_)->password_mode, "unified");
  EXPECT_TRUE(opens_with("unified-1"));
  EXPECT_EQ(opens_with(old_pw).error(), kDecryptFailed);
  EXPECT_EQ(failures(), 0u);
}

// Nothing is locked in this test, so the lock file does not exist; argument errors are answered
// before it would be read.
TEST_F(PasswordCommandsTest, ArgumentsAreReadInOrder) {
  auto r = call("vault_change_password",
                {{"shellPath", shell}, {"oldPassword", old_pw}, {"newPassword", "new pass1"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `newConfirm` for command `vault_change_password`: command "
            "vault_change_password missing required key newConfirm");
  r = call("vault_unified_adopt", {{"oldPassword", old_pw}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `shellPath` for command `vault_unified_adopt`: command "
            "vault_unified_adopt missing required key shellPath");
  // Three arguments have the wrong type and the error names the first of them, `oldPassword`.
  r = call("vault_change_password",
           {{"shellPath", shell}, {"oldPassword", 1}, {"newPassword", 2}, {"newConfirm", 3}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid args `oldPassword`")) << r.error();
}

}  // namespace
}  // namespace vault_management
