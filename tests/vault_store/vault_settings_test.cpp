/*
 * Checks how vault settings are loaded, saved, shown to the page and changed. load_vault_settings
 * and save_vault_settings work on one JSON file, vault_settings_json builds the answer from that
 * file plus the password slot and the credential file, and apply_vault_settings checks given
 * values, saves them and returns the new answer. Each test gets a new simulated machine, so a
 * missing file is the usual starting point. Failures of the atomic write are provoked one step at
 * a time, and decode_salt is tested alone at the end.
 */
#include "vault_store/vault_settings.h"

#include <gtest/gtest.h>

#include "vault_test_machine.h"

namespace vault_store {
namespace {

using vault_test::VaultMachineTest;

class VaultSettingsTest : public VaultMachineTest {};

TEST_F(VaultSettingsTest, MissingFileAnswersDefaults) {
  EXPECT_EQ(load_vault_settings(), default_vault_settings());
  // The answer holds more than the file does: lockRemaining, rememberUnifiedSaved and unifiedReady
  // are worked out from the state of the running program or the disk.
  nlohmann::json expected = {
      {"autoLockMinutes", 0},          {"firstTimeConfirm", true}, {"hideLock", false},
      {"lockAfterFailures", 5},        {"lockRemaining", 0},       {"lockSeconds", 60},
      {"openWithoutPassword", false},  {"rememberKey", "session"}, {"rememberUnified", false},
      {"rememberUnifiedSaved", false}, {"unifiedEnabled", false},  {"unifiedReady", false},
  };
  EXPECT_EQ(vault_settings_json(), expected);
  // The first 20 characters are the brace, the quoted key, the colon and the 0. They show that
  // keys come out sorted and without spaces.
  EXPECT_EQ(vault_settings_json().dump().substr(0, 20), R"({"autoLockMinutes":0)");
}

TEST_F(VaultSettingsTest, SlotAndCredentialShowInAnswer) {
  {
    // The inner scope releases the mutex before the answer is built, because that reads the same
    // slot.
    std::lock_guard lock(unified_password_slot().mutex);
    unified_password_slot().password = "secret-pass";
  }
  // The content is no real credential: rememberUnifiedSaved depends on the file being there, not
  // on its being readable as one.
  write(unified_credential_path(), "blob");
  auto j = vault_settings_json();
  EXPECT_EQ(j["unifiedReady"], true);
  EXPECT_EQ(j["rememberUnifiedSaved"], true);
}

TEST_F(VaultSettingsTest, SaveWritesFixedLayoutAndReadsBack) {
  VaultSettings s;
  s.remember_key = "none";
  // 2^40 is 1099511627776, too large for 32 bits, so a narrowing on the way to the file or back
  // would show. It is also far above the limit of 3600, which apply_vault_settings enforces and
  // saving does not.
  s.lock_seconds = 1ull << 40;
  s.unified_enabled = true;
  s.unified_salt = "AAECAwQFBgcICQoLDA0ODw==";
  s.unified_verifier = "路径\\\"x";
  s.hide_lock = true;
  ASSERT_TRUE(save_vault_settings(s));
  EXPECT_EQ(load_vault_settings(), s);
  // The whole text is fixed: key order, two-space indent, defaults written out, no newline at the
  // end. A new setting has to be added here too.
  EXPECT_EQ(read(vault_settings_path()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"first_time_confirm\": true,\n"
            "  \"remember_key\": \"none\",\n"
            "  \"lock_after_failures\": 5,\n"
            "  \"lock_seconds\": 1099511627776,\n"
            "  \"auto_lock_minutes\": 0,\n"
            "  \"unified_enabled\": true,\n"
            "  \"unified_salt\": \"AAECAwQFBgcICQoLDA0ODw==\",\n"
            "  \"unified_verifier\": \"路径\\\\\\\"x\",\n"
            "  \"remember_unified\": false,\n"
            "  \"auto_remember_declined\": false,\n"
            "  \"open_without_password\": false,\n"
            "  \"hide_lock\": true\n"
            "}");
  // The write goes through a temporary file beside the target, which must be gone after success.
  EXPECT_FALSE(platform::exists(vault_settings_path() + ".tmp"));
}

TEST_F(VaultSettingsTest, PartialFileTakesDefaultsAndDropsUnknownKeysOnSave) {
  write(vault_settings_path(), R"({"lock_seconds": 30, "colour": {"a": [1, 2]}})");
  VaultSettings s = load_vault_settings();
  VaultSettings expected;
  expected.lock_seconds = 30;
  EXPECT_EQ(s, expected);
  ASSERT_TRUE(save_vault_settings(s));
  // Saving writes only the fields the settings know, so a key that was ignored on load does not
  // survive.
  EXPECT_EQ(read(vault_settings_path()).find("colour"), std::string::npos);
}

// Every damage yields the defaults as a whole: unified_enabled too.
TEST_F(VaultSettingsTest, DamagedFileYieldsDefaultsAndIsSetAsideBeforeASave) {
  // The damage sits beside a valid unified_enabled in most rows, so a reader that kept the good
  // part would leave it true and fail. 4294967296 is 2^32, one too many for 32 bits; 1e2 equals
  // 100 but is not written as an integer; the row with EF BB BF starts with a byte order mark.
  const char* cases[] = {
      R"({"unified_enabled": true, "lock_seconds": 1, "lock_seconds": 2})",
      R"({"unified_enabled": true, "hide_lock": null})",
      R"({"unified_enabled": true, "lock_after_failures": -1})",
      R"({"unified_enabled": true, "lock_after_failures": 4294967296})",
      R"({"unified_enabled": true, "lock_seconds": 1.5})",
      R"({"unified_enabled": true, "lock_seconds": 1e2})",
      R"({"unified_enabled": "yes"})",
      R"({"unified_enabled": true} x)",
      "\xEF\xBB\xBF{\"unified_enabled\": true}",
      R"([{"unified_enabled": true}])",
      R"({"unified_enabled": true)",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Starts each turn with an empty data folder, or files set aside earlier would add to the
    // count below. Removing fails on the first turn if the folder does not exist yet, hence the
    // second condition.
    ASSERT_TRUE(platform::remove_dir_all(vault_data_dir()) || !platform::exists(vault_data_dir()));
    write(vault_settings_path(), text);
    EXPECT_EQ(load_vault_settings(), default_vault_settings());
    ASSERT_TRUE(save_vault_settings(default_vault_settings()));
    auto aside = files_starting(vault_data_dir(), "vault_settings.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    // The old bytes are kept unchanged, so whatever was in the damaged file can still be recovered
    // by hand.
    EXPECT_EQ(read(platform::join(vault_data_dir(), aside[0])), text);
  }
}

TEST_F(VaultSettingsTest, ReadableFileIsNotSetAside) {
  ASSERT_TRUE(save_vault_settings(default_vault_settings()));
  // The second save is the one that matters, as it replaces a file that exists and can be read.
  ASSERT_TRUE(save_vault_settings(default_vault_settings()));
  EXPECT_TRUE(files_starting(vault_data_dir(), "vault_settings.json.unreadable-").empty());
}

TEST_F(VaultSettingsTest, FailedWriteKeepsTheEarlierFile) {
  ASSERT_TRUE(save_vault_settings(default_vault_settings()));
  std::string before = read(vault_settings_path());
  // A folder where the temporary file should go: it cannot be created.
  make_dir(vault_settings_path() + ".tmp");
  VaultSettings s;
  s.hide_lock = true;
  auto r = save_vault_settings(s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写入档案临时文件失败: ")) << r.error();
  // The message carries the system's error number after the fixed text, so only the start and this
  // marker are compared.
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  // The target is replaced only after the temporary file is complete, so failing at the first step
  // leaves it as it was.
  EXPECT_EQ(read(vault_settings_path()), before);
}

TEST_F(VaultSettingsTest, FailedRenameReportsReplace) {
  std::string target = platform::join(vault_data_dir(), "x.json");
  make_dir(target);  // a folder cannot be replaced by a file
  // Called directly with the message texts that records use. The temporary file can be written
  // here, so the failure comes from the last step, the replacing.
  auto r = platform::write_file_atomic(target, "{}", kRecordWriteTexts);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("替换档案失败: ")) << r.error();
}

TEST_F(VaultSettingsTest, DataFolderThatCannotBeMadeIsReported) {
  // A file where the data folder should be.
  write(vault_data_dir(), "not a folder");
  auto r = save_vault_settings(default_vault_settings());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("创建应用数据目录失败: ")) << r.error();
}

// One call of apply_vault_settings: a value left out is passed on as absent and must keep its
// default.
struct ApplyCase {
  const char* name;
  std::optional<std::string> remember_key;
  std::optional<uint32_t> lock_after_failures;
  std::optional<uint64_t> lock_seconds;
  std::optional<uint32_t> auto_lock_minutes;
  std::string error;  // empty: accepted
};

TEST_F(VaultSettingsTest, ApplyValidatesRanges) {
  // Each limit is tried at its last allowed value and one above: 99 and 100 failures, 3600 and
  // 3601 seconds, 1440 and 1441 minutes. The key is compared with its case, so Session is refused.
  const ApplyCase cases[] = {
      {"failures 99", {}, 99, {}, {}, ""},
      {"failures 0", {}, 0, {}, {}, ""},
      {"failures 100", {}, 100, {}, {}, "连错次数应在 0~99 之间"},
      {"seconds 3600", {}, {}, 3600, {}, ""},
      {"seconds 0", {}, {}, 0, {}, ""},
      {"seconds 3601", {}, {}, 3601, {}, "锁定时长不能超过 3600 秒"},
      {"minutes 1440", {}, {}, {}, 1440, ""},
      {"minutes 1441", {}, {}, {}, 1441, "自动上锁时间不能超过 1440 分钟"},
      {"key none", "none", {}, {}, {}, ""},
      {"key session", "session", {}, {}, {}, ""},
      {"key Session", "Session", {}, {}, {}, "当前版本仅支持「仅本次运行」或「不记住」"},
      // A valid value before an invalid one is not saved either.
      {"seconds ok, minutes bad", {}, {}, 10, 2000, "自动上锁时间不能超过 1440 分钟"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the defaults, so that a value accepted in an earlier turn cannot hide a fault in
    // this one.
    ASSERT_TRUE(save_vault_settings(default_vault_settings()));
    auto r = apply_vault_settings({}, c.remember_key, c.lock_after_failures, c.lock_seconds,
                                  c.auto_lock_minutes, {}, {});
    VaultSettings now = load_vault_settings();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      // Where the case gives no value the default is expected, which also shows that setting one
      // field leaves the others alone.
      EXPECT_EQ(now.remember_key, c.remember_key.value_or("session"));
      EXPECT_EQ(now.lock_after_failures, c.lock_after_failures.value_or(5));
      EXPECT_EQ((*r)["lockSeconds"], c.lock_seconds.value_or(60));
      EXPECT_EQ(now.auto_lock_minutes, c.auto_lock_minutes.value_or(0));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      // All values are checked before anything is saved: with 10 seconds and 2000 minutes,
      // lock_seconds is still 60 afterwards.
      EXPECT_EQ(now, default_vault_settings());
    }
  }
}

TEST_F(VaultSettingsTest, ApplyLeavesAbsentValuesAndKeepsHiddenFields) {
  VaultSettings s;
  s.unified_enabled = true;
  s.unified_salt = "salt";
  s.auto_remember_declined = true;
  ASSERT_TRUE(save_vault_settings(s));
  // Only the first and the last argument are given, first_time_confirm and hide_lock. The unified
  // fields and auto_remember_declined have no argument and must come through the load and save
  // unchanged.
  auto r = apply_vault_settings(false, {}, {}, {}, {}, {}, true);
  ASSERT_TRUE(r);
  VaultSettings expected = s;
  expected.first_time_confirm = false;
  expected.hide_lock = true;
  EXPECT_EQ(load_vault_settings(), expected);
  EXPECT_EQ((*r)["firstTimeConfirm"], false);
  // The salt and the file's version stay out of the answer.
  EXPECT_FALSE(r->contains("unifiedSalt"));
  EXPECT_FALSE(r->contains("version"));
}

TEST_F(VaultSettingsTest, OpenWithoutPasswordNeedsRememberedPassword) {
  auto refused = apply_vault_settings({}, {}, {}, {}, {}, true, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "请先开启「记住本机密码」，再开启打开免密");
  // Turning it off has no precondition; only turning it on does.
  EXPECT_TRUE(apply_vault_settings({}, {}, {}, {}, {}, false, {}));

  VaultSettings s;
  // apply_vault_settings has no argument for remember_unified, so the test stores it directly.
  s.remember_unified = true;
  ASSERT_TRUE(save_vault_settings(s));
  auto stored = apply_vault_settings({}, {}, {}, {}, {}, true, {});
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["openWithoutPassword"], true);
}

TEST(DecodeSalt, Cases) {
  auto ok = decode_salt("AAECAwQFBgcICQoLDA0ODw==");
  ASSERT_TRUE(ok);
  std::vector<uint8_t> expected;
  // The salt is 16 bytes, here 0 to 15, which base64 writes as 22 characters and two padding
  // signs.
  for (uint8_t i = 0; i < 16; ++i) expected.push_back(i);
  EXPECT_EQ(*ok, expected);

  // Three different refusals: 16 characters decode well but give only 12 bytes, 23 characters are
  // not a multiple of 4, and the star is outside the alphabet.
  const std::pair<const char*, const char*> bad[] = {
      {"AAECAwQFBgcICQoL", "salt 长度错误"},  // 12 bytes
      {"", "salt 长度错误"},
      {"AAECAwQFBgcICQoLDA0ODw=", "base64 长度错误"},
      {"AAECAwQFBgcICQoLDA0OD*==", "base64 非法字符"},
  };
  for (auto [text, error] : bad) {
    auto r = decode_salt(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

}  // namespace
}  // namespace vault_store
