#include "platform/file_io_extra.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Status write_all_at(const File& file, uint64_t offset, std::span<const uint8_t> data) {
  if (!file.is_open()) return os_error(kErrorInvalidHandle);
  while (!data.empty()) {
    ssize_t w = ::pwrite(file.native_handle(), data.data(), data.size(), off_t(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    data = data.subspan(size_t(w));
    offset += uint64_t(w);
  }
  return {};
}

void start_writeback(const File& file, uint64_t offset, uint64_t length) {
  if (file.is_open())
    (void)::sync_file_range(file.native_handle(), off64_t(offset), off64_t(length),
                            SYNC_FILE_RANGE_WRITE);
}

void prefetch(const File& file, uint64_t offset, uint64_t length) {
  if (file.is_open())
    (void)::posix_fadvise(file.native_handle(), off_t(offset), off_t(length), POSIX_FADV_WILLNEED);
}

void release_cached(const File& file, uint64_t offset, uint64_t length) {
  if (file.is_open())
    (void)::posix_fadvise(file.native_handle(), off_t(offset), off_t(length), POSIX_FADV_DONTNEED);
}

bool set_direct_io(const File& file, bool on) {
  if (!file.is_open()) return false;
  int flags = ::fcntl(file.native_handle(), F_GETFL);
  if (flags < 0) return false;
  int want = on ? (flags | O_DIRECT) : (flags & ~O_DIRECT);
  return want == flags || ::fcntl(file.native_handle(), F_SETFL, want) == 0;
}

}  // namespace platform
