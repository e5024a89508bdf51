#pragma once
// I/O failures worded for the user, with a hint at the usual causes.
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vault_engine {

// The hint for an OS error code (none: the common text alone).
std::string io_error_hint(std::optional<platform::OsError> error);
// "{action} {path}：{error}。原因：{hint}".
std::string io_error_with_hint(std::string_view action, std::string_view path,
                               const platform::OsError& error);

}  // namespace vault_engine
