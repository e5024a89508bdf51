/*
 * Prefers the version marked on the running file, with kBuildVersion as fallback.
 */
#include "core/program_version.h"

#include "platform/file_version.h"

namespace core {

std::string program_version() {
  return platform::own_file_version().value_or(std::string(kBuildVersion));
}

}  // namespace core
