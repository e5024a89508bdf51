/*
 * Runs a re-lock or an unlock to its end while holding the vault busy guard that the caller hands
 * over. The guard lives in an inner scope around the engine call, so the flag is free again before
 * the result reaches the caller.
 */
#include "vault_engine/vault_jobs.h"

#include <openssl/crypto.h>

namespace vault_engine {

std::expected<LockOutcome, std::string> relock_task(app_shell::EventEmitter& app,
                                                    std::string folder, std::string root,
                                                    KeyMaterial key_material, bool hide_lock,
                                                    core::VaultBusyGuard busy) {
  std::expected<LockOutcome, std::string> result = std::unexpected(std::string());
  {
    // Released when this scope ends: on return and on an exception alike.
    core::VaultBusyGuard held = std::move(busy);
    // `app` travels as the untyped context pointer, which encrypt_progress casts back to an
    // EventEmitter.
    result = lock_folder(folder, root, "", key_material, hide_lock, &app, encrypt_progress);
  }
  // Clears only this call's own copy of the data key, since key_material came by value.
  OPENSSL_cleanse(key_material.dek.data(), key_material.dek.size());
  return result;
}

std::expected<UnlockOutcome, std::string> unlock_task(app_shell::EventEmitter& app,
                                                      std::string shell_path, std::string password,
                                                      core::VaultBusyGuard busy) {
  std::expected<UnlockOutcome, std::string> result = std::unexpected(std::string());
  {
    core::VaultBusyGuard held = std::move(busy);
    result = unlock_vault(std::move(shell_path), std::move(password), app);
  }
  return result;
}

}  // namespace vault_engine
