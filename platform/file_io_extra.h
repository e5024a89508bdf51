#pragma once
// Writing at a position of an open file without moving its file pointer (WriteFile with an
// OVERLAPPED offset), so that several threads can fill one file at once.
#include <cstdint>
#include <span>

#include "platform/error.h"
#include "platform/fs.h"

namespace platform {

[[nodiscard]] Status write_all_at(const File& file, uint64_t offset, std::span<const uint8_t> data);
// The parts one after another from `offset`, in as few calls as the system allows: with writes
// past the cache, one call keeps the disk busy with all of them at once.
[[nodiscard]] Status write_all_at(const File& file, uint64_t offset,
                                  std::span<const std::span<const uint8_t>> parts);

// Starts writing a range of the file to disk without waiting for it, so that a later flush has
// little left to do. Only a hint: failures are ignored.
void start_writeback(const File& file, uint64_t offset, uint64_t length);

// Starts reading a range of the file into the system's file cache without waiting for it, so
// that reads of it soon after find it there. Only a hint: failures are ignored.
void prefetch(const File& file, uint64_t offset, uint64_t length);

// Tells the system that a range of the file will not be read again soon, so that its pages leave
// the file cache now instead of crowding out other files' pages, and so that freeing them does
// not fall to whoever deletes the file. Only a hint: failures are ignored.
void release_cached(const File& file, uint64_t offset, uint64_t length);

// Writes that bypass the system's file cache (FILE_FLAG_NO_BUFFERING): large writes go to the
// disk without first being copied into the cache. While on, every write's buffer, offset and
// length must be multiples of kDirectIoAlign. False when the file system does not offer it.
inline constexpr size_t kDirectIoAlign = 4096;
[[nodiscard]] bool set_direct_io(const File& file, bool on);

}  // namespace platform
