#pragma once
// Locking a folder from the interface: the long command `vault_encrypt`, its blocking job
// `encrypt_task`, and the small steps the lock and the re-locks share (the folder's display name,
// recording the library root, the profile fields taken from the new container's header).
#include <expected>
#include <string>
#include <string_view>

#include "app_shell/ipc.h"
#include "core/dispatcher.h"
#include "core/vault_busy.h"
#include "vault_engine/lock_folder.h"
#include "vault_store/vault_profiles.h"

namespace vault_management {

// Binds the long command vault_encrypt.
void bind_lock_commands(core::CommandTable& table);

// The blocking job of vault_encrypt: locks the folder into the root with new keys made from the
// password, sending progress as "vault-progress" of kind "encrypt" to `app`. The busy flag is
// released as soon as the lock returns or throws, before the result is handed on.
[[nodiscard]] std::expected<vault_engine::LockOutcome, std::string> encrypt_task(
    app_shell::EventEmitter& app, std::string folder, std::string root, std::string password,
    bool hide_lock, core::VaultBusyGuard busy);

// The folder's last component as display text, "文件夹" when the path has none.
std::string vault_folder_name(std::string_view folder);

// Adds the root to the library catalog's roots before a lock writes into it, so that the start-up
// repair and the staging clean-up walk it even when the lock is cut short before the vault is
// registered. Best effort: the registration after the lock reports a catalog that cannot be saved.
void record_library_root(std::string_view root);

// Copies the key texts and Argon2id numbers of the container "<root>\<vault id>\header.json" into
// the profile; false (profile unchanged) when the header cannot be read or parsed.
[[nodiscard]] bool take_header_keys(std::string_view root, std::string_view vault_id,
                                    vault_store::VaultProfile& profile);

// Copies a header's key texts and Argon2id numbers into the profile.
void copy_header_keys(const vault_engine::VaultHeader& header, vault_store::VaultProfile& profile);

}  // namespace vault_management
