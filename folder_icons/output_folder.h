#pragma once
// The tools' output folders under the user's Documents folder, showing results in Explorer, and
// copying a result to a place the user chose.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace folder_icons {

// USERPROFILE\Documents\Brindlecove\{kind} ("输出" without a kind), created when missing.
[[nodiscard]] std::expected<std::string, std::string> get_output_dir(
    const std::optional<std::string>& kind);
// A folder is opened in Explorer; a file is shown selected in its folder.
[[nodiscard]] std::expected<void, std::string> reveal_path(std::string_view path);
// Answers `to` as passed.
[[nodiscard]] std::expected<std::string, std::string> copy_file(const std::string& from,
                                                                const std::string& to);

// USERPROFILE, or the reason it cannot be used ("environment variable not found", ...).
[[nodiscard]] std::expected<std::string, std::string> user_profile_dir();

}  // namespace folder_icons
