#pragma once
// The unlock commands: a locked folder comes back with its own password (`vault_unlock`), with
// the unified password held for the run (`vault_unlock_saved`) or with the recovery code shown
// when it was locked (`vault_unlock_by_recovery`). Each runs its checks, takes the vault busy
// flag and hands the key check and the restore to a job on the blocking pool.
#include <expected>
#include <string>
#include <string_view>

#include "app_shell/ipc.h"
#include "core/dispatcher.h"
#include "core/vault_busy.h"
#include "vault_engine/unlock_folder.h"

namespace vault_management {

// A typed recovery code in its canonical form: 21 upper-case symbols of the code alphabet.
// Blanks and "-" are skipped, a-z count as A-Z, I and L read as 1, O as 0, U as V. Errors:
// "恢复码含非法字符：{}" (the first bad character as typed), "恢复码长度应为 21 位，实际 {} 位",
// "恢复码校验位不正确，请检查是否输错".
[[nodiscard]] std::expected<std::string, std::string> canonical_recovery_code(
    std::string_view typed);

// The job of `vault_unlock_by_recovery`: checks the code against the container's recovery key
// and restores the folder. Every failed key check (a malformed code included) counts as a failed
// attempt; a passed one resets the count. The busy flag is released as soon as the work ends.
[[nodiscard]] std::expected<vault_engine::UnlockOutcome, std::string> unlock_by_recovery_task(
    app_shell::EventEmitter& app, std::string shell_path, std::string recovery_code,
    core::VaultBusyGuard busy);

// Binds vault_unlock, vault_unlock_saved and vault_unlock_by_recovery as long commands. Their
// events go to the running application (core::running_app()).
void bind_unlock_commands(core::CommandTable& table);

}  // namespace vault_management
