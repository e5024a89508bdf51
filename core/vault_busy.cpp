/*
 * One process-wide atomic flag marks a vault job as running; the guard that wins it clears it when
 * destroyed or overwritten.
 */
#include "core/vault_busy.h"

#include <atomic>

#include "core/logs.h"

namespace core {

namespace {
std::atomic<bool> g_vault_busy{false};
}

bool vault_busy() {
  return g_vault_busy.load();
}

void release_vault_busy() {
  g_vault_busy.exchange(false);
  diag_log("vault busy: released");
}

std::optional<VaultBusyGuard> VaultBusyGuard::try_acquire() {
  bool expected = false;
  if (!g_vault_busy.compare_exchange_strong(expected, true)) return std::nullopt;
  return VaultBusyGuard();
}

VaultBusyGuard& VaultBusyGuard::operator=(VaultBusyGuard&& o) noexcept {
  if (this != &o) {
    if (held_) release_vault_busy();
    held_ = o.held_;
    // The source gives up its claim, so one acquisition is released once, not twice.
    o.held_ = false;
  }
  return *this;
}

VaultBusyGuard::~VaultBusyGuard() {
  if (held_) release_vault_busy();
}

}  // namespace core
