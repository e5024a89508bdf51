#pragma once
// IPC commands for the cursor size and start with Windows: get_cursor_size, set_cursor_size,
// get_cursor_autostart, set_cursor_autostart, is_autostart_launch.
#include "core/dispatcher.h"

namespace cursor_schemes {

void bind_keeper_commands(core::CommandTable& table);

}  // namespace cursor_schemes
