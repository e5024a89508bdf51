#pragma once
// Unlocking a folder from its lock file: finding the container, proving the password, restoring
// the folder and forgetting the container afterwards.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_shell/ipc.h"
#include "vault_engine/vault_keys.h"

namespace vault_engine {

struct UnlockOutcome {
  std::string backup_path;
  uint64_t file_count = 0;
  std::string path;
  bool success = true;
  // What could not be cleaned up or recorded after the folder was back; empty when all was.
  std::string warning;
};
// {"backupPath", "fileCount", "path", "success"} in that (sorted) order, then "warning" when set.
nlohmann::json to_json(const UnlockOutcome& o);

// The run's data keys by vault id, filled after each successful unlock; never written to disk.
using RememberedKeyMap = std::map<std::string, std::array<uint8_t, 32>>;
struct RememberedKeysAccess {
  std::unique_lock<std::mutex> lock;
  std::optional<RememberedKeyMap>& keys;  // none until the first key is put in
};
[[nodiscard]] RememberedKeysAccess remembered_keys_lock();

// The folder holding the container of `vault_id`: under the lock file's "root", through the
// catalogs (also after a drive letter changed, by the volume serial), in the libraries, else the
// default library's folder of that id. Never fails; the folder need not exist.
std::string locate_container(std::string_view vault_id, const nlohmann::json& shell_info);
// locate_container's folder when it holds a container's header; else the text that the vault's
// library is not where it was (moved or renamed) and how to find it again.
[[nodiscard]] std::expected<std::string, std::string> find_container(
    std::string_view vault_id, const nlohmann::json& shell_info);

[[nodiscard]] std::expected<UnlockOutcome, std::string> unlock_vault(std::string shell_path,
                                                                     std::string password,
                                                                     app_shell::EventEmitter& app);
[[nodiscard]] std::expected<UnlockOutcome, std::string> unlock_container(
    std::string_view shell_path, std::string_view vault_id, std::string_view container,
    std::span<const uint8_t, 32> key, app_shell::EventEmitter& app);

namespace detail {
// unlock_vault with given Argon2id parameters; only tests pass anything but kFixedKdf.
[[nodiscard]] std::expected<UnlockOutcome, std::string> unlock_vault_with(
    std::string shell_path, std::string password, app_shell::EventEmitter& app,
    const KdfParams& kdf);
// The lock file's "id" after the checks of an unlock ("外壳缺少 id", "外壳 id 非法").
[[nodiscard]] std::expected<std::string, std::string> shell_vault_id(
    const nlohmann::json& shell_info);
}  // namespace detail

}  // namespace vault_engine
