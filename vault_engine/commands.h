#pragma once
// What the program takes from the container engine at start: the engine answers no IPC command of
// its own (the vault commands are vault management's), but it owns the start-up clean-up of
// staging folders and the repair of interrupted jobs.
#include "core/dispatcher.h"

namespace vault_engine {

// Installs the engine's start-up hooks (staging clean-up, journal repair). Binds no command.
void bind_vault_engine_commands(core::CommandTable& table);

// Removes the staging folders of the user's own lock jobs that are gone (staging.h), and the
// staging folder "pending" an earlier version left in a library the user's records name
// (`OwnVaults::recorded_roots`): each holds at most the ciphertext of a container whose lock
// never finished.
void remove_staging_folders();

}  // namespace vault_engine
