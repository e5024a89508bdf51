#include <future>
#include <source_location>

#include <fmt/format.h>

#include "core/dispatcher_handler.h"
#include "core/logs.h"
#include "core/respond.h"

namespace core {

namespace {

// A command that throws has failed inside: the failure goes to the crash log and the call is
// rejected, so the page is never left waiting.
[[nodiscard]] CommandResult run_command(const std::function<CommandResult(const Args&)>& fn,
                                        const Args& args) {
  try {
    return fn(args);
  } catch (...) {
    report_exception(std::current_exception(), std::source_location::current());
    return std::unexpected(fmt::format("内部错误: 命令 {} 执行失败", args.command()));
  }
}

Args make_args(app_shell::InvokeRequest& request) {
  if (request.raw_body)
    return Args::bytes_payload(std::move(request.command), std::move(request.window_label));
  return Args(std::move(request.command), std::move(request.args), std::move(request.window_label));
}

}  // namespace

bool invoke_handler(const std::shared_ptr<const CommandTable>& table, app_shell::Runtime& runtime,
                    app_shell::InvokeRequest request, app_shell::Responder responder) {
  const CommandTable::Entry* entry = table ? table->find(request.command) : nullptr;
  if (!entry) return false;

  if (!entry->is_long) {
    Args args = make_args(request);
    respond_value(responder, run_command(entry->sync, args));
    return true;
  }
  // The task owns the call; if it is dropped unrun, the responder's last copy rejects the call.
  runtime.spawn([fn = entry->long_run, args = make_args(request), responder] {
    respond_value(responder, run_command(fn, args));
  });
  return true;
}

app_shell::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandTable> table,
                                             app_shell::Runtime& runtime) {
  return [table = std::move(table), &runtime](app_shell::InvokeRequest request,
                                              app_shell::Responder responder) {
    return invoke_handler(table, runtime, std::move(request), std::move(responder));
  };
}

CommandResult run_blocking(std::function<CommandResult()> fn) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  app_shell::Runtime::global().spawn_blocking([promise, fn = std::move(fn)] {
    try {
      promise->set_value(fn());
    } catch (...) {
      report_exception(std::current_exception(), std::source_location::current());
      promise->set_value(std::unexpected(std::string("内部错误: 后台任务执行失败")));
    }
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The run time shut down and dropped the work unrun.
    return std::unexpected(std::string("内部错误: 后台任务未能运行"));
  }
}

}  // namespace core
