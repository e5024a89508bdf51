#pragma once
// The tools' output folders under the user's Documents folder, showing results in Explorer, and
// copying a result to a place the user chose.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/picked_paths.h"

namespace folder_icons {

// USERPROFILE\Documents\Brindlecove: the tools' output folders lie inside it.
[[nodiscard]] std::expected<std::string, std::string> output_root();
// USERPROFILE\Documents\Brindlecove\{kind} ("输出" without a kind), created when missing.
[[nodiscard]] std::expected<std::string, std::string> get_output_dir(
    const std::optional<std::string>& kind);
// A folder is opened in Explorer; a file is shown selected in its folder.
[[nodiscard]] std::expected<void, std::string> reveal_path(std::string_view path);
// Whether a file may be handed out to the page, by copy_file or by a store the page reads:
// something the program made or keeps (the output, upload and cache folders) or a file handed over
// this run. `canonical` is the file's canonical path.
[[nodiscard]] bool may_read_source(
    std::string_view canonical,
    const app_shell::PickedPaths& picked = app_shell::PickedPaths::global());
// Answers `to` as passed. The source must be something the program made or keeps (the output,
// upload and cache folders) or a file handed over this run; the target a place a save or
// folder dialog returned this run (`picked`), or inside the output folders.
[[nodiscard]] std::expected<std::string, std::string> copy_file(
    const std::string& from, const std::string& to,
    const app_shell::PickedPaths& picked = app_shell::PickedPaths::global());

// USERPROFILE, or the reason it cannot be used ("environment variable not found", ...).
[[nodiscard]] std::expected<std::string, std::string> user_profile_dir();

}  // namespace folder_icons
