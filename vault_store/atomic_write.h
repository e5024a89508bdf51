#pragma once
// The crash-safe write of one file with a failure in the caller's words: a temporary
// "<target>.tmp" beside it, flushed to disk, renamed over the target, and the folder flushed so
// the rename itself survives a crash (platform::write_file_atomic_steps).
#include <expected>
#include <string>
#include <string_view>

namespace vault_management {

// What a failure at each step says: format patterns where {0} is the target and {1} the host's
// error text.
struct AtomicWriteTexts {
  std::string_view create, write, flush, replace;
};

// The target is either untouched or completely replaced; a temporary file left by a failure
// stays.
[[nodiscard]] std::expected<void, std::string> write_atomic(std::string_view target,
                                                            std::string_view bytes,
                                                            const AtomicWriteTexts& texts);

}  // namespace vault_management
