#include "refresh_notifier/notify_log.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include <fmt/core.h>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "common/app_identity.h"

namespace refresh_notifier {

std::string log_file_path() {
  std::string base;
  try {
    if (auto v = platform::get_env_text("LOCALAPPDATA")) base = *v;
  } catch (...) {
  }
  return platform::join(platform::join(base, common::kAppIdentifier), "dll_debug.log");
}

void notify_helper_log(std::string_view message) {
  try {
    auto file = platform::File::open(log_file_path(), platform::OpenMode::Append);
    if (!file) return;
    int64_t ms = platform::unix_now_ms();
    // A log line that cannot be written is simply missing.
    std::ignore = file->write_all(fmt::format("[{}] [qov-notify] {}\n", ms, message));
    file->close();
  } catch (...) {
    // The log is best effort; a lost line is all that happens.
  }
}

}  // namespace refresh_notifier
