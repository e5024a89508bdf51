#pragma once
// The shell's own commands ("plugin:<family>|<operation>") that the page calls over the bridge:
// the permission check, the operations that need no GUI (version, paths, file reads, opening
// with the system, event listeners), and the hand-off of the rest to the windowing side.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_shell/config.h"
#include "app_shell/ipc.h"
#include "app_shell/picked_paths.h"
#include "app_shell/updater/updater.h"

namespace app_shell {

// What only the windowing side can do. Called on the main thread.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  [[nodiscard]] virtual ShellResult set_zoom(std::string_view label, double factor) = 0;
  [[nodiscard]] virtual std::expected<std::pair<int, int>, std::string> inner_size(
      std::string_view label) = 0;
  [[nodiscard]] virtual std::expected<double, std::string> scale_factor(std::string_view label) = 0;
  // A native file dialog for the window; answers the responder when it closes.
  virtual void file_dialog(std::string_view label, bool save, const nlohmann::json& options,
                           Responder responder) = 0;
  [[nodiscard]] virtual ShellResult emit(std::string_view event, const nlohmann::json& payload) = 0;
  [[nodiscard]] virtual ShellResult emit_to(std::string_view label, std::string_view event,
                                            const nlohmann::json& payload) = 0;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
  // One raw message ({index, message} or {index, end}) for a channel the page passed in a call.
  virtual void send_channel(std::string_view label, uint64_t channel_id,
                            const nlohmann::json& raw) {
    (void)label, (void)channel_id, (void)raw;
  }
};

// The addresses "plugin:shell|open" accepts: mail, telephone and web addresses.
bool is_openable_address(std::string_view address);

class ShellCommands {
 public:
  // `picked`: what the user handed over this run, which widens the file-read scope.
  ShellCommands(const AppConfig& config, ShellHost& host,
                const PickedPaths& picked = PickedPaths::global());

  static bool is_shell_command(std::string_view command) { return command.starts_with("plugin:"); }

  // Runs one shell command for the page of window `request.window_label`; answers `responder`.
  void call(const InvokeRequest& request, Responder responder);

  // Listener ids per window for an event: where an emit must go. `target` "" means every window.
  std::vector<std::pair<std::string, std::vector<uint64_t>>> listeners_for(std::string_view event,
                                                                           std::string_view target);
  // A window's page was reloaded or closed: its listeners are gone.
  void forget_window(std::string_view label);
  // Sends the event to every window through the host when a page listens for it; otherwise keeps
  // it, and "plugin:event|listen" for that event sends what was kept, in order.
  [[nodiscard]] ShellResult emit_when_listened(std::string_view event,
                                               const nlohmann::json& payload);

 private:
  using Answer = std::expected<nlohmann::json, std::string>;
  [[nodiscard]] Answer run(const InvokeRequest& request, std::string_view family,
                           std::string_view op, Responder& responder, bool& deferred);
  [[nodiscard]] Answer app_op(std::string_view op);
  [[nodiscard]] Answer path_op(std::string_view op, const nlohmann::json& args);
  [[nodiscard]] Answer fs_op(std::string_view op, const nlohmann::json& args);
  [[nodiscard]] Answer event_op(const std::string& label, std::string_view op,
                                const nlohmann::json& args);
  [[nodiscard]] Answer window_op(const std::string& caller, std::string_view op,
                                 const nlohmann::json& args);
  // Network work: answered later from the blocking pool.
  void updater_op(const InvokeRequest& request, std::string_view op, Responder responder);

  const AppConfig& config_;
  ShellHost& host_;
  const PickedPaths& picked_;
  std::set<std::string, std::less<>> allowed_;
  std::mutex mutex_;
  // (window label, event) -> listener ids
  std::map<std::pair<std::string, std::string>, std::set<uint64_t>> listeners_;
  // Taken before mutex_ when both are needed.
  std::mutex kept_mutex_;
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> kept_;
  std::shared_ptr<updater::Updater> updater_;
};

// The updater of a configuration: its feed and key, the running version, the test certificate
// of a test run, and the installer started through platform/'s process layer.
std::shared_ptr<updater::Updater> make_updater(const AppConfig& config);

}  // namespace app_shell
