/*
 * Stores the vault profiles as one JSON file and answers lookups, removals and the list shown to
 * the user. Loading parses the text and then opens each recovery code; saving seals the codes
 * again and replaces the file atomically. Changes go through a fresh load and a save under one
 * write lock, because the whole set is rewritten each time. Lookups and the list load without that
 * lock. Removing a vault by id drops the profiles of the same folder too, then its catalog entry.
 */
#include "vault_store/vault_profiles.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.h"
#include "common/try.h"
#include "platform/dpapi.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_store/library_catalog.h"
#include "vault_store/storage_drives.h"
#include "vault_store/strict_json.h"
#include "vault_store/vault_files.h"
#include "vault_store/vault_settings.h"

namespace vault_store {

using strict_json::Json;
using strict_json::Read;

namespace {

std::mutex& profiles_mutex() {
  // A local static gives the process one mutex, built on first use, so that its threads all lock
  // the same object.
  static std::mutex m;
  return m;
}

[[nodiscard]] bool profile_map(const std::vector<std::string>& path) {
  // Only the id map itself may repeat a key. A profile inside it has the path ["vaults", id], so a
  // field given twice there makes the file unreadable.
  return path.size() == 1 && path[0] == "vaults";
}

[[nodiscard]] Read<VaultProfile> read_profile(const Json& v) {
  if (!v.is_object()) return std::unexpected("profile is not an object");
  VaultProfile p = default_vault_profile();
  // All the readers run while the array is filled, and the loop below then reports the first
  // failure in this order. Absent fields keep their defaults, which lets files written before a
  // field existed still load.
  Read<void> steps[] = {
      strict_json::read_text(v, "id", p.id),
      strict_json::read_text(v, "name", p.name),
      strict_json::read_text(v, "original_path", p.original_path),
      strict_json::read_text(v, "shell_path", p.shell_path),
      strict_json::read_text(v, "root", p.root),
      strict_json::read_text(v, "volume_serial", p.volume_serial),
      strict_json::read_i64(v, "created_at", p.created_at),
      strict_json::read_i64(v, "last_locked_at", p.last_locked_at),
      strict_json::read_text(v, "state", p.state),
      strict_json::read_flag(v, "password_set", p.password_set),
      strict_json::read_text(v, "password_mode", p.password_mode),
      strict_json::read_flag(v, "hide_lock", p.hide_lock),
      strict_json::read_text(v, "recovery_code", p.recovery_code),
      strict_json::read_text(v, "salt_p", p.salt_p),
      strict_json::read_text(v, "wrapped_dek_p", p.wrapped_dek_p),
      strict_json::read_text(v, "verifier_p", p.verifier_p),
      strict_json::read_text(v, "salt_r", p.salt_r),
      strict_json::read_text(v, "wrapped_dek_r", p.wrapped_dek_r),
      strict_json::read_text(v, "verifier_r", p.verifier_r),
      strict_json::read_u32(v, "kdf_memory_kib", p.kdf_memory_kib),
      strict_json::read_u32(v, "kdf_iterations", p.kdf_iterations),
      strict_json::read_u32(v, "kdf_parallelism", p.kdf_parallelism),
      strict_json::read_u64(v, "lock_counter", p.lock_counter),
      strict_json::read_text(v, "key_fingerprint", p.key_fingerprint),
  };
  for (auto& s : steps)
    if (!s) return std::unexpected(s.error());
  return p;
}

}  // namespace

// Recovery codes still in their file form.
Read<Profiles> parse_profiles(std::string_view text) {
  auto j = BC_TRY(strict_json::parse(text, profile_map));
  if (!j.is_object()) return std::unexpected("not an object");
  Profiles set;
  BC_TRY(strict_json::read_u32(j, "version", set.version));
  if (auto it = j.find("vaults"); it != j.end()) {
    if (!it->is_object()) return std::unexpected("`vaults` is not an object");
    for (auto& [id, value] : it->items()) {
      // One bad profile fails the whole parse, so no partial set can be saved back over the file.
      // The map key, not the "id" inside the value, is what later lookups and removals go by.
      auto p = BC_TRY(read_profile(value));
      set.vaults[id] = std::move(p);
    }
  }
  return set;
}

namespace {

// File form to plain code. A value that is no base64 is a plain code of an older file; one that
// does not open here (another user or machine) is kept sealed so that a later save keeps it.
void open_recovery_code(VaultProfile& p) {
  if (p.recovery_code.empty()) return;
  auto blob = common::base64_decode(p.recovery_code, common::Base64Policy::Records);
  // The text is left as the plain code, and the next save seals it.
  if (!blob) return;
  auto plain = platform::crypt_unprotect(*blob);
  if (!plain) {
    // The value goes back to the file unchanged through sealed_recovery_code, which uses it only
    // while the plain code is empty; hence the clear() after the move.
    p.recovery_code_sealed = std::move(p.recovery_code);
    p.recovery_code.clear();
    return;
  }
  p.recovery_code.assign(plain->begin(), plain->end());
}

[[nodiscard]] std::expected<std::string, std::string> sealed_recovery_code(const VaultProfile& p) {
  // A plain code wins over a kept sealed one, so setting a new code replaces a value that could
  // not be opened here. With neither, the field is written empty.
  if (p.recovery_code.empty()) return p.recovery_code_sealed;
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(p.recovery_code.data()),
                                 p.recovery_code.size());
  auto blob = platform::crypt_protect(bytes);
  if (!blob) return std::unexpected(fmt::format("保护恢复码失败: {}", blob.error().display()));
  return common::base64_encode(*blob);
}

}  // namespace

