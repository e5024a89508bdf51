#pragma once
// What the program takes from the container engine at start: the engine answers no IPC command of
// its own (the vault commands are vault management's), but it owns the start-up clean-up of
// staging folders and the repair of interrupted jobs.
#include "core/dispatcher.h"

namespace vault_engine {

// Installs the engine's start-up hooks (staging clean-up, journal repair). Binds no command.
void bind_vault_engine_commands(core::CommandTable& table);

// Removes the staging folder "pending" of every library the user's records name and of the
// default library (`OwnVaults::recorded_roots`): it holds at most the ciphertext of a container
// whose lock never finished.
void remove_staging_folders();

}  // namespace vault_engine
