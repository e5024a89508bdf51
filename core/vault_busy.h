#pragma once
// The vault busy flag: one vault lock, unlock or re-lock at a time in the whole program. Vault
// commands take it before a job starts; the job's task holds a VaultBusyGuard for as long as its
// data lives, so the flag is released whether the job succeeds, fails or is dropped unrun. The
// main window's close handler reads it.
#include <optional>

namespace core {

// Atomic load of the flag.
bool vault_busy();
// Clears the flag (atomic exchange, whatever it was) and writes "vault busy: released" to
// diag.log.
void release_vault_busy();

class VaultBusyGuard {
 public:
  // Sets the flag from false to true (compare-and-swap); nothing when it was already set.
  [[nodiscard]] static std::optional<VaultBusyGuard> try_acquire();

  VaultBusyGuard(VaultBusyGuard&& o) noexcept : held_(o.held_) { o.held_ = false; }
  VaultBusyGuard& operator=(VaultBusyGuard&& o) noexcept;
  VaultBusyGuard(const VaultBusyGuard&) = delete;
  VaultBusyGuard& operator=(const VaultBusyGuard&) = delete;
  ~VaultBusyGuard();

 private:
  VaultBusyGuard() : held_(true) {}
  bool held_;
};

}  // namespace core
