/*
 * Delegates the write to the platform layer and turns the step that failed into the caller's
 * wording.
 */
#include "vault_store/atomic_write.h"

#include <fmt/format.h>

#include "platform/fs.h"

namespace vault_management {

std::expected<void, std::string> write_atomic(std::string_view target, std::string_view bytes,
                                              const AtomicWriteTexts& texts) {
  using Step = platform::AtomicWriteStep;
  auto done = platform::write_file_atomic_steps(target, bytes, /*keep_temp_on_failure=*/true);
  if (done) return {};
  // The rename text is the starting choice, so a step without its own case still gets a usable
  // pattern.
  std::string_view pattern = texts.replace;
  switch (done.error().step) {
    case Step::Create:
      pattern = texts.create;
      break;
    case Step::Write:
      pattern = texts.write;
      break;
    case Step::Flush:
      pattern = texts.flush;
      break;
    case Step::Replace:
      break;
  }
  // Patterns arrive at run time, so a malformed one throws fmt::format_error here instead of
  // failing the build.
  return std::unexpected(fmt::format(fmt::runtime(pattern), target, done.error().error.display()));
}

}  // namespace vault_management
