/*
 * Sets up, checks, holds and remembers one password that can open any number of folders, and hands
 * out the data key for locking a folder again. The password itself is not in the settings: they
 * hold a salt and a sealed fixed text, and a candidate is right when the key derived from it opens
 * that text. The plain copy lives in a slot shared by the whole run and guarded by its mutex;
 * set-up, unlock and the start-up restore fill it. A second copy, protected by DPAPI, may sit on
 * disk, and the `remember_unified` setting decides whether the restore reads it. Buffers holding
 * secrets are wiped before control leaves the function that owns them.
 */
#include "vault_management/unified_password.h"
#include "common/try.h"
#include "vault_management/secret_wipe.h"

#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "core/startup_hooks.h"
#include "platform/dpapi.h"
#include "platform/fs.h"
#include "vault_engine/atomic_write.h"
#include "vault_engine/sealed_blob.h"
#include "vault_engine/unlock_folder.h"
#include "vault_engine/vault_keys.h"
#include "vault_store/library_catalog.h"

namespace vault_management {

namespace {

using vault_engine::as_bytes;
using vault_engine::as_text;

constexpr std::string_view kNotSetUp = "尚未设置统一密码";
constexpr std::string_view kWrongUnified = "统一密码错误";
// The answer of `get_lock_key` when a folder with its own password has neither a remembered key
// nor a typed password to derive from.
constexpr std::string_view kNoRememberedKey = "本次运行尚未记住密钥，请输入一次密码后再上锁";
// A unified password is set up once: replacing it would mean re-wrapping every folder under it.
constexpr std::string_view kSetUpOnce =
    "统一密码已设置。修改统一密码需重新包裹所有已纳入的文件夹，本版本暂不支持；"
    "请继续使用现有统一密码。";
constexpr std::string_view kRememberEnabled = "已记住本机密码：下次开机自动准备好，无需手输";
constexpr std::string_view kRememberDisabled = "已清除本机密码：下次开机需手动输入统一密码";

// Compares with the fixed text that was sealed, so the check needs no stored password or password
// hash.
[[nodiscard]] bool is_verifier(const std::vector<uint8_t>& opened) {
  return as_text(opened) == vault_engine::VERIFIER_TEXT;
}

// The settings hold a unified password to check against.
[[nodiscard]] bool unified_set_up(const vault_store::VaultSettings& s) {
  // The flag alone is not enough: with `unified_enabled` true but an empty salt or verifier there
  // is nothing to check against, and this counts as not set up.
  return s.unified_enabled && !s.unified_salt.empty() && !s.unified_verifier.empty();
}

// The remembered copy into `out` (wiped by the caller).
[[nodiscard]] std::expected<void, std::string> read_remembered_password(std::string& out) {
  auto bytes = platform::read_file(vault_store::unified_credential_path());
  if (!bytes) return std::unexpected(fmt::format("读取本机凭据失败: {}", bytes.error().display()));
  // DPAPI opens the blob only with the entropy it was protected with, so this must match
  // `save_unified_credential`. With UI forbidden the call fails instead of showing a prompt, which
  // matters at start-up.
  auto plain = platform::crypt_unprotect(as_bytes(*bytes), as_bytes(kCredentialEntropy),
                                         platform::kCryptProtectUiForbidden);
  if (!plain)
    return std::unexpected(fmt::format("解密本机凭据失败（可能换了 Windows 账户或电脑）: {}",
                                       plain.error().display()));
  // The DPAPI buffer is wiped before the UTF-8 check, so neither way out leaves it filled. When
  // the check fails, `out` already holds the bytes, which is why the caller must wipe it even on
  // an error.
  out.assign(as_text(*plain));
  wipe(*plain);
  if (!common::is_valid_utf8(out)) return std::unexpected(std::string("本机凭据内容损坏"));
  return {};
}

// Command bodies.

core::CommandResult unified_setup(const std::string& password, const std::string& confirm) {
  // The length is counted in UTF-8 bytes, not characters: "密码" counts as 6.
  BC_TRY(vault_engine::check_password_length(password.size(), "统一密码"));
  if (password != confirm) return std::unexpected(std::string("两次输入的统一密码不一致"));
  vault_store::VaultSettings s = vault_store::load_vault_settings();
  if (s.unified_enabled) return std::unexpected(std::string(kSetUpOnce));
  vault_engine::Bytes salt = vault_engine::random_salt();
  auto key = vault_engine::derive_kek(as_bytes(password), salt);
  if (!key) return std::unexpected(key.error());
  // Seals the known text under the new key. The key is wiped before the result is looked at, so a
  // failed seal does not leave it in memory.
  auto verifier = vault_engine::seal_with_key(as_bytes(vault_engine::VERIFIER_TEXT), *key);
  wipe(*key);
  if (!verifier) return std::unexpected(verifier.error());
  s.unified_enabled = true;
  s.unified_salt = common::base64_encode(salt);
  s.unified_verifier = common::base64_encode(*verifier);
  // Setting up always tries to remember, whatever `auto_remember_declined` says.
  bool remembered = save_unified_credential(password).has_value();
  // Raised only once the credential file is written, so the setting does not promise a copy that
  // could not be saved. A failed write does not fail the set-up; the answer then says `remembered`
  // false.
  if (remembered) s.remember_unified = true;
  // Saved before the slot is filled: if this fails, the run does not go on holding a password that
  // the settings know nothing about.
  BC_TRY(vault_store::save_vault_settings(s));
  keep_unified_password(password);
  return nlohmann::json{
      {"success", true},
      {"remembered", remembered},
      {"message", remembered ? "统一密码已设置并记住本机，以后开机/右键加密都无需再输密码"
                             : "统一密码已设置，本次运行内新加密的文件夹都会自动使用它"}};
}

// The lock-out comes first, so while it runs even the right password is refused without being
// checked. A success clears the failure count and fills the slot before the optional remembering
// starts, so trouble with the credential file cannot cost the user the unlock.
core::CommandResult unified_unlock(const std::string& password) {
  if (uint64_t left = vault_store::lockout_remaining_secs(); left > 0)
    return std::unexpected(vault_store::lockout_message(left));
  if (auto ok = verify_unified_password(password); !ok) {
    vault_store::record_failed_attempt();
    return std::unexpected(ok.error());
  }
  vault_store::reset_failed_attempts();
  keep_unified_password(password);
  bool remembered = false;
  vault_store::VaultSettings s = vault_store::load_vault_settings();
  // `remember_disable` sets `auto_remember_declined`; without that test the next unlock would
  // quietly undo the user's choice.
  if (!s.remember_unified && !s.auto_remember_declined) {
    // Remembered by itself; a failure here does not undo the unlock.
    if (save_unified_credential(password)) {
      s.remember_unified = true;
      // True only when both the credential and the settings were written. With the credential
      // saved but the settings not, the restore at the next start still finds `remember_unified`
      // off and ignores the file.
      remembered = vault_store::save_vault_settings(s).has_value();
    }
  }
  return nlohmann::json{{"success", true}, {"remembered", remembered}};
}

// Takes no password from the page, so it works only while the slot is filled. The held text is
// checked against the current settings before it goes to disk, because a credential that fails the
// verifier would be of no use to the start-up restore.
core::CommandResult remember_enable() {
  vault_store::VaultSettings s = vault_store::load_vault_settings();
  if (!s.unified_enabled) return std::unexpected(std::string(kNotSetUp));
  auto held = get_unified_password();
  if (!held)
    return std::unexpected(
        std::string("请先在上方「统一密码」处输入一次密码完成本次解锁，再回来勾选"));
  WipeOnExit held_wipe{*held};
  BC_TRY(verify_unified_password(*held));
  BC_TRY(save_unified_credential(*held));
  s.remember_unified = true;
  BC_TRY(vault_store::save_vault_settings(s));
  keep_unified_password(*held);
  return nlohmann::json{{"success", true}, {"message", kRememberEnabled}};
}

// Also turns off opening without a password, since that feature draws on the held password dropped
// here. The settings are saved first: if that fails, file and slot stay as they were. Once they
// are saved, a credential file that cannot be removed is no longer read at start-up, so the result
// of the removal is ignored.
core::CommandResult remember_disable() {
  vault_store::VaultSettings s = vault_store::load_vault_settings();
  s.remember_unified = false;
  s.auto_remember_declined = true;
  s.open_without_password = false;
  BC_TRY(vault_store::save_vault_settings(s));
  (void)platform::remove_file(vault_store::unified_credential_path());
  forget_unified_password();
  return nlohmann::json{{"success", true}, {"message", kRememberDisabled}};
}

// Drops the folder keys remembered at unlock; the unified password in its slot is untouched.
// Afterwards `get_lock_key` has to derive a key from a password again.
nlohmann::json clear_remembered_keys() {
  std::optional<vault_engine::RememberedKeyMap> taken;
  {
    auto access = vault_engine::remembered_keys_lock();
    // The whole map is moved out under the lock and wiped after it is released, so other users of
    // the keys wait only for the exchange.
    taken = std::exchange(access.keys, std::nullopt);
  }
  size_t count = 0;
  if (taken) {
    count = taken->size();
    for (auto& [id, key] : *taken) wipe(key);
  }
  return nlohmann::json{{"cleared", count}};
}

}  // namespace

// The old text is wiped by hand because `emplace` destroys the string without clearing its memory.
// `password` must not be a view into the slot's own string, which is wiped before the copy is
// made.
void keep_unified_password(std::string_view password) {
  auto& slot = vault_store::unified_password_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.password) wipe(*slot.password);
  slot.password.emplace(password);
}

