// The program entry: window-less modes first, then the shell with our hooks.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app_shell/app.h"
#include "app_shell/runtime.h"
#include "core/dispatcher_handler.h"
#include "core/launch_requests.h"
#include "core/logs.h"
#include "core/program/program_commands.h"
#include "core/startup.h"
#include "core/window_events.h"
#include "platform/allocator.h"
#include "platform/build_settings.h"
#include "web_ui/app_context.h"

namespace core {

void run(int argc, char** argv) {
  // While this thread is the only one: a release build takes the remote inspector's variables
  // away before anything could start a web view.
  platform::clear_remote_control_variables();
  platform::keep_freed_memory_for_reuse();
  set_process_args(argc, argv);
  // Modes run before anything of the windowed application exists: no crash hook, no single
  // instance, so they also work beside a running instance.
  install_mode_hooks();
  if (run_mode(collect_args())) return;

  install_panic_hook();
  app_shell::set_crash_hook(
      [](std::string_view what, const std::source_location& where) { panic_hook(what, where); });

  // Before the shell makes any thread or web view.
  locate_webview2_runtime();

  auto table = std::make_shared<CommandTable>();
  assemble_program(*table);

  app_shell::Builder builder;
  builder.updater()
      .process()
      .single_instance([](app_shell::AppHandle& app, std::vector<std::string> args,
                          std::string cwd) { on_second_instance(app, args, cwd); })
      .dialog()
      .file_system()
      .shell()
      .invoke_handler(make_invoke_handler(table, app_shell::Runtime::global()))
      .setup([](app_shell::AppHandle& app) { return setup(app, collect_args()); })
      .on_window_event(on_window_event);

  std::optional<app_shell::AppContext> context;
  auto built = run_on_thread_with_stack([&] { context = web_ui::generate_app_context(); },
                                        kContextThreadStack);
  if (!built) fatal(built.error());
  if (!*built || !context) {
    std::fputs("error while building the application context\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }

  auto app = builder.build(std::move(*context));
  if (!app) fatal("error while running application: " + app.error());
  (*app)->run();
}

}  // namespace core
