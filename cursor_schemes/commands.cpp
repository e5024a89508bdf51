/*
 * Registers the cursor scheme commands by passing one table through the render, apply and keeper
 * groups.
 */
#include "cursor_schemes/commands.h"

#include "cursor_schemes/apply_commands.h"
#include "cursor_schemes/keeper_commands.h"
#include "cursor_schemes/render_commands.h"

namespace cursor_schemes {

void bind_cursor_schemes_commands(core::CommandTable& table) {
  bind_render_commands(table);
  bind_apply_commands(table);
  bind_keeper_commands(table);
}

}  // namespace cursor_schemes
