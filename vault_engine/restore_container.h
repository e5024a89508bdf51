#pragma once
// Restoring a container: the payload is decrypted and checked chunk by chunk into a hidden
// folder beside the target, which then takes the target's place (a folder already there is kept
// as a backup).
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/ipc.h"
#include "vault_engine/container_records.h"

namespace vault_engine {

struct RestoreOutcome {
  std::string backup_path;  // the folder moved aside from the target, or ""
  uint64_t file_count = 0;
};

// The container's manifest, opened with the data key and checked: "manifest.enc" unreadable
// gives the system's text, a seal that does not open "解密失败：数据损坏或密钥错误", bad JSON the
// reader's text, a path that leaves the folder or comes twice a text naming it.
[[nodiscard]] std::expected<VaultManifest, std::string> open_manifest(
    std::string_view container, std::span<const uint8_t, 32> key);

// Called once the restore folder is filled and on disk, before anything at the target moves, with
// the restore folder and the name a folder standing at the target is moved to ("" when none
// stands there). A failure ends the restore with its text, the target untouched.
using BeforeSwap = std::function<std::expected<void, std::string>(const std::string& restore_dir,
                                                                  const std::string& backup)>;

// Restores the container whose manifest `open_manifest` gave into `target`.
[[nodiscard]] std::expected<RestoreOutcome, std::string> restore_container(
    std::string_view container, const VaultManifest& manifest, std::string_view target,
    std::span<const uint8_t, 32> key, app_shell::EventEmitter& app,
    const BeforeSwap& before_swap = {});

// The hidden folder a restore fills: P\.<name>.zqunpack-<pid>, marked with its vault's mark
// (`restore_mark`) before anything goes in; another name of that form (more digits after the
// process id) when a folder of the user's already has this one.
std::string restore_temp_path(std::string_view target, uint32_t pid);

// The restore folders that unlocks of vault `vault_id` left beside `target`, whatever their
// process id: folders of that name form carrying the vault's mark, hidden plaintext copies of a
// container's files. A folder that only looks like one is not listed. None for a target that is
// no folder path on a drive. Only whoever holds the vault's lock (job_lock.h) may remove them.
std::vector<std::string> restore_leftovers(std::string_view target, std::string_view vault_id);
// Removes them, best effort; gives those that are gone.
std::vector<std::string> remove_restore_leftovers(std::string_view target,
                                                  std::string_view vault_id);

}  // namespace vault_engine
