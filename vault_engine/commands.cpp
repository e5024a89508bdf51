#include "vault_engine/commands.h"

#include "core/startup_hooks.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/container_records.h"
#include "vault_engine/journal_repair.h"
#include "vault_engine/own_vaults.h"
#include "vault_engine/path_rules.h"
#include "vault_engine/staging.h"

namespace vault_engine {

void remove_staging_folders() {
  auto disk = vault_disk_work_lock();
  // Only what the user's records name: a folder on a drive found by its name or a locator may
  // be another account's, and a staging folder is another job's unless this user's records
  // name that job and it is gone.
  remove_dead_staging_folders(OwnVaults::load().recorded_roots());
}

void bind_vault_engine_commands(core::CommandTable&) {
  auto& hooks = core::startup_hooks();
  hooks.clean_vault_staging_folders = [] { remove_staging_folders(); };
  hooks.recover_vault_journals = []() -> std::expected<std::vector<std::string>, std::string> {
    return recover_vault_journals();
  };
}

}  // namespace vault_engine
