/*
 * Keeps the application pointer in one atomic, so threads can read it without a lock; state
 * lookups give null until it is set.
 */
#include "core/running_app.h"

#include <atomic>

namespace core {

namespace {
std::atomic<app_shell::AppHandle*> g_app{nullptr};
}

void set_running_app(app_shell::AppHandle* app) {
  g_app.store(app);
}

app_shell::AppHandle* running_app() {
  return g_app.load();
}

std::shared_ptr<AppState> managed_app_state() {
  auto* app = running_app();
  return app ? app->state<AppState>() : nullptr;
}

}  // namespace core
