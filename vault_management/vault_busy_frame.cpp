#include "vault_management/vault_busy_frame.h"

#include "core/logs.h"

namespace vault_management {

std::expected<core::VaultBusyGuard, std::string> acquire_vault_busy() {
  auto guard = core::VaultBusyGuard::try_acquire();
  if (!guard) {
    core::diag_log("vault busy: REJECTED (prev task still running or stale lock)");
    return std::unexpected(std::string(kVaultBusyText));
  }
  core::diag_log("vault busy: acquired");
  return std::move(*guard);
}

}  // namespace vault_management
