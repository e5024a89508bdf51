/*
 * Finds the file that a code address was loaded from, and loads, queries and frees shared
 * libraries through the dynamic loader. Paths are translated between Windows and host form on the
 * way in and out, and a Library is a bare handle that its holder must free.
 */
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
  // When the path cannot be resolved, the name the loader reported is used as it is.
  if (::realpath(host.c_str(), buf)) host = buf;
  return from_host(host);
}

}  // namespace platform

namespace platform {

std::expected<Library, std::string> load_library(std::string_view name) {
  std::string host;
  // Only a name with a separator is treated as a path; a bare name goes to dlopen unchanged, which
  // searches its usual folders.
  if (name.find_first_of("\\/") != std::string_view::npos) {
    auto translated = to_host(absolute(name));
    if (!translated)
      return std::unexpected(std::string(name) + ": " + translated.error().message());
    host = translated->string();
  } else {
    host = std::string(name);
  }
  ::dlerror();
  void* handle = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : "cannot load " + std::string(name));
  }
  return Library{handle};
}

void* library_symbol(Library library, const char* symbol) {
  if (!library.handle) return nullptr;
  return ::dlsym(library.handle, symbol);
}

void free_library(Library library) {
  if (library.handle) ::dlclose(library.handle);
}

}  // namespace platform
