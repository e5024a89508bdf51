#pragma once
// The running application, for code that is reached without it: commands that send events from
// their tasks ("vault-progress", "matting-progress") and command hosts that need the managed state.
// Set-up places it before any IPC call is taken; it lives until the process ends.
#include <memory>

#include "app_shell/ipc.h"
#include "core/database.h"

namespace core {

void set_running_app(app_shell::AppHandle* app);
// Nothing before set-up (and in the window-less modes).
app_shell::AppHandle* running_app();
// The AppState that set-up placed in the managed state, or nothing before that.
std::shared_ptr<AppState> managed_app_state();

}  // namespace core
