#pragma once
// IPC commands of the logs: log_frontend_error, drain_crash_logs and requeue_crash_logs.
#include "core/dispatcher.h"

namespace core {

void bind_log_commands(CommandTable& table);

}  // namespace core
