/*
 * Builds the per-user data folder path from LOCALAPPDATA, falling back to the temp folder or the
 * working folder, and reads the clock in seconds.
 */
#include "core/app_paths.h"

#include "common/text.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/path.h"

namespace core {

std::optional<std::string> local_app_data_env() {
  return platform::get_env_text("LOCALAPPDATA");
}

std::string app_data_dir() {
  if (auto base = local_app_data_env()) return platform::join(*base, kAppIdentifier);
  return platform::join(platform::temp_dir(), kAppIdentifier);
}

std::string app_data_dir_or_cwd() {
  if (auto base = local_app_data_env()) return platform::join(*base, kAppIdentifier);
  return ".";
}

// Times before 1970 become 0, and 1999 ms gives 1.
int64_t now_unix_secs() {
  const int64_t ms = platform::clock().now_unix_ms();
  return ms < 0 ? 0 : ms / 1000;
}

}  // namespace core
