// Lock files on the host: open file description locks (F_OFD_SETLK), which belong to the open
// file as LockFileEx's locks belong to the handle, conflict between two opens in one process as
// between processes, and can be tested (F_OFD_GETLK) without being taken.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/internal.h"
#include "platform/path.h"

namespace platform {

namespace {

// One byte far past any record: the text before it stays readable while the lock is held.
constexpr off_t kLockOffset = off_t(1) << 40;

struct flock lock_range(short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockOffset;
  fl.l_len = 1;
  return fl;
}

// The path still names the file open at `fd`: nobody removed or replaced it meanwhile.
[[nodiscard]] bool still_named(int fd, const std::string& host) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(host.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

Result<HeldLock> HeldLock::acquire(std::string_view path) {
  detail::note_file_change("lock", path);
  const std::string host = BC_TRY(to_host(path)).string();
  // A holder that removes its file as it lets go leaves an opener with a file nobody names;
  // the name is taken again then. A handful of rounds is plenty for that to settle.
  for (int round = 0; round < 8; ++round) {
    bool created = false;
    int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      created = fd >= 0;
      if (fd < 0 && errno == EEXIST) continue;
    }
    if (fd < 0) return std::unexpected(detail::errno_error(host));
    struct flock fl = lock_range(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EAGAIN || err == EACCES) return os_error(kErrorLockViolation);
      return os_error(win_error_from_errno(err));
    }
    if (still_named(fd, host)) return HeldLock(fd, host, created);
    ::close(fd);
  }
  return os_error(kErrorSharingViolation);
}

HeldLock::HeldLock(HeldLock&& other) noexcept
    : fd_(other.fd_), host_(std::move(other.host_)), created_(other.created_) {
  other.fd_ = -1;
}

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    host_ = std::move(other.host_);
    created_ = other.created_;
    other.fd_ = -1;
  }
  return *this;
}

HeldLock::~HeldLock() {
  release();
}

Status HeldLock::write_text(std::string_view text) {
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  if (::ftruncate(fd_, 0) != 0) return std::unexpected(last_os_error());
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(last_os_error());
    done += size_t(n);
  }
  return {};
}

void HeldLock::remove_and_release() {
  if (fd_ < 0) return;
  if (still_named(fd_, host_)) ::unlink(host_.c_str());
  release();
}

void HeldLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last handle lets go of the lock
  fd_ = -1;
}

Result<bool> lock_held(std::string_view path) {
  const std::string host = BC_TRY(to_host(path)).string();
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(detail::errno_error(host));
  }
  // Asked for a write lock, the test answers with any lock in the way, shared or exclusive.
  struct flock fl = lock_range(F_WRLCK);
  const int r = ::fcntl(fd, F_OFD_GETLK, &fl);
  const int err = errno;
  ::close(fd);
  if (r != 0) return os_error(win_error_from_errno(err));
  return fl.l_type != F_UNLCK;
}

}  // namespace platform
