/*
 * Gives a vault command its busy guard, its event sink and a way to run work off the calling
 * thread. Refusals and exceptions both come back as error texts.
 */
#include "vault_management/vault_busy_frame.h"

#include <exception>
#include <source_location>

#include "core/logs.h"
#include "core/running_app.h"

namespace vault_management {

std::expected<core::VaultBusyGuard, std::string> acquire_vault_busy() {
  auto guard = core::VaultBusyGuard::try_acquire();
  if (!guard) {
    core::diag_log("vault busy: REJECTED (prev task still running or stale lock)");
    return std::unexpected(std::string(kVaultBusyText));
  }
  core::diag_log("vault busy: acquired");
  // Moving the guard out keeps the flag held, now by the caller.
  return std::move(*guard);
}

namespace {
// Events sent while no application runs are dropped.
class NoWindows : public app_shell::EventEmitter {
 public:
  app_shell::ShellResult emit(std::string_view, const nlohmann::json&) override { return {}; }
  app_shell::ShellResult emit_to(std::string_view, std::string_view,
                                 const nlohmann::json&) override {
    return {};
  }
};
}  // namespace

app_shell::EventEmitter& vault_event_target() {
  if (auto* app = core::running_app()) return *app;
  // Built on the first call without an application, then shared by later ones.
  static NoWindows none;
  return none;
}

namespace detail {

// The JSON result exists only to fit the pool's result type; on success it is null and dropped
// here.
std::expected<void, std::string> run_on_blocking_pool(std::function<void()> body) {
  auto r = core::run_blocking([body = std::move(body)]() mutable -> core::CommandResult {
    try {
      body();
      return nlohmann::json();
    } catch (const std::exception& e) {
      // Reported inside the handler, because std::current_exception() is empty once the handler
      // ends.
      core::report_exception(std::current_exception(), std::source_location::current());
      return std::unexpected(std::string(e.what()));
    } catch (...) {
      core::report_exception(std::current_exception(), std::source_location::current());
      return std::unexpected(std::string("unknown panic payload"));
    }
  });
  // Covers both the texts made above and errors from run_blocking itself.
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace detail

}  // namespace vault_management
