#include "vault_engine/crash_point.h"

#include <cstdlib>

namespace vault_engine {

void crash_point(std::string_view step) {
  const char* at = std::getenv("BC_VAULT_CRASH_AT");
  if (!at || step != at) return;
  // No unwinding, no flushing of buffers, no exit handlers: as abrupt as a kill.
  std::_Exit(86);
}

}  // namespace vault_engine
