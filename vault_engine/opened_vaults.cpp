#include "vault_engine/opened_vaults.h"

#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/container_records.h"
#include "vault_engine/job_lock.h"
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
    // A container the unlock could not remove keeps its catalog record: with the profile saying
    // the unlock ended, both of the user's own records, it is what that unlock left.
    auto rec = catalog.vaults.find(id);
    if (p.state == "open" && rec != catalog.vaults.end() &&
        is_drive_folder_path(rec->second.root) &&
        same_folder_path(rec->second.originalPath, p.original_path)) {
      const std::string container = platform::join(rec->second.root, id);
      auto folder = named_folder(container, id);
      if (platform::exists(container) && folder && same_folder_path(*folder, p.original_path)) {
        // Never under a job that is still at work on it, in this program or another.
        auto lock = EntryLock::take_if_free(rec->second.root, id, JobKind::Repair);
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
      for (const auto& r : places)
        if (vault_store::same_path(r, root)) return;
      places.push_back(root);
    };
    for (const auto& r : roots) offer(r);
    if (rec != catalog.vaults.end()) offer(rec->second.root);
    if (!p.root.empty()) offer(p.root);
    bool container_seen = false;
    for (const auto& root : places)
      if (platform::exists(platform::join(root, id))) container_seen = true;
    // A library that is not there (a drive unplugged, a folder renamed) may still hold it.
    bool library_there = false, library_missing = false;
    for (const std::string* kept : {rec != catalog.vaults.end() ? &rec->second.root : nullptr,
                                    p.root.empty() ? nullptr : &p.root})
      if (kept) (platform::is_directory(*kept) ? library_there : library_missing) = true;
    // An unlock that could not save its records: the folder stands, no lock file and no
    // container are left of the vault, so nothing of it is locked any more.
    if (!container_seen && library_there && !library_missing) {
      now_open.push_back(id);
      std::ignore = vault_store::unregister_vault(id);
      out.push_back(
          fmt::format("{}: 文件夹 {} 已解锁（上次解锁未能更新记录），已把记录更正为未加密", id,
                      common::sanitize_utf8(p.original_path)));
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

}  // namespace vault_engine
