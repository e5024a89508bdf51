#pragma once
// Events of the vault with a JSON payload: "vault-progress" (VaultProgress) and "vault-changed".
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_shell/ipc.h"

namespace vault_engine {

struct VaultProgress {
  uint64_t done = 0;
  std::string kind;  // "encrypt" or "open"
  std::string phase;
  uint64_t total = 0;
};
nlohmann::json to_json(const VaultProgress& p);

// "vault-progress"; a failed send is dropped.
void emit_vault_progress(app_shell::EventEmitter& app, std::string_view kind,
                         std::string_view phase, uint64_t done, uint64_t total);

// A lock's progress sink: called as (context, phase, done, total).
using ProgressFn = void (*)(void* context, std::string_view phase, uint64_t done, uint64_t total);
// The sink of a single lock; `context` is the app_shell::EventEmitter* to send to.
void encrypt_progress(void* context, std::string_view phase, uint64_t done, uint64_t total);

}  // namespace vault_engine
