// Each subsystem that has arrived is linked in and announced by a BC_HAS_<FOLDER> definition
// (program/CMakeLists.txt).
#include "program/program_commands.h"

#include "app_shell/gtk/file_dialog.h"
#include "common/try.h"
#include "core/headless_modes.h"
#include "core/old_menu_keys.h"
#include "core/running_app.h"
#include "core/startup_hooks.h"

#if BC_HAS_FOLDER_ICONS
#include "folder_icons/commands.h"
#include "folder_icons/explorer_refresh.h"
#include "folder_icons/icon_restore.h"
#include "folder_icons/image_commands.h"
#include "folder_icons/store_maintenance.h"
#endif
#if BC_HAS_BACKGROUND_REMOVAL
#include "background_removal/commands.h"
#endif
#if BC_HAS_CURSOR_SCHEMES
#include "cursor_schemes/commands.h"
#endif
#if BC_HAS_VAULT_ENGINE
#include "vault_engine/commands.h"
#endif
#if BC_HAS_VAULT_MANAGEMENT
#include "vault_management/commands.h"
#include "vault_store/library_catalog.h"
#endif

namespace program {

// Runs ahead of core::run_mode, so a window-less mode finds its hooks filled. In a build without
// folder icons it does nothing and the hooks keep the values they had.
void install_mode_hooks() {
#if BC_HAS_FOLDER_ICONS
  auto& hooks = core::mode_hooks();
  hooks.notify_folder_icon_changed = folder_icons::notify_folder_icon_changed;
  hooks.broadcast_shell_change = folder_icons::broadcast_shell_change;
  // The return type is spelled out because `return r.success` alone would deduce bool and leave no
  // room for an error text. A false success is an ordinary answer, distinct from an error.
  hooks.restore_folder_icon = [](const std::string& folder) -> std::expected<bool, std::string> {
    auto r = BC_TRY(folder_icons::restore_folder_icon(folder));
    return r.success;
  };
#endif
}

// Core commands are bound in every build, then each subsystem compiled in adds its own to the same
// table. The run function calls this before it makes the invoke handler from the table.
void assemble_program(core::CommandTable& table) {
  core::bind_core_commands(table);
#if BC_HAS_FOLDER_ICONS
  folder_icons::bind_folder_icons_commands(table);
  // The image commands receive the state accessor and the save dialog as callables. The lambda
  // turns the request's filter name and extensions into a filter list with a single entry.
  folder_icons::bind_image_commands(table,
                                    {.app_state = core::managed_app_state,
                                     .save_dialog = [](const folder_icons::SaveDialogRequest& r) {
                                       return app_shell::gtk::run_save_dialog_waiting(
                                           r.suggested_name, {{r.filter_name, r.extensions}});
                                     }});
  // The hooks are only stored here; no maintenance runs during assembly.
  core::startup_hooks().icon_store_maintenance = folder_icons::clean_icon_caches;
  // The result is dropped, so a failed clean-up of old menu keys is not reported through this
  // hook.
  core::startup_hooks().delete_old_context_menu_keys = [] {
    (void)core::delete_old_context_menu_keys(folder_icons::broadcast_shell_change);
  };
#endif
#if BC_HAS_BACKGROUND_REMOVAL
  background_removal::bind_background_removal_commands(table);
#endif
#if BC_HAS_CURSOR_SCHEMES
  cursor_schemes::bind_cursor_schemes_commands(table);
#endif
#if BC_HAS_VAULT_ENGINE
  vault_engine::bind_vault_engine_commands(table);
#endif
#if BC_HAS_VAULT_MANAGEMENT
  vault_management::bind_vault_management_commands(table);
#endif
}

// Must run before the builder takes the context, because build receives it by move. Without vault
// management the scopes stay as they are and config goes unused, hence the maybe_unused.
void withhold_vault_records([[maybe_unused]] app_shell::AppConfig& config) {
#if BC_HAS_VAULT_MANAGEMENT
  // Pointers, so that the predicate lands in the config's own two scopes; a list of PathScope
  // values would hold copies.
  for (app_shell::PathScope* scope : {&config.asset_scope, &config.fs_read_scope})
    scope->withheld = [](std::string_view canonical) {
      // The lambda captures nothing and asks about the library at each check, not once at
      // installation.
      return vault_store::inside_registered_library(canonical);
    };
#endif
}

}  // namespace program
