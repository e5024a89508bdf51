#pragma once
// The storage commands: where new vaults go, which libraries hold vaults, and the import of a
// library found on a drive (after the data folder was lost, for instance).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"

namespace vault_management {

// Command bodies.
nlohmann::json vault_storage_info(std::optional<uint64_t> required_bytes);
[[nodiscard]] std::expected<nlohmann::json, std::string> vault_set_storage(std::string_view root);
nlohmann::json vault_scan_libraries();
[[nodiscard]] std::expected<nlohmann::json, std::string> vault_import_library(
    std::string_view root);

// Binds vault_storage_info, vault_set_storage, vault_scan_libraries and vault_import_library.
void bind_storage_commands(core::CommandTable& table);

}  // namespace vault_management
