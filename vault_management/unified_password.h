#pragma once
// The unified password (one vault password for any number of folders), held for the run in the
// slot of vault_settings.h and remembered on this machine in "vault_credential.bin" under DPAPI;
// the data key for a re-lock (`get_lock_key`); and the seven unified-password IPC commands.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatcher.h"
#include "vault_store/vault_profiles.h"
#include "vault_store/vault_settings.h"

namespace vault_management {

// The answer of every command that needs the unified password while it is not unlocked.
inline constexpr std::string_view kUnifiedNotUnlockedText =
    "统一密码尚未解锁，请先在密码箱输入统一密码";

// The optional entropy of the DPAPI blob in "vault_credential.bin", for protecting and
// unprotecting alike. A built-in value on purpose, not a setting: it is no secret (the user's
// DPAPI key protects the blob), and every credential file written so far opens only with exactly
// this text.
inline constexpr std::string_view kCredentialEntropy = "harbinkelp-mossgate-quorin-zx-9";
static_assert(kCredentialEntropy.size() == 31);

// Slot operations; each holds the slot's mutex only for the moment of the operation.
// Puts a copy of `password` into the slot, replacing (and wiping) what was there.
void keep_unified_password(std::string_view password);
// A copy of the held text, or none. The caller owns the copy (wipe it with OPENSSL_cleanse).
[[nodiscard]] std::optional<std::string> get_unified_password();
// Empties (and wipes) the slot; true when it held a text.
bool forget_unified_password();

// Nothing when `password` is the unified password; else "尚未设置统一密码", decode_salt's and
// derive_kek's texts, base64_decode's texts, "解密失败：数据损坏或密钥错误" or "统一密码错误".
[[nodiscard]] std::expected<void, std::string> verify_unified_password(std::string_view password);

// Protects the password's UTF-8 bytes with DPAPI (fixed entropy) and writes the blob to
// "vault_credential.bin" ("加密本机凭据失败: {}", or the atomic writer's text).
[[nodiscard]] std::expected<void, std::string> save_unified_credential(std::string_view password);

// The start-up restore of the remembered copy; returns the one set-up log line
// ("unified password restored from DPAPI credential", "restore remembered unified password
// skipped: {}", "no remembered unified password (off or no credential)").
std::string restore_remembered_unified_password();

// The data key for locking `profile`'s folder again: the key remembered at unlock, else derived
// from `password` (when given and not empty) or, for a "unified" folder, from the held unified
// password. Only a verifier that opens to another text ("密码错误") counts as a failed attempt;
// the lock-out is not consulted.
[[nodiscard]] std::expected<std::array<uint8_t, 32>, std::string> get_lock_key(
    const vault_store::VaultProfile& profile,
    const std::optional<std::string>& password = std::nullopt);

// Binds vault_unified_setup, vault_unified_unlock, vault_unified_status, vault_unified_clear,
// vault_remember_enable, vault_remember_disable and vault_clear_remembered_keys, and installs the
// start-up hook core::startup_hooks().restore_remembered_unified_password.
void bind_unified_password_commands(core::CommandTable& table);

}  // namespace vault_management
