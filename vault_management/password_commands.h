#pragma once
// Password change and adoption: a locked folder gets a new password, or moves to the unified
// password, by rewriting only the password slot of its container header (`salt_p`,
// `wrapped_dek_p`, `verifier_p`). The data key, the payload and the recovery slot stay.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"

namespace vault_management {

// The work of both commands: {"message", "success"} or the error text.
[[nodiscard]] std::expected<nlohmann::json, std::string> change_vault_password(
    std::string_view shell_path, std::string_view old_password, std::string_view new_password,
    std::string_view new_confirm);

// `vault_unified_adopt` after its arguments: the folder moves to the run's unified password.
[[nodiscard]] std::expected<nlohmann::json, std::string> adopt_unified_password(
    std::string_view shell_path, std::string_view old_password);

// Binds vault_change_password and vault_unified_adopt.
void bind_password_commands(core::CommandTable& table);

}  // namespace vault_management
