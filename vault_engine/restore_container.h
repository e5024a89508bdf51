#pragma once
// Restoring a container: the payload is decrypted and checked chunk by chunk into a hidden
// folder beside the target, which then takes the target's place (a folder already there is kept
// as a backup).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "app_shell/ipc.h"

namespace vault_engine {

struct RestoreOutcome {
  std::string backup_path;  // the folder moved aside from the target, or ""
  uint64_t file_count = 0;
};

[[nodiscard]] std::expected<RestoreOutcome, std::string> restore_container(
    std::string_view container, std::string_view target, std::span<const uint8_t, 32> key,
    app_shell::EventEmitter& app);

// The hidden folder a restore fills: P\.<name>.zqunpack-<pid>.
std::string restore_temp_path(std::string_view target, uint32_t pid);

}  // namespace vault_engine
