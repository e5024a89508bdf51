#pragma once
// I/O failures worded for the user, with a hint at the usual causes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vault_engine {

// The hint for an OS error code (none: the common text alone).
std::string io_error_hint(std::optional<platform::OsError> error);
// "{action} {path}：{error}。原因：{hint}".
std::string io_error_with_hint(std::string_view action, std::string_view path,
                               const platform::OsError& error);

// The room a lock asks for on the library's drive for a folder of `bytes` in `files` files: the
// container with a fixed margin of 256 MiB for the records and the file system (saturating).
[[nodiscard]] uint64_t room_needed(uint64_t bytes, uint64_t files);
// The room an unlock asks for on the folder's drive: the files and folders it writes, each entry
// counted as a whole cluster, with a margin in proportion (saturating). A small folder fits on a
// small drive.
[[nodiscard]] uint64_t restore_room_needed(uint64_t bytes, uint64_t files, uint64_t dirs);
enum class SpaceFor { Lock, Unlock };
// The refusal when `needed` bytes are more than the drive of `path` has free for the caller, in
// the wording of the job; none when they fit or the free space cannot be asked.
[[nodiscard]] std::optional<std::string> short_of_space(std::string_view path, uint64_t needed,
                                                        SpaceFor job);

}  // namespace vault_engine
