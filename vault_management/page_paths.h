#pragma once
// Paths the page names in vault commands (a lock file, a folder to lock, a library). A share or a
// device path is refused by its form before anything opens it, since opening one connects to
// another machine (with the user's credentials) or a device; a share passes only when the user
// handed that very path over this run.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatcher.h"

namespace vault_management {

[[nodiscard]] std::expected<std::string, std::string> page_path(const core::Args& args,
                                                                std::string_view key);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> opt_page_path(
    const core::Args& args, std::string_view key);

}  // namespace vault_management
