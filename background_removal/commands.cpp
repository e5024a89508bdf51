/*
 * Fills the caller's command table by passing it straight on to bind_removal_commands, adding
 * nothing itself.
 */
#include "background_removal/commands.h"

#include "background_removal/removal_commands.h"

namespace background_removal {

void bind_background_removal_commands(core::CommandTable& table) {
  bind_removal_commands(table);
}

}  // namespace background_removal
