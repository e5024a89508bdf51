#include "vault_engine/journal_repair.h"

#include <tuple>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/atomic_write.h"
#include "vault_engine/container_records.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/opened_vaults.h"
#include "vault_engine/own_vaults.h"
#include "vault_engine/path_rules.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/restore_container.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"

namespace vault_engine {

std::unique_lock<std::mutex> vault_disk_work_lock() {
  static std::mutex mu;
  return std::unique_lock(mu);
}

bool contains_path(std::string_view path, const std::vector<std::string>& roots) {
  for (const auto& r : roots)
    if (vault_store::same_path(path, r)) return true;
  return false;
}

namespace {

[[nodiscard]] bool exists(std::string_view p) {
  return platform::exists(p);
}

[[nodiscard]] bool is_file(std::string_view p) {
  auto info = platform::stat_target(p);
  return info && !info->is_dir();
}

// What the repair may touch is named by journal.json, which anyone can edit: the paths must be
// the ones a lock or unlock of that folder writes, and the id that of the container folder.
[[nodiscard]] bool journal_is_plausible(const Journal& j, std::string_view entry_name) {
  if (!vault_store::is_safe_vault_id(j.vault_id) ||
      common::ascii_lower(j.vault_id) != common::ascii_lower(entry_name))
    return false;
  if (!is_safe_folder_path(j.original_path)) return false;
  if (!platform::path_equals(platform::normalize(j.shell_path),
                             platform::normalize(j.original_path + std::string(kLockExt))))
    return false;
  if (!j.tmp_rename.empty()) {
    std::string expected =
        platform::join(platform::parent(j.original_path),
                       platform::file_name(j.original_path) + std::string(kTempExt));
    if (!platform::path_equals(platform::normalize(j.tmp_rename), platform::normalize(expected)))
      return false;
  }
  return true;
}

[[nodiscard]] std::expected<void, std::string> rebuild_shell(const Journal& j,
                                                             const std::string& entry) {
  ShellInfo info;
  info.hide_lock = j.hide_lock;
  info.id = j.vault_id;
  std::string root = platform::parent(entry);
  info.root = root.empty() ? entry : root;
  info.volume = volume_serial_for(info.root);
  Bytes bytes = build_shell_file(std::nullopt, shell_info_json(info), !j.hide_lock);
  return platform::write_file_atomic(j.shell_path, as_text(bytes), kContainerWriteTexts);
}

void repair_unpacking(const Journal& j, const std::string& entry, const std::string& name,
                      std::vector<std::string>& out) {
  // Restore folders a crashed unlock was filling: partial plaintext of a container that is still
  // complete. One that cannot be removed stays hidden beside the target.
  std::ignore = remove_restore_leftovers(j.original_path);
  const bool target_there = exists(j.original_path);
  if (target_there) {
    std::string backup = fmt::format("{}.zqbak-{}", j.original_path, j.vault_id);
    if (!exists(backup)) {
      if (auto r = platform::rename(j.original_path, backup, false); !r) {
        // Unmarked, the next start finds the same state and answers the same.
        std::ignore = write_journal(entry, journal_with_state(j, "recovered"));
        out.push_back(fmt::format("{}: unpacking 中断：目标目录无法备份（{}），已保留原样", name,
                                  r.error().display()));
        return;
      }
      (void)platform::flush_path(platform::parent(j.original_path));
    }
  }
  if (!exists(j.shell_path)) {
    if (auto r = rebuild_shell(j, entry); !r) {
      out.push_back(fmt::format("{}: 恢复失败 {}", name, r.error()));
      return;
    }
  }
  // Unmarked, the next start repeats this repair, which finds nothing left to change.
  std::ignore = write_journal(entry, journal_with_state(j, "recovered"));
  // Only a folder found at the target was kept under the backup name.
  out.push_back(target_there
                    ? fmt::format("{}: unpacking 中断已回滚到 locked（目标目录已备份保留）", name)
                    : fmt::format("{}: unpacking 中断已回滚到 locked", name));
}

void roll_back_packing(const Journal& j, const std::string& entry, const std::string& name,
                       std::vector<std::string>& out) {
  if (is_file(j.shell_path)) (void)platform::remove_file(j.shell_path);
  // The plain folder is back; what stays of the container holds only sealed data. The catalog
  // forgets the vault once its journal is gone too: one that survives is rolled back again at
  // the next start, which needs the record.
  if (remove_tree(entry)) std::ignore = vault_store::unregister_vault(j.vault_id);
  out.push_back(fmt::format("{}: packing 中断已回滚到未加密", name));
}

void repair_packing(const Journal& j, const std::string& entry, const std::string& name,
                    std::vector<std::string>& out) {
  bool temp_there = !j.tmp_rename.empty() && exists(j.tmp_rename);
  if (exists(j.original_path)) return roll_back_packing(j, entry, name, out);
  if (temp_there) {
    if (auto r = platform::rename(j.tmp_rename, j.original_path, false); !r) {
      out.push_back(fmt::format("{}: 恢复失败 回滚改名失败: {}", name, r.error().display()));
      return;
    }
    (void)platform::flush_path(platform::parent(j.original_path));
    return roll_back_packing(j, entry, name, out);
  }
  if (!is_file(platform::join(entry, kHeaderFile))) {
    out.push_back(fmt::format(
        "{}: packing 中断：明文与容器均不完整，已保留现场未做删除，请勿手动删除容器并联系客服",
        name));
    return;
  }
  if (!exists(j.shell_path)) {
    if (auto r = rebuild_shell(j, entry); !r) {
      out.push_back(fmt::format("{}: 恢复失败 {}", name, r.error()));
      return;
    }
  }
  // Unmarked, the next start repeats this repair, which finds nothing left to change.
  std::ignore = write_journal(entry, journal_with_state(j, "locked"));
  out.push_back(fmt::format(
      "{}: packing 中断：明文已删但容器完整，已保留容器并恢复带锁入口，可正常解锁", name));
}

void journal_step(const std::string& entry, const std::string& name, const OwnVaults& own,
                  std::vector<std::string>& out) {
  std::string path = platform::join(entry, kJournalFile);
  auto info = platform::stat_target(path);
  if (!info || info->is_dir()) return;
  auto bytes = platform::read_file(path);
  std::expected<Journal, std::string> j =
      bytes ? read_journal(*bytes) : std::unexpected(std::string());
  if (!j) {
    out.push_back(fmt::format("{}: 无 journal，无需恢复", name));
    return;
  }
  if (j->state != "unpacking" && j->state != "packing") {
    out.push_back(fmt::format("{}: 状态 {} 无需恢复", name, j->state));
    // A lock that stopped while it removed the moved-aside folder leaves plaintext there; it is
    // all in the container, but it must not stay unnoticed.
    if (auto left = leftover_plain_folder(entry, own))
      out.push_back(fmt::format(
          "{}: 加密时移开的原文件夹仍在 {}（内容已全部在容器中），确认后可手动删除", name, *left));
    return;
  }
  if (!journal_is_plausible(*j, name)) {
    out.push_back(fmt::format("{}: 恢复失败 journal 记录的路径与容器不符，未做任何改动", name));
    return;
  }
  // A share or a device is reached before anything about it can be checked.
  if (!is_drive_folder_path(j->original_path)) {
    out.push_back(
        fmt::format("{}: 恢复失败 journal 记录的不是本机磁盘上的文件夹，未做任何改动", name));
    return;
  }
  // Another account can put a container with any journal into a library on a shared drive.
  if (!own.owns(entry, j->original_path)) {
    out.push_back(fmt::format(
        "{}: 恢复失败 该容器不在本机的保管库登记中，或与登记的文件夹、位置不符，未做任何改动",
        name));
    return;
  }
  if (j->state == "unpacking")
    repair_unpacking(*j, entry, name, out);
  else
    repair_packing(*j, entry, name, out);
}

constexpr std::string_view kLeftoverRemoved = "{}: 已删除解锁中断时留下的临时还原目录 {}";

// An unlock that stopped without its journal (lost, or written by no earlier build) leaves its
// restore folder with plaintext for good. While the container's lock file still stands at the
// place the header names, that folder holds copies of what the container holds.
void leftover_step(const std::string& entry, const std::string& name, const OwnVaults& own,
                   std::vector<std::string>& out) {
  auto hb = platform::read_file(platform::join(entry, kHeaderFile));
  if (!hb) return;
  auto header = read_vault_header(*hb);
  if (!header || !own.owns(entry, header->original_path)) return;
  auto shell = platform::read_file(header->original_path + std::string(kLockExt));
  if (!shell) return;
  auto info = parse_shell_info(*shell);
  if (!info) return;
  auto id = shell_info_id(*info);
  if (!id || common::ascii_lower(*id) != common::ascii_lower(name)) return;
  for (const auto& left : remove_restore_leftovers(header->original_path))
    out.push_back(fmt::format(fmt::runtime(kLeftoverRemoved), name, common::sanitize_utf8(left)));
}

// Restore folders beside a folder whose vault was opened since: what they hold was restored.
void open_vault_leftovers(std::vector<std::string>& out) {
  for (const auto& [id, p] : vault_store::load_vault_profiles().vaults) {
    if (p.state != "open" || !is_drive_folder_path(p.original_path) ||
        !platform::is_directory(p.original_path))
      continue;
    for (const auto& left : remove_restore_leftovers(p.original_path))
      out.push_back(fmt::format(fmt::runtime(kLeftoverRemoved), id, common::sanitize_utf8(left)));
  }
}

void upgrade_step(const std::string& entry, const OwnVaults& own, std::vector<std::string>& out) {
  auto hb = platform::read_file(platform::join(entry, kHeaderFile));
  if (!hb) return;
  auto header = read_vault_header(*hb);
  if (!header) return;
  const std::string& shell = header->shell_path;
  // Only the lock file of one of the user's own vaults is ever rewritten, beside its folder on a
  // drive of this machine, whatever an edited header names.
  if (!own.owns(entry, header->original_path) ||
      !platform::path_equals(platform::normalize(shell),
                             platform::normalize(header->original_path + std::string(kLockExt))))
    return;
  auto info = platform::stat_target(shell);
  if (!info || info->is_dir()) return;
  auto bytes = platform::read_file(shell);
  if (!bytes) {
    out.push_back(fmt::format("外壳升级跳过 {}: {}", entry, bytes.error().display()));
    return;
  }
  if (bytes->size() >= 8 && bytes->compare(bytes->size() - 8, 8, kShellMagic) == 0) return;
  auto value = read_json_value(*bytes);
  if (!value) {
    out.push_back(fmt::format("外壳升级跳过 {}: {}", entry, value.error()));
    return;
  }
  Bytes file = build_shell_file(std::nullopt, compact_json(*value), true);
  if (auto w = platform::write_file_atomic(shell, as_text(file), kContainerWriteTexts); !w) {
    out.push_back(fmt::format("外壳升级跳过 {}: {}", entry, w.error()));
    return;
  }
  out.push_back(fmt::format("外壳已升级为图标格式: {}", shell));
}

}  // namespace

std::optional<std::string> leftover_plain_folder(std::string_view entry_in, const OwnVaults& own) {
  const std::string entry(entry_in);
  std::string path = platform::join(entry, kJournalFile);
  auto info = platform::stat_target(path);
  if (!info || info->is_dir()) return std::nullopt;
  auto bytes = platform::read_file(path);
  if (!bytes) return std::nullopt;
  auto j = read_journal(*bytes);
  if (!j || j->state != "locked" || j->tmp_rename.empty()) return std::nullopt;
  if (!journal_is_plausible(*j, common::sanitize_utf8(platform::file_name(entry))) ||
      !own.owns(entry, j->original_path))
    return std::nullopt;
  if (!exists(j->tmp_rename)) return std::nullopt;
  return j->tmp_rename;
}

std::vector<std::string> recover_vault_journals() {
  std::vector<std::string> out;
  try {
    auto disk = vault_disk_work_lock();
    const OwnVaults own = OwnVaults::load();
    // Only libraries the user's catalog lists: a drive's library folder that nobody registered
    // may hold anything another account put there.
    std::vector<std::string> roots = vault_store::list_registered_library_roots();
    std::string def = vault_store::default_library_dir();
    if (!contains_path(def, roots)) roots.push_back(def);
    finish_opened_vaults(roots, out);
    for (const auto& root : roots) {
      auto list = platform::list_dir(root);
      if (!list) continue;
      for (const auto& e : *list) {
        std::string entry = platform::join(root, e.name);
        std::string name = common::sanitize_utf8(e.name);
        journal_step(entry, name, own, out);
        upgrade_step(entry, own, out);
        leftover_step(entry, name, own, out);
      }
    }
    open_vault_leftovers(out);
  } catch (...) {
    // The repair never fails; what was done so far is reported.
  }
  return out;
}

}  // namespace vault_engine
