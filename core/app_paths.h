#pragma once
// The per-user data folder and the wall-clock helpers the core uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include "common/app_identity.h"

namespace core {

// Application identifier: the name of our folder inside Local AppData.
using common::kAppIdentifier;

// The value of LOCALAPPDATA, or nothing when it is unset or not valid UTF-8.
[[nodiscard]] std::optional<std::string> local_app_data_env();

// LOCALAPPDATA\com.brindlecove.app, or <temp>\com.brindlecove.app when LOCALAPPDATA is unset or
// not valid UTF-8. Pure path computation: nothing is created or checked.
std::string app_data_dir();
// As app_data_dir, but "." (the working folder itself) when LOCALAPPDATA is unusable.
std::string app_data_dir_or_cwd();

}  // namespace core
