#pragma once
// The version a program file carries: on Windows its version resource. A stand-in build's binary
// carries none of its own; the installer marks the copy it lays out with the version it installs,
// in a record at the end of the file (past everything the host's loader reads), so that a program
// reports the version that was installed, as a Windows program does.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Longest version text a mark holds.
inline constexpr size_t kFileVersionMaxLength = 32;

// Whether `version` may be marked: 1..32 characters of digits, ASCII letters, '.', '-' and '+'.
[[nodiscard]] bool is_plain_version(std::string_view version);

// The version the host file is marked with; nothing for an unmarked or unreadable file.
[[nodiscard]] std::optional<std::string> file_version(const std::filesystem::path& host_file);
// The version the running program's own file is marked with (read once).
[[nodiscard]] std::optional<std::string> own_file_version();
// Marks the host file with `version`, replacing a mark it has.
[[nodiscard]] std::expected<void, std::string> mark_file_version(
    const std::filesystem::path& host_file, std::string_view version);

}  // namespace platform
