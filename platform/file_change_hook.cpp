// The counting of file changes for the test seam in file_change_hook.h.
#include "platform/file_change_hook.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "common/text.h"
#include "platform/build_settings.h"
#include "platform/internal.h"

namespace platform::detail {

namespace {

// Numbers file changes and can log them, or end or pause the process at a chosen number. Callers
// report a change through note_file_change before making it; the settings are read once, on the
// first call, and a shared atomic counter gives each counted change its own number, across threads
// too.
struct Settings {
  uint64_t stop_at = 0, hold_at = 0;
  std::string under;  // lower case
  std::string log;
  bool active = false;
};

uint64_t number(std::string_view variable) {
  // Unset or non-numeric text gives 0, which matches no change since counting starts at 1.
  auto v = test_setting(variable);
  return v ? std::strtoull(v->c_str(), nullptr, 10) : 0;
}

const Settings& settings() {
  // Read once: the variables are set by whoever starts the process.
  static const Settings s = [] {
    Settings s;
    s.stop_at = number(kFsStopAtVariable);
    s.hold_at = number(kFsHoldAtVariable);
    s.under = common::ascii_lower(test_setting(kFsChangesUnderVariable).value_or(""));
    s.log = test_setting(kFsChangeLogVariable).value_or("");
    // A path filter alone does not switch the counting on.
    s.active = s.stop_at || s.hold_at || !s.log.empty();
    return s;
  }();
  return s;
}

std::atomic<uint64_t> g_changes{0};

}  // namespace

void note_file_change(std::string_view kind, std::string_view path) {
  const Settings& s = settings();
  if (!s.active) return;
  // A change filtered out here takes no number.
  if (!s.under.empty() && common::ascii_lower(path).find(s.under) == std::string::npos) return;
  const uint64_t n = g_changes.fetch_add(1) + 1;
  // Logged before the stop or hold, so the log includes the change at which the process ends.
  if (!s.log.empty()) {
    std::string line = std::to_string(n) + " " + std::string(kind) + " " + std::string(path) + "\n";
    int fd = ::open(s.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::ignore = ::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  if (n == s.stop_at) std::_Exit(kFsStoppedExitCode);  // as abrupt as a kill
  if (n == s.hold_at) ::raise(SIGSTOP);
}

}  // namespace platform::detail
