#pragma once
// Everything the program's subsystems bring to start-up: their IPC commands and start-up hooks.
#include "core/dispatcher.h"

namespace program {

// Binds every subsystem's commands into `table` and fills the start-up hooks.
void assemble_program(core::CommandTable& table);
// Fills the hooks of the window-less modes; runs before any mode is chosen.
void install_mode_hooks();

}  // namespace program
