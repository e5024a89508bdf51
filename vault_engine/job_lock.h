#pragma once
// Who works on what in a library. A job (a lock, an unlock, the start-up repair, the clean-up)
// holds a lock on each library entry it works on, the container "<root>\<vault id>" or a lock's
// staging folder, through the lock file "<root>\<entry>.zqjob" (platform/file_lock.h): every
// program of the machine sees it, whichever account runs it, and it ends with its process however
// that ends. An entry whose lock nobody holds belongs to no live job. The file's text records the
// owner (computer, account, process id and start, job, vault), so that a job refused names it.
// A job that lets go removes the lock file it made and empties one it found; a job that dies
// leaves its file, which the next job to take the entry finds.
// See job_states.md.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"

namespace vault_engine {

inline constexpr std::string_view kJobLockExt = ".zqjob";

enum class JobKind { Lock, Unlock, Repair, Cleanup };

class EntryLock {
 public:
  // The job takes `root\entry`. Held by another job: the refusal, naming the other program and
  // its account. A library where no lock file can be made (a read-only drive) gives a lock that
  // is not held: no job can change anything there, and the job goes on.
  [[nodiscard]] static std::expected<EntryLock, std::string> take(std::string_view root,
                                                                  std::string_view entry,
                                                                  JobKind kind,
                                                                  std::string_view vault_id);
  // As the repair and the clean-up take an entry before they change anything of it: none while a
  // live job holds it.
  [[nodiscard]] static std::optional<EntryLock> take_if_free(std::string_view root,
                                                             std::string_view entry, JobKind kind);
  EntryLock() = default;
  EntryLock(EntryLock&&) = default;
  EntryLock& operator=(EntryLock&&) = default;
  ~EntryLock() { release(); }

  bool held() const { return lock_.held(); }
  // The entry is gone: its lock file goes too (while still held, so nobody takes it meanwhile).
  void release_with_entry();
  // The entry stays: the lock file goes if this job made it, else it stays, emptied of the
  // owner's record.
  void release();

 private:
  platform::HeldLock lock_;
};

// The lock file of a library entry.
[[nodiscard]] std::string entry_lock_path(std::string_view root, std::string_view entry);
// A live job holds the entry now (asked without taking it).
[[nodiscard]] bool entry_busy(std::string_view root, std::string_view entry);

}  // namespace vault_engine
