/*
 * Checks the unified password end to end: its commands are called by name through a command table,
 * and the results are read back from wherever they land. Four places hold the state: the settings
 * (enabled flag, salt, verifier, remember flags), a DPAPI credential file, an in-memory slot for
 * the password, and a failed-attempt counter. Setup fills the first three, unlock refills the
 * slot, and the start-up hook refills it from the credential. The second fixture covers
 * get_lock_key, which turns a stored folder profile into its data key using a remembered key, a
 * given password or the slot.
 */
#include "vault_management/unified_password.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "core/startup_hooks.h"
#include "platform/dpapi.h"
#include "test_support/commands.h"
#include "vault_engine/sealed_blob.h"
#include "vault_engine/unlock_folder.h"
#include "vault_engine/vault_keys.h"
#include "vault_test_machine.h"

namespace vault_management {
namespace {

using namespace std::chrono_literals;
using vault_engine::as_bytes;
using vault_engine::as_text;
using vault_engine::kDecryptFailed;

constexpr std::string_view kUnified = "unified-1";
// Expected whenever setup runs on a vault that already has a unified password. The two literals
// join into one string, so the split inside the last sentence has no effect on the comparison.
constexpr std::string_view kSetUpRefusal =
    "统一密码已设置。修改统一密码需重新包裹所有已纳入的文件夹，本版本暂不支持；请继续使用现有统一"
    "密码。";

// The start-up hooks and remembered keys live outside the fixture, so they are emptied both before
// and after a test. Otherwise a key left by one test could answer get_lock_key in the next.
class UnifiedPasswordTest : public vault_test::VaultMachineTest {
 protected:
  UnifiedPasswordTest() {
    // Must come before the bind call, which installs the restore hook that the start-up test runs.
    // Emptying the hooks afterwards would remove it again.
    core::startup_hooks() = {};
    bind_unified_password_commands(table_);
    clear_keys();
  }
  ~UnifiedPasswordTest() override {
    clear_keys();
    core::startup_hooks() = {};
  }
  // Resets the optional itself rather than emptying the map, so the state is "no map yet". The
  // lock is held by a temporary and released at the end of the statement.
  static void clear_keys() { vault_engine::remembered_keys_lock().keys.reset(); }

  core::CommandResult call(const std::string& name,
                           nlohmann::json args = nlohmann::json::object()) {
    return test_support::call_command(table_, name, std::move(args), test_support::Bound::Sync);
  }
  // Works once per test, since a second setup is refused. A failing ASSERT returns only from this
  // helper; the calling test carries on.
  void set_up(std::string_view password = kUnified) {
    auto r = call("vault_unified_setup", {{"password", password}, {"confirm", password}});
    ASSERT_TRUE(r) << r.error();
  }
  static uint32_t failures() { return vault_store::failed_attempts_lock().state.count; }
  static std::string credential() { return read(vault_store::unified_credential_path()); }
  // The remembered copy, opened as start-up opens it.
  static std::string remembered_text() {
    // The entropy is spelled out here instead of using kCredentialEntropy. If that constant
    // changed, files already on disk would stop opening, and this literal makes the tests notice.
    auto plain = platform::crypt_unprotect(as_bytes(credential()),
                                           as_bytes("harbinkelp-mossgate-quorin-zx-9"));
    return plain ? std::string(as_text(*plain)) : std::string("<does not open>");
  }

