#include "background_removal/commands.h"

namespace background_removal {

void bind_background_removal_commands(core::CommandTable&) {}

}  // namespace background_removal
