/*
 * Positioned writes that carry on after a partial write or an interrupting signal, and advice to
 * the Linux page cache. The cache calls are hints: their failures are dropped and file contents do
 * not depend on them. release_cached can drop clean pages only, so calling start_writeback on a
 * range some time earlier lets more of it go.
 */
#include "platform/file_io_extra.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace platform {

// pwrite leaves the file position alone. An error can come after part of the data is already
// written.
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

Status write_all_at(const File& file, uint64_t offset,
                    std::span<const std::span<const uint8_t>> parts) {
  if (!file.is_open()) return os_error(kErrorInvalidHandle);
  std::vector<iovec> iov;
  iov.reserve(parts.size());
  for (auto p : parts)
    if (!p.empty()) iov.push_back({const_cast<uint8_t*>(p.data()), p.size()});
  size_t first = 0;
  while (first < iov.size()) {
    // pwritev refuses more than IOV_MAX entries, so longer lists go out in several calls.
    const int n = int(std::min<size_t>(iov.size() - first, IOV_MAX));
    ssize_t w = ::pwritev(file.native_handle(), iov.data() + first, n, off_t(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (w == 0) return os_error(kErrorDiskFull);  // no progress: nothing more will fit
    offset += uint64_t(w);
    // Past what was written: whole parts dropped, a part written in part shortened.
    for (size_t done = size_t(w); done > 0 && first < iov.size();) {
      // With parts of 4 and 6 bytes and 7 written, the first is used up and the second goes on at
      // its byte 3 with 3 left.
      size_t step = std::min(done, iov[first].iov_len);
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + step;
      iov[first].iov_len -= step;
      done -= step;
      if (iov[first].iov_len == 0) ++first;
    }
  }
  return {};
}

// Starts the writing without promising durability; a length of 0 reaches to the end of the file.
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
  // While O_DIRECT is on, buffers, offsets and lengths generally have to be aligned, so callers
  // switch it off for an unaligned tail.
  int want = on ? (flags | O_DIRECT) : (flags & ~O_DIRECT);
  return want == flags || ::fcntl(file.native_handle(), F_SETFL, want) == 0;
}

}  // namespace platform
