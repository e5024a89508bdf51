#pragma once
// Locking an unlocked folder again with the keys of its profile: the long commands `vault_relock`
// (one folder, by vault id) and `vault_relock_all` (every open folder of the unified password),
// and the batch's blocking job and progress sink.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/ipc.h"
#include "core/dispatcher.h"
#include "core/vault_busy.h"
#include "vault_engine/lock_folder.h"
#include "vault_store/vault_profiles.h"

namespace vault_management {

// Binds the long commands vault_relock and vault_relock_all.
void bind_relock_commands(core::CommandTable& table);

// What the batch gives back: folders locked, and one "<name>：<reason>" per folder that failed.
struct RelockAllResult {
  uint64_t locked = 0;
  std::vector<std::string> failed;
};

// The blocking job of vault_relock_all: locks each profile's folder again in order; one folder's
// failure never stops the batch. Holds the busy flag until the whole batch (profile updates
// included) is done, and releases it on an exception too.
[[nodiscard]] RelockAllResult relock_all_task(app_shell::EventEmitter& app,
                                              std::vector<vault_store::VaultProfile> profiles,
                                              core::VaultBusyGuard busy);

// Context of relock_all_progress: the folder with index `index` (from 0) of `count`.
struct RelockAllProgress {
  app_shell::EventEmitter* app = nullptr;
  size_t index = 0;
  size_t count = 0;
  std::string name;
};
// Sends each step of the batch's current lock as "vault-progress" of kind "encrypt" with the
// phase "正在上锁 {i+1}/{n} · {name}" (the step's own phase is not shown); `context` is a
// RelockAllProgress*.
void relock_all_progress(void* context, std::string_view phase, uint64_t done, uint64_t total);

}  // namespace vault_management
