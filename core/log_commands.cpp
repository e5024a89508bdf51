/*
 * Gives the page three synchronous commands over the crash logs: one records a front-end error,
 * the others hand stored texts out and take unsent ones back.
 */
#include "core/log_commands.h"

#include "core/logs.h"

namespace core {

void bind_log_commands(CommandTable& table) {
  table.add_sync("log_frontend_error", [](const Args& args) -> CommandResult {
    BC_ARG(message, args.text("message"));
    BC_ARG(source, args.text("source"));
    BC_ARG(lineno, args.text("lineno"));
    BC_ARG(colno, args.text("colno"));
    BC_ARG(stack, args.text("stack"));
    write_frontend_error(message, source, lineno, colno, stack);
    return nlohmann::json(true);
  });
  table.add_sync("drain_crash_logs", [](const Args&) -> CommandResult {
    nlohmann::json list = nlohmann::json::array();
    for (auto& text : drain_crash_logs()) list.push_back(std::move(text));
    return list;
  });
  // The drain deletes the files it returns, so texts that could not be delivered are lost unless
  // they come back through here.
  table.add_sync("requeue_crash_logs", [](const Args& args) -> CommandResult {
    BC_ARG(texts, args.text_list("texts"));
    requeue_crash_logs(texts);
    return nlohmann::json(true);
  });
}

}  // namespace core
