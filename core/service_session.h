#pragma once
// The web-service sign-in token, kept by the program rather than in the page's local storage:
// sealed with DPAPI (as the remembered vault password is) in the per-user data folder, and handed
// to the page in memory together with the service origin it belongs to.
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatcher.h"

namespace core {

// The stored token, or nothing when none is stored or it does not open (another Windows account
// or machine, a changed byte).
[[nodiscard]] std::optional<std::string> load_service_token();
// Stores the token sealed; an empty token removes the stored one. Fails with a message text.
[[nodiscard]] std::expected<void, std::string> save_service_token(std::string_view token);

// "service_session_load" -> {origin, token (text or null)};
// "service_session_save" {token: text or null} -> null.
void bind_service_session_commands(CommandTable& table);

}  // namespace core