// Returns a copy, since a reference into the slot could be wiped by another thread as soon as the
// lock is gone.
std::optional<std::string> get_unified_password() {
  auto& slot = vault_store::unified_password_slot();
  std::lock_guard lock(slot.mutex);
  return slot.password;
}

bool forget_unified_password() {
  auto& slot = vault_store::unified_password_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.password) return false;
  wipe(*slot.password);
  slot.password.reset();
  return true;
}

// Derives a key from the candidate with the stored salt and tries it on the stored verifier. It
// does not touch the failed-attempt count; that is left to the caller. `unified_unlock` counts a
// failure, while the start-up restore and `remember_enable` do not.
std::expected<void, std::string> verify_unified_password(std::string_view password) {
  vault_store::VaultSettings s = vault_store::load_vault_settings();
  if (!unified_set_up(s)) return std::unexpected(std::string(kNotSetUp));
  auto salt = BC_TRY(vault_store::decode_salt(s.unified_salt));
  auto key = vault_engine::derive_kek(as_bytes(password), salt);
  if (!key) return std::unexpected(key.error());
  auto blob = common::base64_decode(s.unified_verifier, common::Base64Policy::Records);
  if (!blob) {
    wipe(*key);
    return std::unexpected(blob.error());
  }
  auto opened = vault_engine::open_with_key(*blob, *key);
  // Wiped before the result is judged, so one call covers both the failed and the successful
  // opening.
  wipe(*key);
  if (!opened) return std::unexpected(opened.error());
  if (!is_verifier(*opened)) return std::unexpected(std::string(kWrongUnified));
  return {};
}

