#pragma once
// File scopes of the page: folder variables ("$TEMP", "$APPLOCALDATA" …) and the checks made on
// canonical Windows paths, component by component.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/assets.h"
#include "app_shell/config.h"
#include "app_shell/picked_paths.h"
#include "platform/fs_extra.h"

namespace app_shell {

// The folder a variable names: $APPDATA and $APPLOCALDATA are the program's own folders
// (identifier under the roaming and local application-data folders), $TEMP, $DOCUMENT,
// $DESKTOP, $DOWNLOAD, $PICTURE the user's. None when unknown or not set.
[[nodiscard]] std::optional<std::string> scope_variable(std::string_view name,
                                                        std::string_view identifier);

// True when the canonical path lies inside a folder of the scope and the scope does not withhold
// it. Patterns are "$VAR/**" (the folder and all below it) or "$VAR/*" (its direct children),
// optionally with plain folder names between ("$APPLOCALDATA/icon_cache/**").
bool scope_admits(const PathScope& scope, std::string_view identifier, std::string_view canonical);

// The page reads files whole, through the asset protocol or "plugin:fs|read_file": a bound so
// that a stray giant cannot exhaust memory.
inline constexpr uint64_t kMaxPageReadBytes = 1024ull * 1024 * 1024;

// Reads a file for the page when it lies in `scope` or was handed over this run (`picked`). The
// path's form is judged first (PickedPaths::form_admitted), so a share or a device named by the
// page is refused untouched; the scope check is made on the opened file, so a link swapped in
// after any earlier look leads nowhere; a final link is not followed.
[[nodiscard]] std::expected<std::string, platform::ReadRefusal> read_in_scope(
    const PathScope& scope, std::string_view identifier, const PickedPaths& picked,
    std::string_view path);

// The asset protocol: "asset://localhost/<percent-encoded Windows path>". `encoded` is the part
// after "localhost/". Refused (403) outside the asset scope and what was picked this run, or
// when the file cannot be opened; 404 when what is there is no regular file to serve.
HttpResponse serve_local_file(const AppConfig& config, const PickedPaths& picked,
                              std::string_view encoded);

}  // namespace app_shell
