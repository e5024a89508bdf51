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
#include "core/startup.h"
#include "core/window_events.h"
#include "icon_images/written_files.h"
#include "platform/allocator.h"
#include "platform/build_settings.h"
#include "program/program_commands.h"
#include "program/run.h"
#include "web_ui/app_context.h"

namespace program {

void run(int argc, char** argv) {
  // While this thread is the only one: a release build takes the remote inspector's variables
  // away before anything could start a web view.
  platform::clear_remote_control_variables();
  platform::keep_freed_memory_for_reuse();
  core::set_process_args(argc, argv);
  // Modes run before anything of the windowed application exists: no crash hook, no single
  // instance, so they also work beside a running instance.
  install_mode_hooks();
  if (core::run_mode(core::collect_args())) return;

  core::install_panic_hook();
  app_shell::set_crash_hook([](std::string_view what, const std::source_location& where) {
    core::panic_hook(what, where);
  });

  // Before the shell makes any thread or web view.
  core::locate_webview2_runtime();

  auto table = std::make_shared<core::CommandTable>();
  assemble_program(*table);

  app_shell::Builder builder;
  builder.updater()
      .process()
      .single_instance([](app_shell::AppHandle& app, std::vector<std::string> args,
                          std::string cwd) { core::on_second_instance(app, args, cwd); })
      .dialog()
      .file_system()
      .shell()
      .invoke_handler(core::make_invoke_handler(table, app_shell::Runtime::global()))
      .setup([](app_shell::AppHandle& app) {
        // The results of earlier runs that are still as written: the tool pages show them again.
        icon_images::restore_written();
        return core::setup(app, core::collect_args());
      })
      .on_window_event(core::on_window_event);

  std::optional<app_shell::AppContext> context;
  auto built = core::run_on_thread_with_stack([&] { context = web_ui::generate_app_context(); },
                                              core::kContextThreadStack);
  if (!built) core::fatal(built.error());
  if (!*built || !context) {
    std::fputs("error while building the application context\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }

  withhold_vault_records(context->config);
  auto app = builder.build(std::move(*context));
  if (!app) core::fatal("error while running application: " + app.error());
  (*app)->run();
}

}  // namespace program
