/*
 * Deletes the listed context-menu keys through reg, one process per key, and announces the change
 * once if any run succeeded.
 */
#include "core/old_menu_keys.h"

#include <string>

#include "platform/env.h"
#include "platform/process.h"

namespace core {

int delete_old_context_menu_keys(const std::function<void()>& broadcast) {
  if (platform::current_exe().empty()) return 0;
  int deleted = 0;
  for (std::string_view key : kOldContextMenuKeys) {
    platform::ProcessOptions options;
    options.wait = true;            // no time limit
    options.capture_output = true;  // discarded
    options.no_window = true;
    // Without /f, reg would ask for confirmation in a hidden console.
    auto run = platform::create_process(
        "", "reg delete " + platform::quote_arg(std::string(key)) + " /f", options);
    if (run && run->exit_code == 0) ++deleted;
  }
  if (deleted > 0 && broadcast) broadcast();
  return deleted;
}

}  // namespace core
