#pragma once
// Release versions as the update manifest names them: "MAJOR.MINOR.PATCH", optionally with a
// pre-release ("-beta.2", ordered below the release) and build data ("+…", ignored).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace app_shell::updater {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

[[nodiscard]] std::expected<Version, std::string> parse_version(std::string_view text);
// <0, 0, >0 as a is older, equal, newer than b.
int compare_versions(const Version& a, const Version& b);
// True when `candidate` is a newer version than `running`; a text that is no version never is.
bool is_newer(std::string_view candidate, std::string_view running);

}  // namespace app_shell::updater