  core::CommandTable table_;
};

// The slot holds one value: a second keep replaces the first. The result of forget tells whether
// there was something to drop, which is what the clear command counts.
TEST_F(UnifiedPasswordTest, SlotKeepsGivesAndForgets) {
  EXPECT_FALSE(get_unified_password());
  EXPECT_FALSE(forget_unified_password());
  keep_unified_password("first pass");
  keep_unified_password("second pass");
  EXPECT_TRUE(vault_store::has_unified_password());
  EXPECT_EQ(get_unified_password(), "second pass");
  EXPECT_TRUE(forget_unified_password());
  EXPECT_FALSE(vault_store::has_unified_password());
  EXPECT_FALSE(forget_unified_password());
}

TEST_F(UnifiedPasswordTest, SetupRefusesBadPasswordsBeforeReadingAnything) {
  struct Case {
    std::string password, confirm, error;
  };
  // Length is measured in UTF-8 bytes, from 8 to 15, and is judged before the two entries are
  // compared. Seven and sixteen ASCII characters fall just outside. The last two cases have a
  // valid length, so they reach the comparison, which is exact and case-sensitive.
  const Case cases[] = {
      {"1234567", "1234567", "统一密码至少 8 位"},
      {"1234567890123456", "1234567890123456", "统一密码最多 15 位"},
      {"六个中文字符", "六个中文字符", "统一密码最多 15 位"},    // 18 bytes
      {"五个中文字", "五个中文宇", "两次输入的统一密码不一致"},  // 15 bytes pass the length rule
      {"password1", "Password1", "两次输入的统一密码不一致"},
  };
  for (const auto& c : cases) {
    auto r = call("vault_unified_setup", {{"password", c.password}, {"confirm", c.confirm}});
    ASSERT_FALSE(r) << c.password;
    EXPECT_EQ(r.error(), c.error) << c.password;
  }
  // A refused setup must leave no trace: no settings file is created, not even one with defaults,
  // and neither the credential nor the slot is filled.
  EXPECT_FALSE(platform::exists(vault_store::vault_settings_path()));
  EXPECT_FALSE(vault_store::unified_credential_exists());
  EXPECT_FALSE(vault_store::has_unified_password());
}

TEST_F(UnifiedPasswordTest, SetupRemembersHoldsAndIsDoneOnce) {
  auto r = call("vault_unified_setup", {{"password", "五个中文字"}, {"confirm", "五个中文字"}});
  ASSERT_TRUE(r) << r.error();
  // dump() writes object keys in sorted order, so the whole reply can be compared as text.
  EXPECT_EQ(r->dump(), R"({"message":"统一密码已设置并记住本机，以后开机/右键加密都无需再输密码",)"
                       R"("remembered":true,"success":true})");
  vault_store::VaultSettings s = vault_store::load_vault_settings();
  EXPECT_TRUE(s.unified_enabled);
  EXPECT_TRUE(s.remember_unified);
  // The salt is measured as base64 text, 24 characters, while the verifier is measured after
  // decoding, 45 bytes.
  EXPECT_EQ(s.unified_salt.size(), 24u);
  EXPECT_EQ(common::base64_decode(s.unified_verifier, common::Base64Policy::Records)->size(), 45u);
  EXPECT_EQ(remembered_text(), "五个中文字");
  EXPECT_EQ(call("vault_unified_status")->dump(), R"({"enabled":true,"ready":true})");
  EXPECT_EQ(vault_store::vault_settings_json()["rememberUnifiedSaved"], true);

  // A second setup changes nothing, whatever the password.
  auto again = call("vault_unified_setup", {{"password", "other pass"}, {"confirm", "other pass"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kSetUpRefusal);
  // The new entries are a valid, matching pair, so only the existing setup can cause the refusal.
  // Settings equal to the earlier copy mean that salt and verifier were not regenerated, which is
  // why the first password still verifies.
  EXPECT_EQ(vault_store::load_vault_settings(), s);
  EXPECT_TRUE(verify_unified_password("五个中文字"));
}

// Remembering is an extra step that may fail without failing setup. The password is still enabled
// and held for this run, but remember_unified stays false so that the settings don't promise a
// credential that was never written.
TEST_F(UnifiedPasswordTest, SetupWithoutACredentialStillSetsUp) {
  // The credential cannot be written: a folder stands where the file would go.
  ASSERT_TRUE(platform::create_dir_all(vault_store::unified_credential_path()));
  auto r = call("vault_unified_setup", {{"password", kUnified}, {"confirm", kUnified}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["remembered"], false);
  EXPECT_EQ((*r)["message"], "统一密码已设置，本次运行内新加密的文件夹都会自动使用它");
  EXPECT_TRUE(vault_store::load_vault_settings().unified_enabled);
  EXPECT_FALSE(vault_store::load_vault_settings().remember_unified);
  EXPECT_TRUE(vault_store::has_unified_password());
}

TEST_F(UnifiedPasswordTest, VerifyChecksAgainstTheStoredVerifier) {
  EXPECT_EQ(verify_unified_password(kUnified).error(), "尚未设置统一密码");
  set_up();
  EXPECT_TRUE(verify_unified_password(kUnified));
  // A wrong password derives a different key, so the verifier doesn't open at all. That gives the
  // decryption error, not the "wrong unified password" text seen below.
  EXPECT_EQ(verify_unified_password("unified-2").error(), kDecryptFailed);

  // A verifier that opens under the key but holds another text.
  vault_store::VaultSettings s = vault_store::load_vault_settings();
  auto salt = vault_store::decode_salt(s.unified_salt);
  // The key is derived from the right password and the stored salt, so the replaced verifier
  // decrypts properly. Only the comparison of its content can then fail.
  auto key = vault_engine::derive_kek(as_bytes(kUnified), *salt);
  s.unified_verifier =
      common::base64_encode(*vault_engine::seal_with_key(as_bytes("BCVAULT-KEY2"), *key));
  ASSERT_TRUE(vault_store::save_vault_settings(s));
  EXPECT_EQ(verify_unified_password(kUnified).error(), "统一密码错误");

  // Valid base64, but it decodes to just 3 bytes, so the length check is what refuses it.
  s.unified_salt = "AAAA";
  ASSERT_TRUE(vault_store::save_vault_settings(s));
  EXPECT_EQ(verify_unified_password(kUnified).error(), "salt 长度错误");
  // An empty salt alone counts as "not set up", although the enabled flag and a verifier are still
  // stored.
  s.unified_salt.clear();
  ASSERT_TRUE(vault_store::save_vault_settings(s));
  EXPECT_EQ(verify_unified_password(kUnified).error(), "尚未设置统一密码");
}

TEST_F(UnifiedPasswordTest, UnlockCountsFailuresAndRefusesDuringALockout) {
  // Before any setup: refused and counted.
  EXPECT_EQ(call("vault_unified_unlock", {{"password", kUnified}}).error(), "尚未设置统一密码");
  EXPECT_EQ(failures(), 1u);
  set_up();
  forget_unified_password();
  vault_store::VaultSettings s = vault_store::load_vault_settings();
  // The refusal before setup still counts, as setup does not reset the counter. The next wrong
  // password therefore makes 1 + 1 = 2, still under this limit of 3, and the correct one after it
  // brings the count back to 0.
  s.lock_after_failures = 3;
  ASSERT_TRUE(vault_store::save_vault_settings(s));

  EXPECT_EQ(call("vault_unified_unlock", {{"password", "wrong one"}}).error(), kDecryptFailed);
  EXPECT_EQ(failures(), 2u);
  ASSERT_TRUE(call("vault_unified_unlock", {{"password", kUnified}}));
  EXPECT_EQ(failures(), 0u);
  EXPECT_TRUE(vault_store::has_unified_password());

  forget_unified_password();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(call("vault_unified_unlock", {{"password", "wrong"}}));
  // Three failures have reached the limit. One millisecond into a 60 s lock leaves 59.999 s, which
  // the message shows as 59 because the rest is cut off, not rounded up.
  clock_.advance(1ms);
  // Refused before any check, even with the right password.
  EXPECT_EQ(call("vault_unified_unlock", {{"password", kUnified}}).error(),
            "密码错误次数过多，请 59 秒后重试");
  EXPECT_FALSE(vault_store::has_unified_password());
  clock_.advance(60s);
  ASSERT_TRUE(call("vault_unified_unlock", {{"password", kUnified}}));
}

TEST_F(UnifiedPasswordTest, UnlockRemembersOnlyWhenNothingSaysOtherwise) {
  set_up();
  // Already remembered: nothing is written again.
  forget_unified_password();
  // With remember_unified still true, unlock takes the password as already remembered and does not
  // look for the missing file.
  ASSERT_TRUE(platform::remove_file(vault_store::unified_credential_path()));
  EXPECT_EQ(call("vault_unified_unlock", {{"password", kUnified}})->dump(),
            R"({"remembered":false,"success":true})");
  EXPECT_FALSE(vault_store::unified_credential_exists());

  // Not remembered and not declined: the unlock remembers it by itself, once.
  vault_store::VaultSettings s = vault_store::load_vault_settings();
  s.remember_unified = false;
  ASSERT_TRUE(vault_store::save_vault_settings(s));
  EXPECT_EQ(call("vault_unified_unlock", {{"password", kUnified}})->dump(),
            R"({"remembered":true,"success":true})");
  EXPECT_EQ(remembered_text(), kUnified);
  EXPECT_TRUE(vault_store::load_vault_settings().remember_unified);
  // "remembered" in the reply means that this call stored the credential. It is false here
  // although the setting is true, because the call before already did the work.
  EXPECT_EQ(call("vault_unified_unlock", {{"password", kUnified}})->dump(),
            R"({"remembered":false,"success":true})");
}

TEST_F(UnifiedPasswordTest, RememberDisableThenEnable) {
  EXPECT_EQ(call("vault_remember_enable").error(), "尚未设置统一密码");
  set_up();
  vault_store::VaultSettings on = vault_store::load_vault_settings();
  // Switched on so that the disable command has something to turn off: opening without a password
  // must not outlive the remembered copy.
  on.open_without_password = true;
  ASSERT_TRUE(vault_store::save_vault_settings(on));

  EXPECT_EQ(call("vault_remember_disable")->dump(),
            R"({"message":"已清除本机密码：下次开机需手动输入统一密码","success":true})");
  vault_store::VaultSettings s = vault_store::load_vault_settings();
  EXPECT_FALSE(s.remember_unified);
  EXPECT_TRUE(s.auto_remember_declined);
  EXPECT_FALSE(s.open_without_password);
  EXPECT_FALSE(vault_store::unified_credential_exists());
  EXPECT_FALSE(vault_store::has_unified_password());
  // No credential file left: still a success.
  ASSERT_TRUE(call("vault_remember_disable"));

  // Declined: an unlock does not remember.
  EXPECT_EQ(call("vault_unified_unlock", {{"password", kUnified}})->dump(),
            R"({"remembered":false,"success":true})");
  EXPECT_FALSE(vault_store::unified_credential_exists());

  // Takes no password argument: it stores what the slot holds. The unlock just above filled the
  // slot even though it did not remember, and without it this call would be refused.
  EXPECT_EQ(call("vault_remember_enable")->dump(),
            R"({"message":"已记住本机密码：下次开机自动准备好，无需手输","success":true})");
  s = vault_store::load_vault_settings();
  EXPECT_TRUE(s.remember_unified);
  // Enabling again does not withdraw the earlier decline; both flags are then true.
  EXPECT_TRUE(s.auto_remember_declined);
  EXPECT_EQ(remembered_text(), kUnified);
  EXPECT_TRUE(vault_store::has_unified_password());

  // The slot is what counts, not the copy on disk.
  forget_unified_password();
  EXPECT_EQ(call("vault_remember_enable").error(),
            "请先在上方「统一密码」处输入一次密码完成本次解锁，再回来勾选");
}

// Clearing affects this run only. Status takes "enabled" from the settings and "ready" from the
// slot, so the two differ afterwards, and the untouched credential can still be used at the next
// start.
TEST_F(UnifiedPasswordTest, ClearEmptiesOnlyTheSlot) {
  set_up();
  vault_store::VaultSettings before = vault_store::load_vault_settings();
  std::string file = credential();
  EXPECT_EQ(call("vault_unified_clear")->dump(), R"({"cleared":1})");
  EXPECT_EQ(call("vault_unified_clear")->dump(), R"({"cleared":0})");
  EXPECT_EQ(call("vault_unified_status")->dump(), R"({"enabled":true,"ready":false})");
  EXPECT_EQ(vault_store::load_vault_settings(), before);
  EXPECT_EQ(credential(), file);
}

TEST_F(UnifiedPasswordTest, StartUpRestoresTheRememberedCopy) {
  auto& hook = core::startup_hooks().restore_remembered_unified_password;
  ASSERT_TRUE(hook);
  // The hook reports its outcome as a line of text, and having nothing to restore is an ordinary
  // outcome.
  EXPECT_EQ(hook(), "no remembered unified password (off or no credential)");
  set_up();
  forget_unified_password();
  EXPECT_EQ(hook(), "unified password restored from DPAPI credential");
  EXPECT_EQ(get_unified_password(), kUnified);

  // A credential written by any earlier version opens: the entropy text is fixed.
  forget_unified_password();
  auto blob =
      platform::crypt_protect(as_bytes(kUnified), as_bytes("harbinkelp-mossgate-quorin-zx-9"));
  write(vault_store::unified_credential_path(), as_text(*blob));
  EXPECT_EQ(hook(), "unified password restored from DPAPI credential");

  struct Case {
    std::string file, line;
  };
  auto protect = [](std::string_view text) {
    return std::string(
        as_text(*platform::crypt_protect(as_bytes(text), as_bytes(kCredentialEntropy))));
  };
  // The cases follow the order of the restore steps: DPAPI must open the blob, the content must be
  // valid text, and the password must open the stored verifier. Missing entropy looks the same as
  // a damaged blob. The bytes ff and fe never occur in UTF-8, and the space after them ends the
  // hex escape, which would otherwise swallow the letters "bad".
  const Case cases[] = {
      {"not a blob",
       "restore remembered unified password skipped: 解密本机凭据失败（可能换了 Windows "
       "账户或电脑）: 数据无效。 (os error 13)"},
      {std::string(as_text(*platform::crypt_protect(as_bytes(kUnified)))),  // no entropy
       "restore remembered unified password skipped: 解密本机凭据失败（可能换了 Windows "
       "账户或电脑）: 数据无效。 (os error 13)"},
      {protect("\xff\xfe bad"), "restore remembered unified password skipped: 本机凭据内容损坏"},
      {protect("wrong pass"),
       "restore remembered unified password skipped: 解密失败：数据损坏或密钥错误"},
  };
  for (const auto& c : cases) {
    forget_unified_password();
    write(vault_store::unified_credential_path(), c.file);
    EXPECT_EQ(hook(), c.line);
    EXPECT_FALSE(vault_store::has_unified_password());
    EXPECT_EQ(failures(), 0u);        // a restore is no unlock attempt
    EXPECT_EQ(credential(), c.file);  // and never changes the file
  }

  // Restoring needs both the setting and the file. First a good credential is present with the
  // setting off, then the setting is on with the file gone; both give the same line.
  vault_store::VaultSettings s = vault_store::load_vault_settings();
  s.remember_unified = false;
  ASSERT_TRUE(vault_store::save_vault_settings(s));
  write(vault_store::unified_credential_path(), protect(kUnified));
  EXPECT_EQ(hook(), "no remembered unified password (off or no credential)");
  s.remember_unified = true;
  ASSERT_TRUE(vault_store::save_vault_settings(s));
  ASSERT_TRUE(platform::remove_file(vault_store::unified_credential_path()));
  EXPECT_EQ(hook(), "no remembered unified password (off or no credential)");
}

TEST_F(UnifiedPasswordTest, ArgumentsAreRequired) {
  auto r = call("vault_unified_setup", {{"password", kUnified}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `confirm` for command `vault_unified_setup`: command "
            "vault_unified_setup missing required key confirm");
  r = call("vault_unified_unlock", {{"password", 12345678}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid args `password` for command `vault_unified_unlock`: "))
      << r.error();
  // An argument of the wrong type is refused before the unlock logic runs. A string password at
  // this point, with nothing set up, would have counted as one failure.
  EXPECT_EQ(failures(), 0u);
}

// get_lock_key and the run's remembered data keys.
class LockKeyTest : public UnifiedPasswordTest {
 protected:
  // A profile as the lock command stores it, for a folder locked with `password`.
  vault_store::VaultProfile profile(std::string id, std::string mode, std::string_view password,
                                    std::array<uint8_t, 32>* dek = nullptr) {
    // Builds real key material, so get_lock_key can open the profile with the same password. The
    // data key is handed out through `dek` for tests that compare it.
    auto km = vault_engine::make_fresh_keys(password);
    EXPECT_TRUE(km);
    vault_store::VaultProfile p;
    p.id = std::move(id);
    p.password_mode = std::move(mode);
    p.salt_p = km->salt_p;
    p.wrapped_dek_p = km->wrapped_dek_p;
    p.verifier_p = km->verifier_p;
    if (dek) *dek = km->dek;
    return p;
  }
  static void remember(const std::string& id, const std::array<uint8_t, 32>& key) {
    // The lock is held until the function returns, covering both the creation of the map and the
    // insertion. The map has to be created on demand because clearing removes it altogether.
    auto access = vault_engine::remembered_keys_lock();
    if (!access.keys) access.keys.emplace();
    (*access.keys)[id] = key;
  }
};

TEST_F(LockKeyTest, RememberedKeyFirstThenThePasswordThenTheUnifiedPassword) {
  std::array<uint8_t, 32> dek{};
  vault_store::VaultProfile own = profile("aa01", "independent", "own pass1", &dek);
  EXPECT_EQ(get_lock_key(own).error(), "本次运行尚未记住密钥，请输入一次密码后再上锁");
  EXPECT_EQ(get_lock_key(own, "").error(), "本次运行尚未记住密钥，请输入一次密码后再上锁");
  EXPECT_EQ(get_lock_key(own, "own pass1"), dek);
  // A wrong password fails to open the verifier: returned, not counted.
  EXPECT_EQ(get_lock_key(own, "own pass2").error(), kDecryptFailed);
  EXPECT_EQ(failures(), 0u);

  std::array<uint8_t, 32> remembered{};
  remembered.fill(7);
  remember("aa01", remembered);
  // A remembered key is returned without checking the given password at all. The fill value 7 sets
  // it apart from the profile's real data key.
  EXPECT_EQ(get_lock_key(own, "wrong pass"), remembered);
  EXPECT_EQ(get_lock_key(own), remembered);

  std::array<uint8_t, 32> udek{};
  vault_store::VaultProfile uni = profile("bb02", "unified", kUnified, &udek);
  EXPECT_EQ(get_lock_key(uni).error(), "统一密码尚未解锁，请先在密码箱输入统一密码");
  // The slot accepts a password without verifying it, and no setup has run here. The profile's own
  // salt and verifier are enough to open it.
  keep_unified_password(kUnified);
  EXPECT_EQ(get_lock_key(uni), udek);
  // A given password comes before the held one.
  EXPECT_EQ(get_lock_key(uni, "wrong pass").error(), kDecryptFailed);
}

TEST_F(LockKeyTest, AVerifierWithAnotherTextCountsAsAFailedAttempt) {
  // Starts the counter at 1, so that the mismatch is seen to add to it (2) and the later success
  // is seen to reset it (0).
  vault_store::record_failed_attempt();
  vault_store::VaultProfile p = profile("cc03", "independent", "own pass1");
  auto salt = vault_store::decode_salt(p.salt_p);
  auto kek = vault_engine::derive_kek(as_bytes("own pass1"), *salt);
  p.verifier_p =
      common::base64_encode(*vault_engine::seal_with_key(as_bytes("something else"), *kek));
  EXPECT_EQ(get_lock_key(p, "own pass1").error(), "密码错误");
  EXPECT_EQ(failures(), 2u);

  vault_store::VaultProfile good = profile("cc04", "independent", "own pass1");
  ASSERT_TRUE(get_lock_key(good, "own pass1"));
  EXPECT_EQ(failures(), 0u);

  // A data key of the wrong length.
  p = good;
  salt = vault_store::decode_salt(p.salt_p);
  kek = vault_engine::derive_kek(as_bytes("own pass1"), *salt);
  // Sealed under the right key, so it unwraps without error; the 5 bytes inside then fail the
  // check for a 32-byte key.
  p.wrapped_dek_p = common::base64_encode(*vault_engine::seal_with_key(as_bytes("short"), *kek));
  EXPECT_EQ(get_lock_key(p, "own pass1").error(), "DEK 长度错误");

  // Each case starts again from the good profile, so only one field is damaged at a time. "abc" is
  // not a multiple of four characters, while "!!!!" has a valid length but characters outside the
  // alphabet.
  p = good;
  p.salt_p = "abc";
  EXPECT_EQ(get_lock_key(p, "own pass1").error(), "base64 长度错误");
  p = good;
  p.verifier_p = "!!!!";
  EXPECT_EQ(get_lock_key(p, "own pass1").error(), "base64 非法字符");
}

TEST_F(LockKeyTest, ClearingTheRememberedKeys) {
  EXPECT_EQ(call("vault_clear_remembered_keys")->dump(), R"({"cleared":0})");
  std::array<uint8_t, 32> udek{};
  vault_store::VaultProfile own = profile("dd01", "independent", "own pass1");
  vault_store::VaultProfile uni = profile("dd02", "unified", kUnified, &udek);
  std::array<uint8_t, 32> k{};
  remember("dd01", k);
  remember("dd02", k);
  EXPECT_EQ(call("vault_clear_remembered_keys")->dump(), R"({"cleared":2})");
  EXPECT_FALSE(vault_engine::remembered_keys_lock().keys.has_value());
  EXPECT_EQ(get_lock_key(own).error(), "本次运行尚未记住密钥，请输入一次密码后再上锁");
  keep_unified_password(kUnified);
  // The independent profile needs its password again, while the unified one recovers its key
  // through the slot. The count of 0 below confirms that this recovery left nothing remembered.
  EXPECT_EQ(get_lock_key(uni), udek);
  EXPECT_EQ(call("vault_clear_remembered_keys")->dump(), R"({"cleared":0})");
}

}  // namespace
}  // namespace vault_management
