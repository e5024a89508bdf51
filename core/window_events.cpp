#include "core/window_events.h"

#include "core/logs.h"
#include "core/vault_busy.h"

namespace core {

void on_window_event(app_shell::AppHandle& app, app_shell::Window& window,
                     app_shell::WindowEvent& event) {
  if (event.kind != app_shell::WindowEventKind::CloseRequested) return;
  const std::string label = window.label();

  if (label == "vault") {
    event.prevent_close();
    (void)window.hide();
    return;
  }
  if (label != "main") return;

  bool vault_visible = false;
  if (auto* vault = app.get_window("vault")) {
    auto v = vault->is_visible();
    vault_visible = v && *v;
  }
  const bool busy = vault_busy();
  // Neither outcome lets the shell destroy the window itself.
  event.prevent_close();
  if (!vault_visible && !busy) {
    diag_log("main close -> full exit");
    app.exit(0);
    return;
  }
  (void)window.hide();
  diag_log("main close -> hidden (vault busy/visible)");
}

}  // namespace core
