#pragma once
// The cursor scheme commands: rendering, applying, restoring, status, size and start-up.
#include "core/dispatcher.h"

namespace cursor_schemes {

void bind_cursor_schemes_commands(core::CommandTable& table);

}  // namespace cursor_schemes
