#pragma once
// The vault management IPC commands.
#include "core/dispatcher.h"

namespace vault_management {

// Binds vault_settings_get, vault_settings_set, vault_profile_list and vault_profile_remove.
void bind_vault_management_commands(core::CommandTable& table);

}  // namespace vault_management
