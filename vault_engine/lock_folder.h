#pragma once
// Locking a folder: its content is packed into an encrypted container in a library root and a
// lock file takes its place. Every step leaves the disk in a state the start-up repair can
// finish or undo.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vault_engine/container_records.h"
#include "vault_engine/vault_events.h"
#include "vault_engine/vault_keys.h"

namespace vault_engine {

struct LockOutcome {
  std::string vault_id;
  std::string recovery_code;
  std::string leftover_temp;  // the moved-aside folder when it could not be removed completely
  uint64_t file_count = 0;
  uint64_t dir_count = 0;
  uint64_t total_bytes = 0;
  uint64_t payload_bytes = 0;
  bool temp_left = false;
  uint64_t lock_counter = 0;    // sealed in the manifest and written into the lock file
  std::string key_fingerprint;  // of the data key, for the vault's profile
};

// Without key material the password must pass the rule and new keys are made; with it (a
// re-lock) the password is not used. Progress goes to `progress(context, phase, done, total)`.
[[nodiscard]] std::expected<LockOutcome, std::string> lock_folder(
    std::string_view folder, std::string_view root, std::string_view password,
    const std::optional<KeyMaterial>& key_material, bool hide_lock, void* context,
    ProgressFn progress);

// Writes payload, manifest and header into the staging folder.
[[nodiscard]] std::expected<LockOutcome, std::string> pack_container(
    std::string_view folder, std::string_view staging, std::string_view password,
    const std::optional<KeyMaterial>& key_material, void* context, ProgressFn progress);

namespace detail {
struct PackResult {
  LockOutcome outcome;
  VaultManifest manifest;
};
// The same operations with given Argon2id parameters; only tests pass anything but kFixedKdf.
[[nodiscard]] std::expected<PackResult, std::string> pack_container_with(
    std::string_view folder, std::string_view staging, std::string_view password,
    const std::optional<KeyMaterial>& key_material, void* context, ProgressFn progress,
    const KdfParams& kdf);
[[nodiscard]] std::expected<LockOutcome, std::string> lock_folder_with(
    std::string_view folder, std::string_view root, std::string_view password,
    const std::optional<KeyMaterial>& key_material, bool hide_lock, void* context,
    ProgressFn progress, const KdfParams& kdf);
// The folder path as stored: separators unified, no trailing separator, "." and ".." folded for
// an absolute path.
std::string tidy_folder_path(std::string_view folder);
}  // namespace detail

}  // namespace vault_engine
