#include "background_removal/removal_commands.h"

#include <string>

#include "background_removal/remove_background.h"
#include "core/running_app.h"

namespace background_removal {

namespace {

using core::Args;
using core::CommandResult;
using nlohmann::json;

// Events sent while no application runs are dropped.
class NoWindows : public app_shell::EventEmitter {
 public:
  [[nodiscard]] app_shell::ShellResult emit(std::string_view, const json&) override { return {}; }
  [[nodiscard]] app_shell::ShellResult emit_to(std::string_view, std::string_view,
                                               const json&) override {
    return {};
  }
};

app_shell::EventEmitter& event_target() {
  if (auto* app = core::running_app()) return *app;
  static NoWindows none;
  return none;
}

}  // namespace

void bind_removal_commands(core::CommandTable& table) {
  table.add_long("remove_background", [](const Args& args) -> CommandResult {
    BC_ARG(input, args.path("inputPath", core::Shares::HandedOver));
    BC_ARG(output, args.path("outputPath", core::Shares::Refused));
    // The job's own outcome travels as a value, so that an error of the blocking task itself
    // (an exception escaping the job, a run time that dropped it) is told apart from it.
    auto outcome = core::run_blocking([&app = event_target(), input = std::move(input),
                                       output = std::move(output)]() mutable -> CommandResult {
      auto r = remove_background_job(app, std::move(input), std::move(output));
      if (r) return json{{"ok", true}, {"value", std::move(*r)}};
      return json{{"ok", false}, {"value", std::move(r.error())}};
    });
    if (!outcome) return std::unexpected("处理线程异常: " + outcome.error());
    if ((*outcome)["ok"].get<bool>()) return (*outcome)["value"];
    return std::unexpected((*outcome)["value"].get<std::string>());
  });
}

}  // namespace background_removal
