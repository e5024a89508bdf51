#pragma once
// The commands that apply, restore, report and recover cursor schemes.
#include "core/dispatcher.h"

namespace cursor_schemes {

// apply_cursor_scheme, restore_default_cursors, get_cursor_status, recover_cursor_schemes.
void bind_apply_commands(core::CommandTable& table);

}  // namespace cursor_schemes
