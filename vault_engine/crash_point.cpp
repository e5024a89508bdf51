#include "vault_engine/crash_point.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/build_settings.h"

namespace vault_engine {

void crash_point(std::string_view step) {
  // Set once by whoever starts the process; read once, the steps sit on hot paths. A release
  // build never stops at a point.
  static const std::optional<std::string> at = platform::test_setting("BC_VAULT_CRASH_AT");
  if (!at || step != *at) return;
  // No unwinding, no flushing of buffers, no exit handlers: as abrupt as a kill.
  std::_Exit(86);
}

}  // namespace vault_engine
