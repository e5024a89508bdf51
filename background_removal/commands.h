#pragma once
// The background removal command and what it needs at start.
#include "core/dispatcher.h"

namespace background_removal {

void bind_background_removal_commands(core::CommandTable& table);

}  // namespace background_removal
