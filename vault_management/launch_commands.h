#pragma once
// The three short commands of a vault launch: the request waiting from the command line, whether
// this process was started for a vault action, and what the vault window shows of a lock file
// before it asks for the password.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"

namespace vault_management {

// True at the first whole argument that is exactly "--vault-encrypt" or "--vault-open".
[[nodiscard]] bool is_vault_launch_args(const std::vector<std::string>& args);

// {"exists", "name", "originalPath", "vaultId"} of a lock file, or the refusal text.
[[nodiscard]] std::expected<nlohmann::json, std::string> vault_open_info(
    std::string_view shell_path);

// Binds vault_take_pending, is_vault_launch and vault_open_info.
void bind_launch_commands(core::CommandTable& table);

}  // namespace vault_management
