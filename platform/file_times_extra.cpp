/*
 * Converts between Unix timespecs and FILETIME counts to read and set file times by path or by
 * open handle, and syncs the file system behind a path. Reading takes a stat and passes its mtime
 * through to_file_time. Setting checks the range first, converts with from_file_time, then stamps
 * both times in one call.
 */
#include "platform/file_times_extra.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/try.h"
#include "platform/internal.h"
#include "platform/path.h"

namespace platform {

namespace {

// The sum is formed in 128 bits because tv_sec * 10'000'000 can overflow int64_t for extreme
// times. One second after 1970 gives 116'444'736'010'000'000.
uint64_t to_file_time(const struct timespec& t) {
  // Times before 1601 do not exist on Windows.
  __int128 v = (__int128)t.tv_sec * 10'000'000 + t.tv_nsec / 100 + (__int128)kFileTimeUnixEpoch;
  if (v < 0) return 0;
  if (v > (__int128)INT64_MAX) return uint64_t(INT64_MAX);
  return uint64_t(v);
}

struct timespec from_file_time(uint64_t ft) {
  // Both callers refuse values above INT64_MAX first, so the cast cannot turn negative.
  int64_t rel = int64_t(ft) - int64_t(kFileTimeUnixEpoch);
  struct timespec t;
  t.tv_sec = rel / 10'000'000;
  int64_t rem = rel % 10'000'000;
  // Division truncates toward zero, while tv_nsec must not be negative. One tick before 1970, rel
  // is -1: tv_sec 0 and rem -1 become tv_sec -1 and tv_nsec 999'999'900.
  if (rem < 0) {
    rem += 10'000'000;
    t.tv_sec -= 1;
  }
  t.tv_nsec = long(rem * 100);
  return t;
}

}  // namespace

Result<uint64_t> last_write_file_time(std::string_view path) {
  auto host = BC_TRY(to_host(path));
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return std::unexpected(detail::errno_error(host));
  return to_file_time(st.st_mtim);
}

Result<uint64_t> last_write_file_time(const File& file) {
  struct stat st;
  if (!file.is_open()) return os_error(kErrorInvalidHandle);
  if (::fstat(file.native_handle(), &st) != 0) return std::unexpected(last_os_error());
  return to_file_time(st.st_mtim);
}

Status set_file_times(std::string_view path, uint64_t last_access, uint64_t last_write) {
  detail::note_file_change("times", path);
  if (last_access > uint64_t(INT64_MAX) || last_write > uint64_t(INT64_MAX))
    return os_error(kErrorInvalidParameter);
  auto host = BC_TRY(to_host(path));
  struct timespec ts[2] = {from_file_time(last_access), from_file_time(last_write)};
  if (::utimensat(AT_FDCWD, host.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(detail::errno_error(host));
  return {};
}

Status set_file_times(const File& file, uint64_t last_access, uint64_t last_write) {
  if (last_access > uint64_t(INT64_MAX) || last_write > uint64_t(INT64_MAX))
    return os_error(kErrorInvalidParameter);
  if (!file.is_open()) return os_error(kErrorInvalidHandle);
  struct timespec ts[2] = {from_file_time(last_access), from_file_time(last_write)};
  if (::futimens(file.native_handle(), ts) != 0) return std::unexpected(last_os_error());
  return {};
}

Status flush_volume(std::string_view path) {
  auto host = BC_TRY(to_host(path));
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(detail::errno_error(host));
  int r = ::syncfs(fd);
  // Taken before close, which may change errno.
  OsError e = last_os_error();
  ::close(fd);
  if (r != 0) return std::unexpected(e);
  return {};
}

}  // namespace platform
