#pragma once
// The program's one IPC command handler: matches the name in the command table, reads the
// arguments, runs the command (inside the call, or as a task of the async run time) and answers
// exactly once.
#include <memory>

#include "app_shell/ipc.h"
#include "app_shell/runtime.h"
#include "core/dispatcher.h"

namespace core {

// False when the name is not in the table (the shell then answers "Command {name} not found");
// otherwise the call is answered, now or from its task.
[[nodiscard]] bool invoke_handler(const std::shared_ptr<const CommandTable>& table,
                                  app_shell::Runtime& runtime, app_shell::InvokeRequest request,
                                  app_shell::Responder responder);

// The handler to register with the shell's builder.
app_shell::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandTable> table,
                                             app_shell::Runtime& runtime);

}  // namespace core
