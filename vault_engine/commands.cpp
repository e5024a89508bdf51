#include "vault_engine/commands.h"

#include "core/startup_hooks.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/container_records.h"
#include "vault_engine/journal_repair.h"
#include "vault_engine/own_vaults.h"
#include "vault_engine/path_rules.h"

namespace vault_engine {

void remove_staging_folders() {
  auto disk = vault_disk_work_lock();
  // Only libraries the user's records name: a folder on a drive found by its name or a locator
  // may be another account's.
  for (const auto& root : OwnVaults::load().recorded_roots()) {
    std::string staging = platform::join(root, kStagingDir);
    auto info = platform::stat_entry(staging);
    // Start-up tidying: a staging folder that cannot be removed now is tried again next time.
    if (info && info->is_dir() && !info->is_link()) std::ignore = remove_tree(staging);
  }
}

void bind_vault_engine_commands(core::CommandTable&) {
  auto& hooks = core::startup_hooks();
  hooks.clean_vault_staging_folders = [] { remove_staging_folders(); };
  hooks.recover_vault_journals = []() -> std::expected<std::vector<std::string>, std::string> {
    return recover_vault_journals();
  };
}

}  // namespace vault_engine
