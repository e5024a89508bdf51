/*
 * Keeps a copy of a damaged record file before a save replaces it, and words system error codes
 * for messages.
 */
#include "vault_store/vault_files.h"

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace vault_store {

void set_aside_unreadable(std::string_view path,
                          const std::function<bool(std::string_view text)>& readable) {
  if (!platform::is_file(path)) return;
  auto text = platform::read_file(path);
  if (!text || readable(*text)) return;
  // With fail_if_exists, a second call within the same second keeps the first copy.
  std::string aside = fmt::format("{}.unreadable-{}", path, platform::unix_now_secs());
  (void)platform::copy_file(path, aside, /*fail_if_exists=*/true);
}

std::string os_error_text(uint32_t code) {
  return platform::OsError{code}.display();
}

}  // namespace vault_store
