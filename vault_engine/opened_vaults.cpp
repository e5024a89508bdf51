#include "vault_engine/opened_vaults.h"

#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/container_records.h"
#include "vault_engine/job_lock.h"
#include "vault_engine/journal_seal.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/path_rules.h"
#include "vault_engine/record_reader.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"

namespace vault_engine {

namespace {

[[nodiscard]] bool is_file(const std::string& p) {
  auto info = platform::stat_target(p);
  return info && !info->is_dir();
}

// The folder a container names: its journal's, else its header's; none when it names none.
[[nodiscard]] std::optional<std::string> named_folder(const std::string& container,
                                                      std::string_view id) {
  if (auto bytes = platform::read_file(platform::join(container, kJournalFile))) {
    auto j = read_journal(*bytes);
    // Only the journal an unlock writes before its restore; a lock's, or one that says the vault
    // is locked, belongs to a container that is not done with.
    if (!j || j->state != "unpacking" || !common::ascii_iequals(j->vault_id, id))
      return std::nullopt;
    return j->original_path;
  }
  if (is_file(platform::join(container, kJournalFile))) return std::nullopt;
  if (auto bytes = platform::read_file(platform::join(container, kHeaderFile)))
    if (auto h = read_vault_header(*bytes); h && common::ascii_iequals(h->vault_id, id))
      return h->original_path;
  return std::nullopt;
}

// A library the user's records kept for a vault: its root and the volume serial they kept for
// it (empty when they kept none, or when two records of the same root disagree).
struct KeptLibrary {
  std::string root;
  std::string serial;
};

void keep_library(std::vector<KeptLibrary>& kept, const std::string& root,
                  const std::string& serial) {
  if (root.empty()) return;
  for (auto& k : kept)
    if (vault_store::same_path(k.root, root)) {
      if (k.serial.empty() || serial.empty() || common::ascii_iequals(k.serial, serial)) {
        if (k.serial.empty()) k.serial = serial;
      } else {
        k.serial.clear();
        k.root.clear();  // records that disagree identify nothing
      }
      return;
    }
  kept.push_back({root, serial});
}

// Whether the library the records kept stands at its root: the same library, not another disk's
// that took its drive letter for a while, nor a folder of the same name made since. The default
// library is in the user's own data folder. Any other is known by its volume (the serial the
// records kept must be the one its drive gives now) and by its own catalog, which names the
// volume it was made on. With no serial kept it cannot be told from another one.
[[nodiscard]] bool is_kept_library(const KeptLibrary& lib) {
  if (lib.root.empty() || !is_drive_folder_path(lib.root) || !platform::is_directory(lib.root))
    return false;
  if (vault_store::same_path(lib.root, vault_store::default_library_dir())) return true;
  if (lib.serial.empty() || !common::ascii_iequals(volume_serial_for(lib.root), lib.serial))
    return false;
  const auto own = vault_store::load_vault_catalog(lib.root);
  return own.volume_serial.empty() || common::ascii_iequals(own.volume_serial, lib.serial);
}

[[nodiscard]] std::vector<KeptLibrary> kept_libraries(const vault_store::VaultRecord* rec,
                                                      const vault_store::VaultProfile& p) {
  std::vector<KeptLibrary> kept;
  if (rec) keep_library(kept, rec->root, rec->volumeSerial);
  keep_library(kept, p.root, p.volume_serial);
  return kept;
}

}  // namespace

void finish_opened_vaults(const std::vector<std::string>& roots, std::vector<std::string>& out) {
  const auto profiles = vault_store::load_vault_profiles();
  const auto catalog = vault_store::load_library_catalog();
  std::vector<std::string> now_open;
  for (const auto& [id, p] : profiles.vaults) {
    // The user's own record of the folder; the disk only tells whether it stands unlocked.
    if (!vault_store::is_safe_vault_id(id) || !is_drive_folder_path(p.original_path) ||
        !platform::is_directory(p.original_path) ||
        platform::exists(p.original_path + std::string(kLockExt)))
      continue;
    auto rec = catalog.vaults.find(id);
    const vault_store::VaultRecord* record = rec != catalog.vaults.end() ? &rec->second : nullptr;
    const std::vector<KeptLibrary> kept = kept_libraries(record, p);
    auto kept_at = [&kept](const std::string& root) {
      for (const auto& k : kept)
        if (vault_store::same_path(k.root, root)) return is_kept_library(k);
      return false;
    };
    // A container the unlock could not remove keeps its catalog record: with the profile saying
    // the unlock ended, both of the user's own records, it is what that unlock left.
    if (p.state == "open" && record && is_drive_folder_path(record->root) &&
        same_folder_path(record->originalPath, p.original_path)) {
      const std::string container = platform::join(record->root, id);
      auto folder = named_folder(container, id);
      if (kept_at(record->root) && platform::exists(container) && folder &&
          same_folder_path(*folder, p.original_path)) {
        // Never under a job that is still at work on it, in this program or another.
        auto lock = EntryLock::take_if_free(record->root, id, JobKind::Repair);
        if (!lock) continue;
        (void)platform::remove_file(platform::join(container, kJournalFile));
        if (remove_tree(container)) {
          lock->release_with_entry();
          std::ignore = vault_store::unregister_vault(id);
          out.push_back(fmt::format("{}: 上次解锁已完成，已删除它留下的加密容器 {}", id,
                                    common::sanitize_utf8(container)));
        } else {
          out.push_back(fmt::format("{}: 上次解锁已完成，但它留下的加密容器 {} 仍未能删除", id,
                                    common::sanitize_utf8(container)));
        }
      }
      continue;
    }
    if (p.state != "locked") continue;
    std::vector<std::string> places;
    auto offer = [&places](const std::string& root) {
      // A share or a device is reached before it can be judged.
      if (!is_drive_folder_path(root)) return;
      for (const auto& r : places)
        if (vault_store::same_path(r, root)) return;
      places.push_back(root);
    };
    for (const auto& r : roots) offer(r);
    for (const auto& k : kept)
      if (!k.root.empty()) offer(k.root);
    bool container_seen = false;
    for (const auto& root : places)
      if (platform::exists(platform::join(root, id))) container_seen = true;
    // Only the libraries the records kept, each the same library as when they were kept, tell
    // anything: one that is not there (a drive unplugged, a folder renamed) may still hold the
    // vault, and another disk at its letter holds nothing of it.
    bool all_kept_here = !kept.empty();
    for (const auto& k : kept) all_kept_here = all_kept_here && is_kept_library(k);
    if (!all_kept_here) continue;
    if (!container_seen) {
      // An unlock that could not save its records: the folder stands, no lock file and no
      // container are left of the vault, so nothing of it is locked any more.
      now_open.push_back(id);
      std::ignore = vault_store::unregister_vault(id);
      out.push_back(
          fmt::format("{}: 文件夹 {} 已解锁（上次解锁未能更新记录），已把记录更正为未加密", id,
                      common::sanitize_utf8(p.original_path)));
      continue;
    }
    // An unlock that stopped after it retired its journal: the folder stands and no lock file
    // opens the container any more. The container is kept: nothing here proves that the folder
    // holds all of it (the lock file may have been removed by hand and a new folder made). The
    // catalog forgets it, so that no later start takes it for what a finished unlock left.
    for (const auto& k : kept) {
      const std::string container = platform::join(k.root, id);
      if (!platform::is_directory(container) ||
          platform::stat_entry(platform::join(container, kJournalFile)))
        continue;
      if (is_file(platform::join(container, kHeaderFile))) {
        auto folder = named_folder(container, id);
        if (!folder || !same_folder_path(*folder, p.original_path)) continue;
      }
      now_open.push_back(id);
      std::ignore = vault_store::unregister_vault(id);
      out.push_back(fmt::format(
          "{}: 文件夹 {} 已解锁（没有带锁入口，上次解锁未能更新记录），已把记录更正为未加密；"
          "加密容器 {} 已保留，确认文件夹完整后可手动删除",
          id, common::sanitize_utf8(p.original_path), common::sanitize_utf8(container)));
      break;
    }
  }
  if (!now_open.empty()) {
    auto lock = vault_store::profiles_write_lock();
    auto now = vault_store::load_vault_profiles();
    for (const auto& id : now_open)
      if (auto it = now.vaults.find(id); it != now.vaults.end()) it->second.state = "open";
    std::ignore = vault_store::save_vault_profiles(now);
  }
}

void record_relocked_vaults(std::vector<std::string>& out) {
  const auto profiles = vault_store::load_vault_profiles();
  const auto catalog = vault_store::load_library_catalog();
  struct Relocked {
    std::string old_id;
    vault_store::VaultProfile next;
  };
  std::vector<Relocked> found;
  for (const auto& [id, p] : profiles.vaults) {
    const std::string shell = p.original_path + std::string(kLockExt);
    if (p.state != "open" || !is_drive_folder_path(p.original_path) ||
        platform::stat_entry(p.original_path) || !is_file(shell))
      continue;
    auto shell_bytes = platform::read_file(shell);
    if (!shell_bytes) continue;
    auto info = parse_shell_info(*shell_bytes);
    if (!info) continue;
    auto new_id = shell_info_id(*info);
    // Only a later lock of the folder under an id of its own that no profile knows yet.
    if (!new_id || !vault_store::is_safe_vault_id(*new_id) || common::ascii_iequals(*new_id, id) ||
        profiles.vaults.count(*new_id))
      continue;
    // The user's catalog holds the lock's own record of it (made before its journal), in the
    // library the re-lock takes from the profile, and that library is the one it was.
    auto rec = catalog.vaults.find(*new_id);
    if (rec == catalog.vaults.end() || rec->second.imported ||
        !is_drive_folder_path(rec->second.root) ||
        !vault_store::same_path(rec->second.root, p.root) ||
        !same_folder_path(rec->second.originalPath, p.original_path) ||
        !is_kept_library({rec->second.root, rec->second.volumeSerial}))
      continue;
    const std::string container = platform::join(rec->second.root, *new_id);
    // Its journal, sealed for this user, says the lock finished...
    auto journal_bytes = platform::read_file(platform::join(container, kJournalFile));
    if (!journal_bytes) continue;
    auto journal = read_journal_file(*journal_bytes);
    if (!journal || !journal->sealed || journal->journal.state != "locked" ||
        !common::ascii_iequals(journal->journal.vault_id, *new_id) ||
        !same_folder_path(journal->journal.original_path, p.original_path))
      continue;
    // ...and its header carries the profile's own key slots: a re-lock keeps the keys.
    auto header_bytes = platform::read_file(platform::join(container, kHeaderFile));
    if (!header_bytes) continue;
    auto header = read_vault_header(*header_bytes);
    if (!header || !common::ascii_iequals(header->vault_id, *new_id) ||
        !same_folder_path(header->original_path, p.original_path) ||
        (p.salt_p.empty() && p.salt_r.empty()) || header->salt_p != p.salt_p ||
        header->salt_r != p.salt_r || header->wrapped_dek_p != p.wrapped_dek_p ||
        header->wrapped_dek_r != p.wrapped_dek_r)
      continue;
    // What the re-lock would have recorded: the same keys, one more lock.
    vault_store::VaultProfile next = p;
    next.id = *new_id;
    next.shell_path = shell;
    next.root = common::sanitize_utf8(rec->second.root);
    next.volume_serial = rec->second.volumeSerial;
    next.last_locked_at = platform::unix_now_secs();
    next.state = "locked";
    next.password_set = true;
    next.lock_counter = p.lock_counter == UINT64_MAX ? p.lock_counter : p.lock_counter + 1;
    found.push_back({id, std::move(next)});
  }
  if (found.empty()) return;
  auto lock = vault_store::profiles_write_lock();
  auto now = vault_store::load_vault_profiles();
  for (auto& [old_id, next] : found) {
    auto it = now.vaults.find(old_id);
    // Changed meanwhile (the re-lock saved its records after all): nothing to set right.
    if (it == now.vaults.end() || it->second.state != "open" || now.vaults.count(next.id)) continue;
    now.vaults.erase(it);
    // Older profiles of the folder are hidden by this one in the list; they go as after a lock.
    std::erase_if(now.vaults, [&next](const auto& entry) {
      return vault_store::path_key(entry.second.original_path) ==
             vault_store::path_key(next.original_path);
    });
    out.push_back(
        fmt::format("{}: 文件夹 {} 已重新加密（上次加密未能更新记录），已把记录更正为已加密",
                    next.id, common::sanitize_utf8(next.original_path)));
    now.vaults[next.id] = std::move(next);
  }
  std::ignore = vault_store::save_vault_profiles(now);
}

}  // namespace vault_engine
