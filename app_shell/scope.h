#pragma once
// File scopes of the page: folder variables ("$TEMP", "$APPLOCALDATA" …) and the checks made on
// canonical Windows paths, component by component.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/assets.h"
#include "app_shell/config.h"

namespace app_shell {

// The folder a variable names: $APPDATA and $APPLOCALDATA are the program's own folders
// (identifier under the roaming and local application-data folders), $TEMP, $DOCUMENT,
// $DESKTOP, $DOWNLOAD, $PICTURE the user's. None when unknown or not set.
[[nodiscard]] std::optional<std::string> scope_variable(std::string_view name,
                                                        std::string_view identifier);

// True when `path` exists and its canonical form lies inside a folder of the scope. Patterns
// are "$VAR/**" (the folder and all below it) or "$VAR/*" (its direct children).
bool in_scope(const PathScope& scope, std::string_view identifier, std::string_view path);

// The asset protocol: "asset://localhost/<percent-encoded Windows path>". `encoded` is the part
// after "localhost/". Refused (403) outside the asset scope, 404 when the file is missing.
HttpResponse serve_local_file(const AppConfig& config, std::string_view encoded);

}  // namespace app_shell
