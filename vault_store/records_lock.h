#pragma once
// The user's records (the catalog and the profiles in the data folder) and a library's own
// catalog are read, changed and saved by every program of the machine: a second start of this
// one, and, for a library on a shared drive, the programs of other accounts. Each load-change-save
// holds the record's lock: a mutex among this process's threads, and a lock file beside the
// record (platform/file_lock.h) among processes, so that no writer saves over a change it never
// read.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock.h"

namespace vault_store {

class RecordsLock {
 public:
  // Takes `mu`, then the lock file at `lock_file`.
  RecordsLock(std::mutex& mu, std::string_view lock_file);
  RecordsLock(RecordsLock&&) = default;
  RecordsLock& operator=(RecordsLock&&) = default;
  ~RecordsLock() = default;

  // Another record's lock file too, held until this guard ends.
  void also(std::string_view lock_file);

 private:
  std::unique_lock<std::mutex> mu_;
  std::vector<platform::HeldLock> files_;  // released before the mutex
};

// The lock file of the record file `record`: its name with ".zqjob" for its extension.
[[nodiscard]] std::string record_lock_path(std::string_view record);

// Takes the lock file at `path`, waiting while another process holds it: each holds it for one
// load-change-save only. One that is still held after a long wait (its program hangs) is not
// waited for any longer, nor is one that cannot be made (a read-only drive, a missing folder):
// the writer goes on as a lone writer would.
[[nodiscard]] platform::HeldLock hold_record_file(std::string_view path);

}  // namespace vault_store