std::expected<std::string, std::string> profiles_text(const Profiles& set) {
  Json top = Json::object();
  top["version"] = set.version;
  Json vaults = Json::object();
  for (auto& [id, p] : set.vaults) {
    auto code = sealed_recovery_code(p);
    // The whole save is given up when one code cannot be sealed; writing on would lose that code
    // or store it in plain form.
    if (!code) return std::unexpected(code.error());
    Json o = Json::object();
    o["id"] = p.id;
    o["name"] = p.name;
    o["original_path"] = p.original_path;
    o["shell_path"] = p.shell_path;
    o["root"] = p.root;
    o["volume_serial"] = p.volume_serial;
    o["created_at"] = p.created_at;
    o["last_locked_at"] = p.last_locked_at;
    o["state"] = p.state;
    o["password_set"] = p.password_set;
    o["password_mode"] = p.password_mode;
    o["hide_lock"] = p.hide_lock;
    o["recovery_code"] = *code;
    o["salt_p"] = p.salt_p;
    o["wrapped_dek_p"] = p.wrapped_dek_p;
    o["verifier_p"] = p.verifier_p;
    o["salt_r"] = p.salt_r;
    o["wrapped_dek_r"] = p.wrapped_dek_r;
    o["verifier_r"] = p.verifier_r;
    o["kdf_memory_kib"] = p.kdf_memory_kib;
    o["kdf_iterations"] = p.kdf_iterations;
    o["kdf_parallelism"] = p.kdf_parallelism;
    // A zero counter and an empty fingerprint are left out of the file; read_profile accepts their
    // absence.
    if (p.lock_counter) o["lock_counter"] = p.lock_counter;
    if (!p.key_fingerprint.empty()) o["key_fingerprint"] = p.key_fingerprint;
    vaults[id] = std::move(o);
  }
  top["vaults"] = std::move(vaults);
  return strict_json::pretty(top);
}

std::string vault_profiles_path() {
  return platform::join(vault_data_dir(), "vault_profiles.json");
}

VaultProfile default_vault_profile() {
  return VaultProfile{};
}

// A missing, unreadable or unparsable file gives an empty set, not an error, so callers cannot
// tell these cases apart.
Profiles load_vault_profiles() {
  std::string path = vault_profiles_path();
  if (!platform::is_file(path)) return {};
  auto text = platform::read_file(path);
  if (!text) return {};
  auto set = parse_profiles(*text);
  if (!set) return {};
  for (auto& [id, p] : set->vaults) open_recovery_code(p);
  return std::move(*set);
}

std::expected<void, std::string> save_vault_profiles(const Profiles& profiles) {
  if (auto d = platform::create_dir_all(vault_data_dir()); !d)
    return std::unexpected(fmt::format("创建应用数据目录失败: {}", d.error().display()));
  // The text is complete before the old file is touched, so a sealing failure leaves that file as
  // it was.
  auto text = BC_TRY(profiles_text(profiles));
  std::string path = vault_profiles_path();
  // The check uses parse_profiles alone: a code sealed by another user does not make the file
  // count as damaged.
  set_aside_unreadable(path, [](std::string_view t) { return parse_profiles(t).has_value(); });
  return platform::write_file_atomic(path, text, kRecordWriteTexts);
}

RecordsLock profiles_write_lock() {
  // The mutex is not recursive: a thread that holds this guard must not call the put and remove
  // functions below, which take it themselves.
  return RecordsLock(profiles_mutex(), record_lock_path(vault_profiles_path()));
}

std::expected<void, std::string> put_vault_profile(const VaultProfile& profile) {
  auto lock = profiles_write_lock();
  Profiles set = load_vault_profiles();
  set.version = 1;
  set.vaults[profile.id] = profile;
  return save_vault_profiles(set);
}

