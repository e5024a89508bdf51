#pragma once
// File times at the precision Windows keeps them (100-ns units since 1601, FILETIME), and a
// flush of a whole volume.
#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "platform/fs.h"

namespace platform {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpoch = 116'444'736'000'000'000ull;

// Last-write time of the entry itself (a link is not followed), as a FILETIME.
[[nodiscard]] Result<uint64_t> last_write_file_time(std::string_view path);
[[nodiscard]] Result<uint64_t> last_write_file_time(const File& file);
// SetFileTime with the last-access and last-write times; the creation time is left alone.
[[nodiscard]] Status set_file_times(std::string_view path, uint64_t last_access,
                                    uint64_t last_write);
[[nodiscard]] Status set_file_times(const File& file, uint64_t last_access, uint64_t last_write);

// Flushes everything written to the volume that holds `path` (files and folder entries alike),
// as FlushFileBuffers on the volume does: one call instead of one flush per file.
[[nodiscard]] Status flush_volume(std::string_view path);

}  // namespace platform
