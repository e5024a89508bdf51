#pragma once
// The tools' output folders under the user's Documents folder, showing results in Explorer, and
// copying a result to a place the user chose.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/picked_paths.h"
#include "icon_images/output_paths.h"

namespace folder_icons {

// USERPROFILE\Documents\Brindlecove: the tools' output folders lie inside it.
using icon_images::output_root;
// USERPROFILE\Documents\Brindlecove\{kind} ("输出" without a kind), created when missing.
[[nodiscard]] std::expected<std::string, std::string> get_output_dir(
    const std::optional<std::string>& kind);
// A folder is opened in Explorer; a file is shown selected in its folder.
[[nodiscard]] std::expected<void, std::string> reveal_path(std::string_view path);
// Whether the page may have the file whose canonical path (that of the opened file) is
// `canonical` copied out or used: something the program made or keeps (the output, upload and
// cache folders) or a file handed over this run.
bool copyable_source(std::string_view canonical,
                     const app_shell::PickedPaths& picked = app_shell::PickedPaths::global());
// Answers `to` as passed. The source is opened once, without following a final link, and must be
// copyable_source; the target follows the one rule for writes the page asks for
// (icon_images::open_output_target): a path a save dialog returned this run, an icon or picture
// inside the output folders, or, for one of the tools' results under its own name, a new file in
// a folder picked this run.
[[nodiscard]] std::expected<std::string, std::string> copy_file(
    const std::string& from, const std::string& to,
    app_shell::PickedPaths& picked = app_shell::PickedPaths::global());

// USERPROFILE, or the reason it cannot be used ("environment variable not found", ...).
using icon_images::user_profile_dir;

}  // namespace folder_icons
