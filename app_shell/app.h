#pragma once
// Building and running the application: the facilities, hooks and context the program hands
// to the shell. Declared GUI-free; the implementation is in bc_app_shell_gtk.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_shell/config.h"
#include "app_shell/ipc.h"

namespace app_shell {

// Facilities the page may use, registered in the program's order.
enum class Facility { Updater, Process, SingleInstance, Dialog, FileSystem, Shell };

using SecondInstanceHandler =
    std::function<void(AppHandle& app, std::vector<std::string> args, std::string cwd)>;
// Runs once, on the main thread, when the application is built and before any IPC call is taken.
using SetupHandler = std::function<std::expected<void, std::string>(AppHandle& app)>;

class Application {
 public:
  virtual ~Application() = default;
  virtual AppHandle& handle() = 0;
  // The event loop on the calling (main) thread. Never returns: the process ends inside it.
  [[noreturn]] virtual void run() = 0;
};

class Builder {
 public:
  Builder& updater();
  Builder& process();
  Builder& single_instance(SecondInstanceHandler on_second_instance);
  Builder& dialog();
  Builder& file_system();
  Builder& shell();
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHandler setup);
  Builder& on_window_event(WindowEventHandler handler);

  // Makes the windows and runs set-up. When another instance runs, this start hands its
  // arguments over and the process ends here with exit code 0.
  [[nodiscard]] std::expected<std::unique_ptr<Application>, std::string> build(AppContext context);

  const std::vector<Facility>& facilities() const { return facilities_; }

 private:
  std::vector<Facility> facilities_;
  SecondInstanceHandler on_second_instance_;
  InvokeHandler invoke_handler_;
  SetupHandler setup_;
  WindowEventHandler on_window_event_;
};

}  // namespace app_shell
