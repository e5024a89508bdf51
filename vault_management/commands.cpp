#include "vault_management/commands.h"

#include "vault_management/cleanup_commands.h"
#include "vault_management/launch_commands.h"
#include "vault_management/lock_commands.h"
#include "vault_management/password_commands.h"
#include "vault_management/relock_commands.h"
#include "vault_management/storage_commands.h"
#include "vault_management/unified_password.h"
#include "vault_management/unlock_commands.h"
#include "vault_store/vault_profiles.h"
#include "vault_store/vault_settings.h"

namespace vault_management {

void bind_vault_management_commands(core::CommandTable& table) {
  table.add_sync("vault_settings_get", [](const core::Args&) -> core::CommandResult {
    return vault_store::vault_settings_json();
  });

  table.add_sync("vault_settings_set", [](const core::Args& args) -> core::CommandResult {
    // Read in this order; the first bad value rejects the call and nothing changes.
    BC_ARG(first_time_confirm, args.opt_flag("firstTimeConfirm"));
    BC_ARG(remember_key, args.opt_text("rememberKey"));
    BC_ARG(lock_after_failures, args.opt_u32("lockAfterFailures"));
    BC_ARG(lock_seconds, args.opt_u64("lockSeconds"));
    BC_ARG(auto_lock_minutes, args.opt_u32("autoLockMinutes"));
    BC_ARG(open_without_password, args.opt_flag("openWithoutPassword"));
    BC_ARG(hide_lock, args.opt_flag("hideLock"));
    return vault_store::apply_vault_settings(first_time_confirm, remember_key, lock_after_failures,
                                             lock_seconds, auto_lock_minutes, open_without_password,
                                             hide_lock);
  });

  table.add_sync("vault_profile_list", [](const core::Args&) -> core::CommandResult {
    return vault_store::vault_profile_list();
  });

  table.add_sync("vault_profile_remove", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(id, args.text("id"));
    return vault_store::vault_profile_remove(id);
  });

  bind_launch_commands(table);
  bind_unified_password_commands(table);
  bind_password_commands(table);
  bind_storage_commands(table);
  bind_lock_commands(table);
  bind_relock_commands(table);
  bind_unlock_commands(table);
  bind_cleanup_commands(table);
}

}  // namespace vault_management
