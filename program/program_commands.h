#pragma once
// Everything the program's subsystems bring to start-up: their IPC commands and start-up hooks.
#include "app_shell/config.h"
#include "core/dispatcher.h"

namespace program {

// Binds every subsystem's commands into `table` and fills the start-up hooks.
void assemble_program(core::CommandTable& table);
// Withholds the vault libraries the user's catalog lists from the page's file scopes, wherever
// they lie (a library picked in Documents too): vault records reach the page only through the
// commands.
void withhold_vault_records(app_shell::AppConfig& config);
// Fills the hooks of the window-less modes; runs before any mode is chosen.
void install_mode_hooks();

}  // namespace program
