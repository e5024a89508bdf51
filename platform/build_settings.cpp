/*
 * Reports the compile-time build settings and lets the release flag gate two run-time behaviours:
 * environment overrides are read only in a test build, and the inspector variables are removed
 * only in a release build.
 */
#include "platform/build_settings.h"

#include <cstdlib>

#include "platform/env.h"

// Set by cmake/build_settings.cmake; no silent default.
#if !defined(BC_RELEASE_BUILD) || !defined(BC_SERVICE_ORIGIN) || !defined(BC_UPDATER_PUBKEY)
#error "BC_RELEASE_BUILD, BC_SERVICE_ORIGIN and BC_UPDATER_PUBKEY come from the build settings"
#endif

namespace platform {

bool release_build() {
  return BC_RELEASE_BUILD != 0;
}

std::string_view built_in_service_origin() {
  return BC_SERVICE_ORIGIN;
}

std::string_view built_in_updater_pubkey() {
  return BC_UPDATER_PUBKEY;
}

std::optional<std::string> test_setting(std::string_view variable) {
  if (release_build()) return std::nullopt;
  auto v = get_env(variable);
  // Unset and empty both give nullopt, so a caller can fall back on the built-in value.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

void clear_remote_control_variables() {
  if (!release_build()) return;
  // Host variables that WebKit reads itself, not the machine's environment.
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"})
    ::unsetenv(name);
}

}  // namespace platform
