#include "vault_management/commands.h"

#include "common/text.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/container_records.h"
#include "vault_engine/path_rules.h"
#include "vault_store/library_catalog.h"
#include "vault_store/storage_drives.h"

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

namespace {

// The vault list: the profiles, then the vaults the library catalog lists without a profile (a
// library found again with 「找回」 after the data folder was lost), while their container and
// lock file stand. Such a row opens by password or recovery code like any other; it has no
// profile to change or remove ("fromLibrary"). Listing one decides nothing in the start-up
// repair.
nlohmann::json vault_list() {
  nlohmann::json out = vault_store::vault_profile_list();
  auto listed = [&out](const std::string& id, const std::string& folder) {
    for (const auto& e : out)
      if (common::ascii_iequals(e.value("id", ""), id) ||
          platform::path_equals(e.value("originalPath", ""), folder))
        return true;
    return false;
  };
  for (const auto& [id, rec] : vault_store::load_library_catalog().vaults) {
    // The folder comes from a header anyone can edit: only one on a drive of this machine is
    // looked at.
    if (rec.originalPath.empty() || !vault_engine::is_drive_folder_path(rec.originalPath) ||
        listed(id, rec.originalPath))
      continue;
    auto dir = vault_store::vault_container_dir(rec.root, id);
    const std::string shell = rec.originalPath + std::string(vault_engine::kLockExt);
    if (!dir || !platform::is_file(platform::join(*dir, vault_engine::kHeaderFile)) ||
        !platform::is_file(shell))
      continue;
    nlohmann::json e = nlohmann::json::object();
    e["id"] = common::sanitize_utf8(id);
    e["name"] = common::sanitize_utf8(rec.name);
    e["originalPath"] = common::sanitize_utf8(rec.originalPath);
    e["shellPath"] = common::sanitize_utf8(shell);
    e["root"] = common::sanitize_utf8(rec.root);
    e["state"] = "locked";
    e["passwordMode"] = "independent";  // not known either; the page does not show it
    e["recoveryCode"] = "";
    e["passwordSet"] = true;
    e["hideLock"] = false;
    e["createdAt"] = rec.createdAt;
    e["lastLockedAt"] = 0;  // not known: the record's time is the import's
    e["drive"] = vault_store::drive_root(rec.root).value_or("");
    e["plainExists"] = false;
    e["containerExists"] = true;
    e["fromLibrary"] = true;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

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

  table.add_sync("vault_profile_list",
                 [](const core::Args&) -> core::CommandResult { return vault_list(); });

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