std::expected<void, std::string> save_unified_credential(std::string_view password) {
  auto blob = platform::crypt_protect(as_bytes(password), as_bytes(kCredentialEntropy),
                                      platform::kCryptProtectUiForbidden);
  if (!blob) return std::unexpected(fmt::format("加密本机凭据失败: {}", blob.error().display()));
  // The data folder exists once anything of the vault has been saved; a first set-up on a fresh
  // machine writes the credential before the settings, so make sure of it here.
  if (auto d = platform::create_dir_all(vault_store::vault_data_dir()); !d)
    return std::unexpected(fmt::format("创建应用数据目录失败: {}", d.error().display()));
  return platform::write_file_atomic(vault_store::unified_credential_path(), as_text(*blob),
                                     vault_engine::kContainerWriteTexts);
}

// Fills the slot at start-up if the feature is on, the file exists, and its password still passes
// the verifier. Each failure ends in a log line and leaves the slot as it was, so the user can
// still type the password.
std::string restore_remembered_unified_password() {
  vault_store::VaultSettings s = vault_store::load_vault_settings();
  if (!(s.unified_enabled && s.remember_unified && vault_store::unified_credential_exists()))
    return "no remembered unified password (off or no credential)";
  std::string password;
  // Set before the read, because a failed read can already have put bytes into `password`.
  WipeOnExit password_wipe{password};
  if (auto read = read_remembered_password(password); !read)
    return fmt::format("restore remembered unified password skipped: {}", read.error());
  // A password that fails here is not a failed unlock attempt.
  if (auto ok = verify_unified_password(password); !ok)
    return fmt::format("restore remembered unified password skipped: {}", ok.error());
  keep_unified_password(password);
  return "unified password restored from DPAPI credential";
}

