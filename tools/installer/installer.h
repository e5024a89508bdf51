#pragma once
// What the installer leaves on the stand-in machine: the built program, the Explorer plug-in and
// the refresh notifier under "Program Files\Brindlecove" (the plug-in and notifier in
// "resources"), and the registry entries it writes: the uninstall information, the plug-in's
// classes with their folder verbs, and the lock file's type (its own picture as icon, opened by
// the program). Installing again after a rebuild replaces what changed and nothing else; a
// running program keeps its old file until it ends.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

inline constexpr std::string_view kProduct = "Brindlecove";
inline constexpr std::string_view kLockFileClass = "Brindlecove.LockFile";

struct Installed {
  std::string folder;                // C:\Program Files\Brindlecove
  std::string program;               // the folder's Brindlecove.exe
  std::vector<std::string> written;  // the files replaced this time (Windows paths)
};

// Installs the binaries of `bin_dir` (a build's bin folder) into the current machine. With a
// `version`, the program is marked with it (platform/file_version.h) and reports it: an update's
// installer lays out the build marked with the version it offered. Without one it reports the
// build's own.
[[nodiscard]] std::expected<Installed, std::string> install(const std::filesystem::path& bin_dir,
                                                            std::string_view version = {});

}  // namespace installer
