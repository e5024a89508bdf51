/*
 * Serialises load-change-save work on a record: the guard takes the mutex first and then one or
 * more lock files, and keeps them all until it ends.
 */
#include "vault_store/records_lock.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace vault_store {

namespace {

// A load-change-save takes milliseconds; a holder still at it after this long is not coming back
// soon, and the records stay usable.
constexpr int kWaitRounds = 2000;
constexpr std::chrono::milliseconds kWaitStep{10};

}  // namespace

std::string record_lock_path(std::string_view record) {
  std::string path(record);
  const std::string name = platform::file_name(record);
  // A dot in first position is no extension: "catalog.json" loses its last 5 characters, while
  // ".json" keeps its whole name.
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
    path.resize(path.size() - (name.size() - dot));
  return path + ".zqjob";
}

platform::HeldLock hold_record_file(std::string_view path) {
  for (int round = 0; round < kWaitRounds; ++round) {
    auto held = platform::HeldLock::acquire(path);
    if (held) {
      if (held->created()) (void)platform::set_attributes(path, platform::kAttrHidden);
      return std::move(*held);
    }
    // Waiting helps only against another holder, so other errors end the loop at once; 2000 sleeps
    // of 10 ms give up after about 20 seconds.
    if (held.error().code != platform::kErrorLockViolation) break;
    platform::clock().sleep_for(kWaitStep);
  }
  return {};
}

RecordsLock::RecordsLock(std::mutex& mu, std::string_view lock_file) : mu_(mu) {
  files_.push_back(hold_record_file(lock_file));
}

void RecordsLock::also(std::string_view lock_file) {
  files_.push_back(hold_record_file(lock_file));
}

}  // namespace vault_store