// Tries the sources in a fixed order: the key remembered for this profile id, then the typed
// password, then the held unified password. When a remembered key is found, a typed password is
// neither needed nor checked.
std::expected<std::array<uint8_t, 32>, std::string> get_lock_key(
    const vault_store::VaultProfile& profile, const std::optional<std::string>& password) {
  {
    auto access = vault_engine::remembered_keys_lock();
    if (access.keys)
      if (auto it = access.keys->find(profile.id); it != access.keys->end()) return it->second;
  }
  // `secret` is only a view, into either the argument or this copy, so `held` must stay alive and
  // unwiped until the key is derived.
  std::optional<std::string> held;  // the unified password's copy, when it is the secret
  std::string_view secret;
  // An empty typed password counts as not given, so a "unified" folder falls through to the held
  // password.
  if (password && !password->empty()) {
    secret = *password;
  } else if (profile.password_mode == "unified") {
    held = get_unified_password();
    if (!held) return std::unexpected(std::string(kUnifiedNotUnlockedText));
    secret = *held;
  } else {
    return std::unexpected(std::string(kNoRememberedKey));
  }
  // The guard needs a string to refer to on both paths; this empty one stands in when no copy was
  // taken. Both arms of the conditional are lvalues, so the guard gets the real `held`, not a
  // temporary.
  std::string no_copy;
  WipeOnExit held_wipe{held ? *held : no_copy};
  auto salt = BC_TRY(vault_store::decode_salt(profile.salt_p));
  auto kek = vault_engine::derive_kek(as_bytes(secret), salt);
  if (!kek) return std::unexpected(kek.error());
  WipeOnExit kek_wipe{*kek};
  auto wrapped =
      BC_TRY(common::base64_decode(profile.wrapped_dek_p, common::Base64Policy::Records));
  auto verifier = BC_TRY(common::base64_decode(profile.verifier_p, common::Base64Policy::Records));
  auto opened = BC_TRY(vault_engine::open_with_key(verifier, *kek));
  if (!is_verifier(opened)) {
    vault_store::record_failed_attempt();
    return std::unexpected(std::string("密码错误"));
  }
  // The password is proven by the verifier at this point, so the count is cleared even if the data
  // key below turns out to be damaged.
  vault_store::reset_failed_attempts();
  auto dek = vault_engine::open_with_key(wrapped, *kek);
  if (!dek) return std::unexpected(dek.error());
  // The copy below writes as many bytes as `dek` holds into a 32-byte array, so a longer key would
  // run past its end and a shorter one leave part of it unset.
  if (dek->size() != 32) {
    wipe(*dek);
    return std::unexpected(std::string("DEK 长度错误"));
  }
  std::array<uint8_t, 32> out;
  std::copy(dek->begin(), dek->end(), out.begin());
  wipe(*dek);
  return out;
}

void bind_unified_password_commands(core::CommandTable& table) {
  core::startup_hooks().restore_remembered_unified_password = [] {
    return restore_remembered_unified_password();
  };

  table.add_sync("vault_unified_setup", [](const core::Args& args) -> core::CommandResult {
    // Read in place (not through BC_ARG, which moves): the copies are wiped below.
    auto password = args.text("password");
    if (!password) return std::unexpected(password.error());
    // In place before `confirm` is read, so a missing confirmation still wipes the password.
    WipeOnExit password_wipe{*password};
    auto confirm = args.text("confirm");
    if (!confirm) return std::unexpected(confirm.error());
    WipeOnExit confirm_wipe{*confirm};
    return unified_setup(*password, *confirm);
  });

  table.add_sync("vault_unified_unlock", [](const core::Args& args) -> core::CommandResult {
    auto password = args.text("password");
    if (!password) return std::unexpected(password.error());
    WipeOnExit password_wipe{*password};
    return unified_unlock(*password);
  });

  table.add_sync("vault_unified_status", [](const core::Args&) -> core::CommandResult {
    // `enabled` comes from the saved settings, `ready` from the slot of this run. After a restart
    // with nothing remembered the answer is true and false: set up, but still to be typed.
    return nlohmann::json{{"enabled", vault_store::load_vault_settings().unified_enabled},
                          {"ready", vault_store::has_unified_password()}};
  });

  table.add_sync("vault_unified_clear", [](const core::Args&) -> core::CommandResult {
    // Empties the slot only. Settings and credential file stay, so a remembered password can come
    // back at the next start.
    return nlohmann::json{{"cleared", forget_unified_password() ? 1 : 0}};
  });

  table.add_sync("vault_remember_enable",
                 [](const core::Args&) -> core::CommandResult { return remember_enable(); });
  table.add_sync("vault_remember_disable",
                 [](const core::Args&) -> core::CommandResult { return remember_disable(); });
  table.add_sync("vault_clear_remembered_keys",
                 [](const core::Args&) -> core::CommandResult { return clear_remembered_keys(); });
}

}  // namespace vault_management
