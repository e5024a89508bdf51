#include "cursor_schemes/commands.h"

namespace cursor_schemes {

void bind_cursor_schemes_commands(core::CommandTable&) {}

}  // namespace cursor_schemes
