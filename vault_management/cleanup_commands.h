#pragma once
// What could be tidied up by hand (orphan containers and the backup folders beside vault
// folders), and the journal repair on demand.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"

namespace vault_management {

// Bytes of the files under a folder; links are neither entered nor counted, an unreadable folder
// or entry counts 0, and the sum stops at the largest value instead of wrapping.
uint64_t dir_size(std::string_view folder);

// {"backupBytes", "backupCount", "backups", "orphanBytes", "orphanCount", "orphans",
// "uniqueBackupCount": how many of the ".zqbak" backups hold a file the folder beside them does
// not hold with the same size and time}. Reads only.
nlohmann::json vault_cleanup_hint();
// The journal repair's texts as a JSON array.
nlohmann::json vault_recover_all();

// Binds vault_cleanup_hint and vault_recover_all.
void bind_cleanup_commands(core::CommandTable& table);

}  // namespace vault_management
