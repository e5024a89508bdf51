#include "core/window_events.h"

#include <tuple>

#include "core/logs.h"
#include "core/vault_busy.h"

namespace core {

void on_window_event(app_shell::AppHandle& app, app_shell::Window& window,
                     app_shell::WindowEvent& event) {
  if (event.kind != app_shell::WindowEventKind::CloseRequested) return;
  const std::string label = window.label();

  if (label == "vault") {
    event.prevent_close();
    // A window that cannot be hidden stays open, which is all the user sees of it.
    std::ignore = window.hide();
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
  // As above: the window simply stays.
  std::ignore = window.hide();
  // The page outlives the close: it is told, so that the next start shows it as a start does
  // (no cursor workshop holding work that a real end of the program would have dropped).
  std::ignore = app.emit_to("main", kMainWindowClosedEvent, nullptr);
  diag_log("main close -> hidden (vault busy/visible)");
}

}  // namespace core
