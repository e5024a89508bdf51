#pragma once
// Vault profiles ("vault_profiles.json"): one per container made, an index the interface lists
// and the re-lock, the saved unlock and the password change read.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vault_store/records_lock.h"

namespace vault_store {

// Field order is the key order of the file.
struct VaultProfile {
  std::string id;
  std::string name;
  std::string original_path;
  std::string shell_path;
  std::string root;
  std::string volume_serial;
  int64_t created_at = 0;
  int64_t last_locked_at = 0;
  std::string state = "locked";  // "locked" or "open"
  bool password_set = true;
  std::string password_mode = "independent";  // or "unified"
  bool hide_lock = false;
  std::string recovery_code;  // plain; protected with DPAPI in the file
  std::string salt_p;
  std::string wrapped_dek_p;
  std::string verifier_p;
  std::string salt_r;
  std::string wrapped_dek_r;
  std::string verifier_r;
  uint32_t kdf_memory_kib = 0;
  uint32_t kdf_iterations = 0;
  uint32_t kdf_parallelism = 0;
  // The lock count of the vault's latest container (0: not known, and then not written). A
  // re-lock seals one more; an unlock refuses a container of this vault sealed with fewer.
  uint64_t lock_counter = 0;
  // The fingerprint of the vault's data key (empty: not known yet, and then not written; profiles
  // of older versions have none until the key is seen again). The unlock finds the profiles of a
  // vault by it, whatever its containers' headers say.
  std::string key_fingerprint;
  // The stored protected code when it cannot be opened here (another user or machine):
  // written back unchanged while `recovery_code` stays empty, so the code is not lost.
  std::string recovery_code_sealed;

  bool operator==(const VaultProfile&) const = default;
};

struct Profiles {
  uint32_t version = 1;
  std::map<std::string, VaultProfile> vaults;  // by id

  bool operator==(const Profiles&) const = default;
};

std::string vault_profiles_path();
VaultProfile default_vault_profile();
// Never fails: a missing, unreadable or malformed file gives the empty set.
[[nodiscard]] Profiles load_vault_profiles();
// The file's text read strictly; recovery codes stay in their file form (sealed, base64).
[[nodiscard]] std::expected<Profiles, std::string> parse_profiles(std::string_view text);
// The file's text; a recovery code in plain form is sealed for the current user first.
[[nodiscard]] std::expected<std::string, std::string> profiles_text(const Profiles& set);
[[nodiscard]] std::expected<void, std::string> save_vault_profiles(const Profiles& profiles);
// Inserts or replaces the profile under its own id; the save's failure is the result.
[[nodiscard]] std::expected<void, std::string> put_vault_profile(const VaultProfile& profile);
// Removes the profile stored under exactly this id; the save's failure is the result.
[[nodiscard]] std::expected<void, std::string> remove_vault_profile(std::string_view id);
// Removes every other profile of the same folder (`path_key`); answers how many went, or the
// save's failure.
[[nodiscard]] std::expected<size_t, std::string> remove_vault_profiles_by_path(
    std::string_view folder_path, std::string_view keep_id);
// Trimmed, "/" as "\", lower case: the text two folder paths are compared in.
std::string path_key(std::string_view path);
[[nodiscard]] std::optional<VaultProfile> find_vault_entry(std::string_view id);
// The entries of `vault_profile_list`: newest lock first, one per folder.
std::vector<nlohmann::json> list_vault_profiles_json();

// Command bodies.
nlohmann::json vault_profile_list();
[[nodiscard]] std::expected<nlohmann::json, std::string> vault_profile_remove(std::string_view id);

// Held by this module around each load-change-save of the profile file, against writers in this
// process and in any other (records_lock.h). Code elsewhere that
// loads, changes and saves the profiles itself takes it too (not while calling the functions
// above: it is not recursive).
[[nodiscard]] RecordsLock profiles_write_lock();

}  // namespace vault_store
