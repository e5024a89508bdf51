#pragma once
// The `remove_background` command.
#include "core/dispatcher.h"

namespace background_removal {

// Binds `remove_background` ("inputPath", "outputPath"): a long command whose job runs on the
// blocking pool and sends its events to core::running_app().
void bind_removal_commands(core::CommandTable& table);

}  // namespace background_removal
