// The commands whose bodies live in the core.
#include "core/dispatcher.h"
#include "core/headless_modes.h"
#include "core/invite_code.h"
#include "core/log_commands.h"
#include "core/service_session.h"

namespace core {

// add_sync replaces an entry of the same name, so the two commands added last here would win over
// equal names bound by the calls before them.
void bind_core_commands(CommandTable& table) {
  bind_log_commands(table);
  bind_service_session_commands(table);
  table.add_sync("get_install_invite_code", [](const Args&) -> CommandResult {
    // Having no code is answered as JSON null, not as an error.
    auto code = get_install_invite_code();
    return code ? nlohmann::json(*code) : nlohmann::json();
  });
  table.add_sync("force_refresh_iconcache", [](const Args&) -> CommandResult {
    force_refresh_iconcache();
    return nlohmann::json();
  });
}

}  // namespace core
