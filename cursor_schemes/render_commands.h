#pragma once
// The IPC commands that render a cursor scheme and store a downloaded cursor file.
#include "core/dispatcher.h"

namespace cursor_schemes {

// Binds "render_cursor", "check_cursor_frames" and "save_cursor_file".
void bind_render_commands(core::CommandTable& table);

}  // namespace cursor_schemes
