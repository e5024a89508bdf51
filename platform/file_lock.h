#pragma once
// Locks that every process of the machine sees, whichever account runs it: a lock file held as
// LockFileEx holds a range of a file. The lock belongs to the open handle and ends when the
// handle closes or its process ends, however it ends, so a lock nobody holds is one whose owner
// is gone. The range lies past anything the file holds, as Windows programs lock a byte beyond
// their data: the file's text (its owner's record) stays readable to those who are refused.
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

class HeldLock {
 public:
  // Opens the file at `path` (created when missing; share mode read and write) and takes the
  // lock without waiting (LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY). 33 when another
  // handle holds it, in this process or any other; a file replaced while it was being taken is
  // taken again by its new name.
  [[nodiscard]] static Result<HeldLock> acquire(std::string_view path);
  HeldLock() = default;
  HeldLock(HeldLock&& other) noexcept;
  HeldLock& operator=(HeldLock&& other) noexcept;
  ~HeldLock();  // releases; the file stays

  bool held() const { return fd_ >= 0; }
  // This acquire made the file.
  bool created() const { return created_; }
  // Replaces the file's text through the held handle.
  [[nodiscard]] Status write_text(std::string_view text);
  // Deletes the file while the lock is still held, then releases it: whoever opened it meanwhile
  // finds a file that is no longer there and takes the name afresh.
  void remove_and_release();
  void release();

 private:
  HeldLock(int fd, std::string host, bool created)
      : fd_(fd), host_(std::move(host)), created_(created) {}
  int fd_ = -1;
  std::string host_;
  bool created_ = false;
};

// Whether some handle holds the lock of the file at `path` now, found without taking it (so that
// asking never makes an owner's own attempt fail). False when there is no such file.
[[nodiscard]] Result<bool> lock_held(std::string_view path);

}  // namespace platform
