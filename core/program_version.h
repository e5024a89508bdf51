#pragma once
// The program's version, as its file's version resource gives it.
#include <string>
#include <string_view>

namespace core {

// This build's own version, compiled in.
inline constexpr std::string_view kBuildVersion = "1.1.80";

// The version the running program's file is marked with by the installer that laid it out (an
// update installs a build marked with the version it offered), else kBuildVersion.
[[nodiscard]] std::string program_version();

}  // namespace core
