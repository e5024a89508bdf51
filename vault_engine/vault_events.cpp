#include "vault_engine/vault_events.h"

#include <tuple>

#include "core/events.h"

namespace vault_engine {

nlohmann::json to_json(const VaultProgress& p) {
  // nlohmann::json keeps object keys sorted: done, kind, phase, total.
  return nlohmann::json{{"done", p.done}, {"kind", p.kind}, {"phase", p.phase}, {"total", p.total}};
}

void emit_vault_progress(app_shell::EventEmitter& app, std::string_view kind,
                         std::string_view phase, uint64_t done, uint64_t total) {
  // Progress is a courtesy to the page: a lost step changes nothing the job does.
  std::ignore = core::emit_json_event(
      app, "vault-progress",
      to_json(VaultProgress{done, std::string(kind), std::string(phase), total}));
}

void encrypt_progress(void* context, std::string_view phase, uint64_t done, uint64_t total) {
  if (context)
    emit_vault_progress(*static_cast<app_shell::EventEmitter*>(context), "encrypt", phase, done,
                        total);
}

}  // namespace vault_engine
