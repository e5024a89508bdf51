// Binds the cursor size and start-with-Windows commands.
#include "cursor_schemes/keeper_commands.h"

#include "core/startup.h"
#include "cursor_schemes/autostart.h"
#include "cursor_schemes/cursor_size.h"

namespace cursor_schemes {

using core::answer;

// The handlers hold no state: each reads its arguments, calls one function and passes the value or
// error text on through answer.
void bind_keeper_commands(core::CommandTable& table) {
  table.add_sync("get_cursor_size", [](const core::Args&) -> core::CommandResult {
    return answer(get_cursor_size());
  });
  table.add_sync("set_cursor_size", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(size, args.u32("size"));
    BC_ARG(reload_system, args.flag("reloadSystem"));
    // The answer is the size stored, which can differ from the one asked for: 20 gives 32 and 300
    // gives 256. It does not wait for the delayed reload, which runs on its own thread.
    return answer(set_cursor_size(size, reload_system));
  });
  table.add_sync("get_cursor_autostart", [](const core::Args&) -> core::CommandResult {
    return answer(get_cursor_autostart());
  });
  table.add_sync("set_cursor_autostart", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(enabled, args.flag("enabled"));
    return answer(set_cursor_autostart(enabled));
  });
  table.add_sync("is_autostart_launch", [](const core::Args&) -> core::CommandResult {
    // Judged from this process's own command line, with no error case to pass on.
    return nlohmann::json(is_autostart_launch(core::collect_args()));
  });
}

}  // namespace cursor_schemes
