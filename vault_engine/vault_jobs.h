#pragma once
// The blocking jobs of the re-lock and unlock commands. Each holds the vault busy flag's guard
// and gives it back as soon as its work returns (or fails), before the result is handed on.
#include <expected>
#include <optional>
#include <string>

#include "app_shell/ipc.h"
#include "core/vault_busy.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/unlock_folder.h"

namespace vault_engine {

[[nodiscard]] std::expected<LockOutcome, std::string> relock_task(
    app_shell::EventEmitter& app, std::string folder, std::string root, KeyMaterial key_material,
    bool hide_lock, core::VaultBusyGuard busy);

[[nodiscard]] std::expected<UnlockOutcome, std::string> unlock_task(app_shell::EventEmitter& app,
                                                                    std::string shell_path,
                                                                    std::string password,
                                                                    core::VaultBusyGuard busy);

}  // namespace vault_engine
