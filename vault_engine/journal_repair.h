#pragma once
// The start-up repair of lock and unlock jobs that were interrupted, and the upgrade of lock files
// of the older plain-JSON form.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vault_engine {

class OwnVaults;

// One text per event, in the order the work was done. Never fails.
std::vector<std::string> recover_vault_journals();

// True when some element of `roots` is the same path (component by component, "\" and "/"
// alike, the drive letter without regard to case, every other component exactly).
[[nodiscard]] bool contains_path(std::string_view path, const std::vector<std::string>& roots);

// The plaintext folder a finished lock moved aside and could not remove completely (its journal,
// sealed for this user, says "locked" and the folder is still there), for the container folder
// `entry` of one of the user's own vaults; none otherwise. Everything in it is also in the
// container.
[[nodiscard]] std::optional<std::string> leftover_plain_folder(std::string_view entry,
                                                               const OwnVaults& own);

// Held by a lock, the disk part of an unlock and the repair, so that the repair never works on
// a container a running job is changing.
[[nodiscard]] std::unique_lock<std::mutex> vault_disk_work_lock();

}  // namespace vault_engine