std::expected<void, std::string> remove_vault_profile(std::string_view id) {
  auto lock = profiles_write_lock();
  Profiles set = load_vault_profiles();
  // An unknown id counts as success, and the file is not rewritten.
  if (set.vaults.erase(std::string(id)) == 0) return {};
  return save_vault_profiles(set);
}

// Gives the form in which folder paths are compared: " D:/Docs " becomes "d:\docs". A trailing
// separator is kept, so "D:\Docs\" has a different key.
std::string path_key(std::string_view path) {
  std::string key = std::string(common::trim_white_space(path));
  std::replace(key.begin(), key.end(), '/', '\\');
  return platform::to_lower(key);
}

std::expected<size_t, std::string> remove_vault_profiles_by_path(std::string_view folder_path,
                                                                 std::string_view keep_id) {
  std::string key = path_key(folder_path);
  // Profiles without an original path have an empty key as well, and an empty argument would
  // otherwise remove them all.
  if (key.empty()) return 0;
  auto lock = profiles_write_lock();
  Profiles set = load_vault_profiles();
  size_t count = std::erase_if(set.vaults, [&](const auto& entry) {
    // An empty keep_id spares nothing, unless a profile is stored under an empty id.
    return entry.first != keep_id && path_key(entry.second.original_path) == key;
  });
  if (count > 0) BC_TRY(save_vault_profiles(set));
  return count;
}

std::optional<VaultProfile> find_vault_entry(std::string_view id) {
  Profiles set = load_vault_profiles();
  auto it = set.vaults.find(std::string(id));
  if (it == set.vaults.end()) return std::nullopt;
  return it->second;
}

std::vector<nlohmann::json> list_vault_profiles_json() {
  Profiles set = load_vault_profiles();
  std::vector<nlohmann::json> entries;
  for (auto& [id, p] : set.vaults) {
    nlohmann::json e = nlohmann::json::object();
    e["id"] = p.id;
    e["name"] = p.name;
    e["originalPath"] = p.original_path;
    e["shellPath"] = p.shell_path;
    e["root"] = p.root;
    e["state"] = p.state;
    e["passwordMode"] = p.password_mode;
    // Empty when the code could not be opened here, since loading then moved it to
    // recovery_code_sealed.
    e["recoveryCode"] = p.recovery_code;
    e["passwordSet"] = p.password_set;
    e["hideLock"] = p.hide_lock;
    e["createdAt"] = p.created_at;
    e["lastLockedAt"] = p.last_locked_at;
    e["drive"] = drive_root(p.root).value_or("");
    e["plainExists"] = !p.original_path.empty() && platform::is_directory(p.original_path);
    // The id comes from a user-editable file: only a safe one may name a folder.
    auto dir = vault_container_dir(p.root, p.id);
    e["containerExists"] = dir && platform::is_file(platform::join(*dir, "header.json"));
    entries.push_back(std::move(e));
  }
  // The newest lock comes first, so the pass below keeps the latest profile of each folder; equal
  // times stay in the order of the map.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a["lastLockedAt"].template get<int64_t>() > b["lastLockedAt"].template get<int64_t>();
  });
  std::vector<std::string> seen;
  std::vector<nlohmann::json> out;
  for (auto& e : entries) {
    std::string key = path_key(e["originalPath"].get<std::string>());
    // Profiles without a path cannot be matched to a folder, so they are all listed.
    if (!key.empty()) {
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
    }
    out.push_back(std::move(e));
  }
  return out;
}

nlohmann::json vault_profile_list() {
  nlohmann::json arr = nlohmann::json::array();
  for (auto& e : list_vault_profiles_json()) arr.push_back(std::move(e));
  return arr;
}

std::expected<nlohmann::json, std::string> vault_profile_remove(std::string_view id_arg) {
  std::string id = std::string(common::trim_white_space(id_arg));
  if (id.empty()) return std::unexpected("档案 id 不能为空");
  auto profile = find_vault_entry(id);
  if (!profile) return std::unexpected("找不到该文件夹的档案");
  // Takes out every profile of the folder, this one included, because the list shows just one of
  // them and an older one would otherwise appear in its place. Each of these calls takes and
  // releases the write lock itself, so no lock may be held around them.
  size_t n = BC_TRY(remove_vault_profiles_by_path(profile->original_path, ""));
  // Still needed for a profile with an empty original path, which the removal by path skips.
  BC_TRY(remove_vault_profile(id));
  BC_TRY(unregister_vault(id));
  nlohmann::json o = nlohmann::json::object();
  // A count of 0 means that the removal by id did the work, so one is reported; three profiles of
  // one folder report 3.
  o["removed"] = n == 0 ? 1 : n;
  o["success"] = true;
  return o;
}

}  // namespace vault_store
