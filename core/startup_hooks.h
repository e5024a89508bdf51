#pragma once
// Start-up work that belongs to other subsystems. The program fills these before `run`; an empty
// hook is skipped (its subsystem has not arrived yet).
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace core {

struct StartupHooks {
  // Restores the unified vault password remembered on this machine; returns the one set-up log
  // line that tells how it went.
  std::function<std::string()> restore_remembered_unified_password;
  // Icon-store maintenance; runs on a background thread of its own.
  std::function<void()> icon_store_maintenance;
  // Deletes the context-menu keys of older versions (inline, on the main thread).
  std::function<void()> delete_old_context_menu_keys;
  // Removes leftover vault staging folders (inline).
  std::function<void()> clean_vault_staging_folders;
  // Repairs interrupted vault jobs; one text per container dealt with.
  std::function<std::expected<std::vector<std::string>, std::string>()> recover_vault_journals;
};

StartupHooks& startup_hooks();

}  // namespace core
