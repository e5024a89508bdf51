#include "vault_management/cleanup_commands.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/container_records.h"
#include "vault_engine/journal_repair.h"
#include "vault_engine/own_vaults.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/restore_container.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"

namespace vault_management {

namespace {

uint64_t add_saturating(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// A symbolic link or junction: a reparse point whose tag has the name-surrogate bit.
[[nodiscard]] bool is_link(const platform::FileInfo& info) {
  return info.is_link() && (info.reparse_tag & platform::kReparseTagNameSurrogateBit) != 0;
}

// The size a listed entry adds: a folder its content, a file its length, a link nothing.
uint64_t entry_size(const std::string& path, const platform::FileInfo& info) {
  if (is_link(info)) return 0;
  if (info.is_dir()) return dir_size(path);
  return info.size;
}

[[nodiscard]] bool is_existing_file(std::string_view path) {
  return platform::is_file(path);
}

// Anything at all at the path, a dangling link included.
[[nodiscard]] bool anything_at(std::string_view path) {
  return platform::stat_entry(path).has_value() || platform::stat_target(path).has_value();
}

// The libraries the journal repair walks, then those only a drive scan finds: the hint only
// reads, and an orphan there is one 「找回」 can bring back.
std::vector<std::string> library_roots() {
  std::vector<std::string> roots = vault_engine::OwnVaults::load().repair_roots();
  for (auto& root : vault_store::list_library_roots())
    if (!vault_engine::contains_path(root, roots)) roots.push_back(std::move(root));
  return roots;
}

// The container's header, when it can be read.
std::optional<vault_engine::VaultHeader> read_header(const std::string& entry) {
  auto bytes = platform::read_file(platform::join(entry, vault_engine::kHeaderFile));
  if (!bytes) return std::nullopt;
  auto header = vault_engine::read_vault_header(*bytes);
  if (!header) return std::nullopt;
  return std::move(*header);
}

// The backup holds a file that the folder does not hold with the same size and time: perhaps the
// only copy of it (a folder that stood in the way of a restore, or work done in a restored folder
// before it was moved aside). A link holds nothing; while the folder is gone (locked again) its
// files cannot be matched and the backup counts.
[[nodiscard]] bool holds_files_found_nowhere_else(const std::string& backup,
                                                  const platform::FileInfo& info,
                                                  const std::string& folder) {
  if (is_link(info)) return false;
  if (!info.is_dir()) return true;
  bool unique = false;
  (void)platform::walk(backup, [&](const std::string& rel, const platform::FileInfo& f) {
    if (f.is_dir() || f.is_link()) return true;
    auto there = platform::stat_entry(platform::join(folder, rel));
    unique = !there || there->is_dir() || there->is_link() || there->size != f.size ||
             there->modified_unix_ms != f.modified_unix_ms;
    return !unique;
  });
  return unique;
}

struct Orphan {
  std::string vault_id;
  std::string original_path;
  uint64_t bytes = 0;
};

std::vector<Orphan> find_orphans() {
  std::vector<Orphan> out;
  std::set<std::string> seen;
  for (const auto& root : library_roots()) {
    auto list = platform::list_dir(root);
    if (!list) continue;
    for (const auto& e : *list) {
      std::string entry = platform::join(root, e.name);
      if (!platform::is_directory(entry)) continue;
      std::string header_path = platform::join(entry, vault_engine::kHeaderFile);
      if (!is_existing_file(header_path)) continue;
      // A container with a journal in any state belongs to a lock, an unlock or the repair.
      if (is_existing_file(platform::join(entry, vault_engine::kJournalFile))) continue;
      auto header = read_header(entry);
      if (!header) continue;
      if (header->shell_path.empty() || anything_at(header->shell_path)) continue;
      if (!seen.insert(header->vault_id).second) continue;
      out.push_back({common::sanitize_utf8(header->vault_id),
                     common::sanitize_utf8(header->original_path), dir_size(entry)});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Orphan& a, const Orphan& b) { return a.bytes > b.bytes; });
  return out;
}

}  // namespace

uint64_t dir_size(std::string_view folder) {
  // The listing leaves out entries it cannot read, so one bad entry never ends the walk.
  auto list = platform::list_dir(folder);
  if (!list) return 0;
  uint64_t total = 0;
  for (const auto& e : *list)
    total = add_saturating(total, entry_size(platform::join(folder, e.name), e.info));
  return total;
}

nlohmann::json vault_cleanup_hint() {
  nlohmann::json orphans = nlohmann::json::array();
  uint64_t orphan_bytes = 0;
  for (const auto& o : find_orphans()) {
    orphan_bytes = add_saturating(orphan_bytes, o.bytes);
    orphans.push_back(
        {{"bytes", o.bytes}, {"originalPath", o.original_path}, {"vaultId", o.vault_id}});
  }

  nlohmann::json backups = nlohmann::json::array();
  uint64_t backup_bytes = 0;
  uint64_t unique_backups = 0;
  for (const auto& profile : vault_store::list_vault_profiles_json()) {
    auto it = profile.find("originalPath");
    if (it == profile.end() || !it->is_string()) continue;
    std::string folder = it->get<std::string>();
    if (folder.empty()) continue;
    std::string name = platform::file_name(folder);
    std::string parent = platform::parent(folder);
    if (name.empty() || name == ".." || parent.empty()) continue;
    std::string prefix = name + ".zqbak-";
    auto list = platform::list_dir(parent);
    if (!list) continue;
    for (const auto& e : *list) {
      std::string entry_name = common::sanitize_utf8(e.name);
      if (!entry_name.starts_with(prefix)) continue;
      std::string path = platform::join(parent, e.name);
      uint64_t bytes = entry_size(path, e.info);
      backup_bytes = add_saturating(backup_bytes, bytes);
      if (holds_files_found_nowhere_else(path, e.info, folder)) ++unique_backups;
      backups.push_back({{"bytes", bytes}, {"path", common::sanitize_utf8(path)}});
    }
  }

  // Plaintext left beside a vault's folder: by a finished lock that could not remove the folder
  // it moved aside (the repair has told the user about it), and by unlocks that stopped halfway
  // (hidden restore folders the repair could not remove). Listed like the backups.
  auto add_leftover = [&](const std::string& left) {
    std::string text = common::sanitize_utf8(left);
    for (const auto& b : backups)
      if (platform::path_equals(b["path"].get<std::string>(), text)) return;
    auto info = platform::stat_entry(left);
    uint64_t bytes = info ? entry_size(left, *info) : 0;
    backup_bytes = add_saturating(backup_bytes, bytes);
    backups.push_back({{"bytes", bytes}, {"path", text}});
  };
  const vault_engine::OwnVaults own = vault_engine::OwnVaults::load();
  for (const auto& root : library_roots()) {
    auto list = platform::list_dir(root);
    if (!list) continue;
    for (const auto& e : *list) {
      std::string entry = platform::join(root, e.name);
      if (auto left = vault_engine::leftover_plain_folder(entry, own)) add_leftover(*left);
      auto header = read_header(entry);
      if (!header) continue;
      for (const auto& left :
           vault_engine::restore_leftovers(header->original_path, header->vault_id))
        add_leftover(left);
    }
  }
  for (const auto& profile : vault_store::list_vault_profiles_json()) {
    auto it = profile.find("originalPath");
    auto id = profile.find("id");
    if (it == profile.end() || !it->is_string() || id == profile.end() || !id->is_string())
      continue;
    for (const auto& left :
         vault_engine::restore_leftovers(it->get<std::string>(), id->get<std::string>()))
      add_leftover(left);
  }

  nlohmann::json out = nlohmann::json::object();
  out["backupBytes"] = backup_bytes;
  out["backupCount"] = static_cast<uint64_t>(backups.size());
  out["backups"] = std::move(backups);
  out["orphanBytes"] = orphan_bytes;
  out["orphanCount"] = static_cast<uint64_t>(orphans.size());
  out["orphans"] = std::move(orphans);
  out["uniqueBackupCount"] = unique_backups;
  return out;
}

nlohmann::json vault_recover_all() {
  nlohmann::json out = nlohmann::json::array();
  for (auto& text : vault_engine::recover_vault_journals()) out.push_back(std::move(text));
  return out;
}

void bind_cleanup_commands(core::CommandTable& table) {
  table.add_sync("vault_cleanup_hint",
                 [](const core::Args&) -> core::CommandResult { return vault_cleanup_hint(); });
  table.add_sync("vault_recover_all",
                 [](const core::Args&) -> core::CommandResult { return vault_recover_all(); });
}

}  // namespace vault_management
