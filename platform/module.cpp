#include "platform/module.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "platform/env.h"
#include "platform/path.h"

namespace platform {

std::optional<std::string> module_file_name(const void* address) {
  Dl_info info{};
  if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
    return std::nullopt;
  std::string host = info.dli_fname;
  // The main program is reported by the name it was started with; resolve it like the kernel.
  if (host.find('/') == std::string::npos) return current_exe();
  char buf[PATH_MAX];
  if (::realpath(host.c_str(), buf)) host = buf;
  return from_host(host);
}

}  // namespace platform
