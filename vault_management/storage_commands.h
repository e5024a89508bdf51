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

// Whether the page may make `root` the library new vaults go to (vault_set_storage, a lock's
// target library). A library decides where containers and their journals are written, so only a
// root the program lists (a fixed drive's library, the recommended, current or default one) or a
// folder the user picked in the folder dialog this run is taken, and never one inside the
// program's data folder (its keys and records; the default library alone lives there) or the
// tools' output folders (which the page can fill). Judged before anything is made on disk.
[[nodiscard]] std::expected<void, std::string> storage_root_allowed(std::string_view root);

// Binds vault_storage_info, vault_set_storage, vault_scan_libraries and vault_import_library.
void bind_storage_commands(core::CommandTable& table);

}  // namespace vault_management
