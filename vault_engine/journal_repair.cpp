#include "vault_engine/journal_repair.h"

#include <tuple>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/atomic_write.h"
#include "vault_engine/container_records.h"
#include "vault_engine/job_lock.h"
#include "vault_engine/journal_seal.h"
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

// `path` lies beside `original` and is named `prefix` and a number (or, `with_count`, a number,
// "-" and another): the names an unlock gives its restore folder and its backup.
[[nodiscard]] bool named_beside(const std::string& path, const std::string& original,
                                const std::string& prefix, bool with_count) {
  const std::string name = platform::file_name(path);
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
  std::string_view rest = std::string_view(name).substr(prefix.size());
  if (size_t dash = rest.find('-'); with_count && dash != std::string_view::npos) {
    if (dash == 0 || dash + 1 == rest.size() ||
        rest.substr(dash + 1).find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    rest = rest.substr(0, dash);
  }
  if (rest.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const std::string expected = platform::join(platform::parent(original), name);
  return platform::path_equals(platform::normalize(path), platform::normalize(expected));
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
  // Only an unlock moves folders beside the target, under the names it gives them.
  if (j.state != "unpacking") return j.restore_dir.empty() && j.backup_path.empty();
  std::string unpack_prefix = platform::file_name(restore_temp_path(j.original_path, 0));
  unpack_prefix.pop_back();  // the process id
  return (j.restore_dir.empty() ||
          named_beside(j.restore_dir, j.original_path, unpack_prefix, false)) &&
         (j.backup_path.empty() ||
          named_beside(j.backup_path, j.original_path,
                       platform::file_name(j.original_path) + ".zqbak-", true));
}

// Whose lock file stands at a path: none, this vault's (its id is the container's) or anything
// else (another vault's, a later lock's, unreadable, not a file).
enum class Shell { Absent, Ours, Other };

[[nodiscard]] Shell shell_at(const std::string& path, std::string_view vault_id) {
  auto entry = platform::stat_entry(path);
  if (!entry) return Shell::Absent;
  if (entry->is_dir() || entry->is_link()) return Shell::Other;
  auto bytes = platform::read_file(path);
  if (!bytes) return Shell::Other;
  auto info = parse_shell_info(*bytes);
  if (!info) return Shell::Other;
  auto id = shell_info_id(*info);
  return id && common::ascii_lower(*id) == common::ascii_lower(vault_id) ? Shell::Ours
                                                                         : Shell::Other;
}

// The folder carries this vault's mark: the lock of this container moved it aside.
[[nodiscard]] bool marked_by(const std::string& folder, std::string_view vault_id) {
  auto mark = platform::stat_entry(moved_aside_mark(folder, vault_id));
  return mark && !mark->is_dir() && !mark->is_link();
}

// Something in the folder (the folder's own time aside, which a restore sets last) was written
// after the journal: the user has worked in it since the unlock began.
[[nodiscard]] bool changed_since(const std::string& folder, const std::string& journal_path,
                                 bool with_own_time = false) {
  auto journal = platform::stat_entry(journal_path);
  if (!journal) return false;
  if (with_own_time)
    if (auto own = platform::stat_entry(folder);
        own && own->modified_unix_ms > journal->modified_unix_ms)
      return true;
  bool newer = false;
  (void)platform::walk(folder, [&](const std::string&, const platform::FileInfo& info) {
    newer = info.modified_unix_ms > journal->modified_unix_ms;
    return !newer;
  });
  return newer;
}

// Where a job the repair leaves is: the folder it was about and the container, so that the user
// can find both by name.
// The folders a lock or an unlock moved aside are named too, where they still stand: they may
// hold the only plain copy.
[[nodiscard]] std::string where(const Journal& j, const std::string& entry) {
  std::string aside;
  const std::string temp =
      platform::join(platform::parent(j.original_path),
                     platform::file_name(j.original_path) + std::string(kTempExt));
  if (j.state == "packing" && marked_by(temp, j.vault_id))
    aside += fmt::format("，加密时移开的原文件夹在 {}", common::sanitize_utf8(temp));
  if (j.state == "unpacking" && !j.backup_path.empty() &&
      named_beside(j.backup_path, j.original_path, platform::file_name(j.original_path) + ".zqbak-",
                   true) &&
      platform::stat_entry(j.backup_path))
    aside += fmt::format("，解锁时移开的同名文件夹在 {}", common::sanitize_utf8(j.backup_path));
  return fmt::format("（文件夹 {}{}，加密容器在 {}）", common::sanitize_utf8(j.original_path),
                     aside, common::sanitize_utf8(entry));
}

[[nodiscard]] std::string where_container(const std::string& entry) {
  return fmt::format("（加密容器在 {}）", common::sanitize_utf8(entry));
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

// ";解锁前原位置的文件夹在 <backup>" when the unlock moved a folder standing at the target aside
// and it is still there.
[[nodiscard]] std::string backup_named(const Journal& j) {
  if (j.backup_path.empty() || !platform::stat_entry(j.backup_path)) return std::string();
  return fmt::format("；解锁前原位置的同名文件夹已移到 {}，其中是你当时的文件",
                     common::sanitize_utf8(j.backup_path));
}

// The user's records say the folder is open again and the container is no longer one of theirs.
void record_opened(const Journal& j) {
  std::ignore = vault_store::unregister_vault(j.vault_id);
  auto lock = vault_store::profiles_write_lock();
  auto profiles = vault_store::load_vault_profiles();
  if (auto it = profiles.vaults.find(j.vault_id);
      it != profiles.vaults.end() && it->second.state != "open") {
    it->second.state = "open";
    std::ignore = vault_store::save_vault_profiles(profiles);
  }
}

// Removes this vault's own lock file; false (with the report) when it stays.
[[nodiscard]] bool remove_own_shell(const Journal& j, const std::string& name,
                                    std::vector<std::string>& out) {
  if (shell_at(j.shell_path, j.vault_id) != Shell::Ours) return true;
  if (auto info = platform::stat_entry(j.shell_path);
      info && (info->attributes & platform::kAttrReadonly))
    (void)platform::set_attributes(j.shell_path, platform::kAttrNormal);
  if (auto r = platform::remove_file(j.shell_path); !r) {
    out.push_back(fmt::format("{}: 解锁已完成，但遗留的带锁入口 {} 无法删除（{}），已保留容器",
                              name, common::sanitize_utf8(j.shell_path), r.error().display()));
    return false;
  }
  return true;
}

// An unlock stopped right after its restore folder took the target's name leaves the restore
// mark in the folder: no file of the user's. It goes once the repair has judged the folder, whose
// own time its removal changes.
void drop_restore_mark(const Journal& j) {
  (void)platform::remove_file(restore_mark(j.original_path, j.vault_id));
}

// The unlock got its folder back and deleted its lock file, but could not retire the journal and
// the container, and the user has worked in the folder since: the folder is what counts. The
// container holds an older state of it and goes, as after an unlock.
[[nodiscard]] bool finish_done_unlock(const Journal& j, const std::string& entry,
                                      const std::string& name, EntryLock& lock,
                                      std::vector<std::string>& out) {
  const std::string journal_path = platform::join(entry, kJournalFile);
  if (!platform::is_directory(j.original_path) ||
      !restore_leftovers(j.original_path, j.vault_id).empty())
    return false;
  // A lock file older than the journal is the one the unlock began from: it never came that far,
  // and the folder in its place is another one. One written since was rebuilt by someone else.
  if (auto shell = platform::stat_entry(j.shell_path)) {
    auto journal = platform::stat_entry(journal_path);
    if (!journal || shell->modified_unix_ms <= journal->modified_unix_ms ||
        shell_at(j.shell_path, j.vault_id) != Shell::Ours)
      return false;
  }
  if (!changed_since(j.original_path, journal_path)) return false;
  drop_restore_mark(j);
  if (!remove_own_shell(j, name, out)) return true;
  (void)platform::remove_file(journal_path);
  if (remove_tree(entry)) lock.release_with_entry();
  record_opened(j);
  end_journal_job(j);
  out.push_back(fmt::format("{}: 解锁已完成：{} 在原处且有更新的内容，已保留该文件夹并清理旧容器{}",
                            name, common::sanitize_utf8(j.original_path), backup_named(j)));
  return true;
}

// The unlock had swapped the restored folder into place (its journal names the restore folder,
// which is gone, and the target stands) when it stopped, and the user has worked in the folder
// since. Rolled back, the folder would be moved aside and its new files hidden behind the older
// content of the container. The unlock is finished instead; the container stays, without journal
// or record, for the user to delete once the folder is checked (the clean-up lists it).
[[nodiscard]] bool finish_swapped_unlock(const Journal& j, const std::string& entry,
                                         const std::string& name, std::vector<std::string>& out) {
  const std::string journal_path = platform::join(entry, kJournalFile);
  if (j.restore_dir.empty() || platform::stat_entry(j.restore_dir) ||
      !platform::is_directory(j.original_path) ||
      shell_at(j.shell_path, j.vault_id) == Shell::Other ||
      !changed_since(j.original_path, journal_path, true))
    return false;
  drop_restore_mark(j);
  if (!remove_own_shell(j, name, out)) return true;
  if (auto r = platform::remove_file(journal_path); !r) {
    // Left in place, the next start finds the lock file gone and finishes the unlock by it.
    out.push_back(fmt::format(
        "{}: 解锁已完成：{} 在原处，含解锁后新写入或改动的文件（你最新的文件在这里），已保留{}；"
        "加密容器 {} 的记录无法更新（{}），下次启动时再处理",
        name, common::sanitize_utf8(j.original_path), backup_named(j), common::sanitize_utf8(entry),
        r.error().display()));
    return true;
  }
  record_opened(j);
  end_journal_job(j);
  out.push_back(fmt::format(
      "{}: 解锁已完成：{} 在原处，含解锁后新写入或改动的文件（你最新的文件在这里），已保留{}；"
      "加密容器仍保留在 {}，确认文件无误后可在清理中删除",
      name, common::sanitize_utf8(j.original_path), backup_named(j), common::sanitize_utf8(entry)));
  return true;
}

void repair_unpacking(const Journal& j, const std::string& entry, const std::string& name,
                      EntryLock& lock, std::vector<std::string>& out) {
  if (finish_done_unlock(j, entry, name, lock, out)) return;
  if (finish_swapped_unlock(j, entry, name, out)) return;
  // The folder at the target is the restored one when the unlock had swapped it in; otherwise it
  // is whatever stood there, the user's.
  const bool swapped = !j.restore_dir.empty() && !platform::stat_entry(j.restore_dir) &&
                       platform::is_directory(j.original_path);
  if (swapped) drop_restore_mark(j);
  // Restore folders the dead unlock was filling (they carry this vault's mark): partial plaintext
  // of a container that is still complete. One that cannot be removed stays hidden beside the
  // target.
  std::ignore = remove_restore_leftovers(j.original_path, j.vault_id);
  const std::string target = common::sanitize_utf8(j.original_path);
  std::vector<std::string> said;
  if (exists(j.original_path)) {
    std::string backup = fmt::format("{}.zqbak-{}", j.original_path, j.vault_id);
    if (!exists(backup)) {
      if (auto r = platform::rename(j.original_path, backup, false); !r) {
        // Unmarked, the next start finds the same state and answers the same.
        std::ignore = write_journal(entry, journal_with_state(j, "recovered"));
        end_journal_job(j);
        out.push_back(fmt::format("{}: unpacking 中断：目标目录无法备份（{}），已保留原样{}", name,
                                  r.error().display(), where(j, entry)));
        return;
      }
      (void)platform::flush_path(platform::parent(j.original_path));
      said.push_back(
          swapped ? fmt::format("目标目录已备份保留在 {}，其中是解锁还原出的文件，与加密容器中相同",
                                common::sanitize_utf8(backup))
                  : fmt::format("目标目录已备份保留在 {}，你最新的文件在那里",
                                common::sanitize_utf8(backup)));
    } else {
      said.push_back(swapped ? fmt::format("{} 保持原样，其中是解锁还原出的文件", target)
                             : fmt::format("{} 保持原样，你最新的文件在那里", target));
    }
  }
  // The folder the unlock moved away from the target goes back where it was.
  if (!j.backup_path.empty() && platform::stat_entry(j.backup_path)) {
    const std::string moved = common::sanitize_utf8(j.backup_path);
    if (!exists(j.original_path) && platform::rename(j.backup_path, j.original_path, false)) {
      (void)platform::flush_path(platform::parent(j.original_path));
      said.push_back(
          fmt::format("解锁前原位置的文件夹已从 {} 移回 {}，你最新的文件在那里", moved, target));
    } else {
      said.push_back(fmt::format("解锁前原位置的文件夹在 {}，你最新的文件在那里", moved));
    }
  }
  if (!exists(j.shell_path)) {
    if (auto r = rebuild_shell(j, entry); !r) {
      out.push_back(fmt::format("{}: 恢复失败 {}{}", name, r.error(), where(j, entry)));
      return;
    }
  }
  // Unmarked, the next start repeats this repair, which finds nothing left to change.
  if (write_journal(entry, journal_with_state(j, "recovered"))) end_journal_job(j);
  std::string text = fmt::format("{}: unpacking 中断已回滚到 locked", name);
  for (size_t k = 0; k < said.size(); ++k) text += (k == 0 ? "（" : "；") + said[k];
  if (!said.empty()) text += "）";
  out.push_back(std::move(text));
}

// The lock may be rolled back over the folder at its place: the container is not whole (it
// holds nothing to open), the folder is the one the lock packed (its mark, which goes only when
// the moved-aside folder is emptied, is in it), or the lock never got as far as moving it (no
// lock file of its own stands). A whole container the user's records call locked, or whose lock
// file stands beside a folder the lock did not move, holds the only copy.
[[nodiscard]] bool may_roll_back(const Journal& j, const std::string& entry,
                                 const std::string& name, std::vector<std::string>& out) {
  if (!is_file(platform::join(entry, kHeaderFile)) ||
      !is_file(platform::join(entry, kManifestFile)) ||
      !is_file(platform::join(entry, kPayloadFile)))
    return true;
  const auto profiles = vault_store::load_vault_profiles();
  auto it = profiles.vaults.find(j.vault_id);
  const bool recorded_locked = it != profiles.vaults.end() && it->second.state == "locked";
  const Shell shell = shell_at(j.shell_path, j.vault_id);
  if (!recorded_locked && (marked_by(j.original_path, j.vault_id) || shell != Shell::Ours))
    return true;
  out.push_back(fmt::format(
      "{}: packing 中断：但该文件夹{}，原位置的文件夹 {} 不是这次加密移开的那个；它、带锁入口与加密"
      "容器均已保留未做改动{}",
      name, recorded_locked ? "在记录中已加密" : "的带锁入口仍在",
      common::sanitize_utf8(j.original_path), where(j, entry)));
  return false;
}

void roll_back_packing(const Journal& j, const std::string& entry, const std::string& name,
                       EntryLock& lock, std::vector<std::string>& out) {
  if (!may_roll_back(j, entry, name, out)) return;
  // Only this vault's own lock file goes: one with another id belongs to a later lock.
  if (shell_at(j.shell_path, j.vault_id) == Shell::Ours) (void)platform::remove_file(j.shell_path);
  (void)platform::remove_file(moved_aside_mark(j.original_path, j.vault_id));
  // The plain folder is back; what stays of the container holds only sealed data. The catalog
  // forgets the vault once its journal is gone too: one that survives is rolled back again at
  // the next start, which needs the record.
  if (remove_tree(entry)) {
    std::ignore = vault_store::unregister_vault(j.vault_id);
    end_journal_job(j);
    lock.release_with_entry();
  }
  out.push_back(fmt::format("{}: packing 中断已回滚到未加密", name));
}

void repair_packing(const Journal& j, const std::string& entry, const std::string& name,
                    EntryLock& lock, std::vector<std::string>& out) {
  const bool temp_there = !j.tmp_rename.empty() && platform::stat_entry(j.tmp_rename).has_value();
  const bool temp_ours = temp_there && marked_by(j.tmp_rename, j.vault_id);
  const bool folder_there = platform::stat_entry(j.original_path).has_value();
  const std::string temp_text = common::sanitize_utf8(j.tmp_rename);
  if (temp_ours && folder_there) {
    out.push_back(fmt::format(
        "{}: packing 中断：原位置已有文件夹，加密时移开的原文件夹在 {}，两者与容器均已保留未做改动",
        name, temp_text));
    return;
  }
  if (folder_there) return roll_back_packing(j, entry, name, lock, out);
  if (temp_ours) {
    if (auto r = platform::rename(j.tmp_rename, j.original_path, false); !r) {
      out.push_back(fmt::format("{}: 恢复失败 回滚改名失败: {}；原文件夹仍在 {}{}", name,
                                r.error().display(), temp_text, where(j, entry)));
      return;
    }
    (void)platform::flush_path(platform::parent(j.original_path));
    return roll_back_packing(j, entry, name, lock, out);
  }
  // What stands there now belongs to a later lock of the folder: this container's journal is
  // stale, and neither the moved-aside folder nor the lock file is its to change.
  const Shell shell = shell_at(j.shell_path, j.vault_id);
  if (temp_there || shell == Shell::Other) {
    std::string found;
    if (temp_there) found += fmt::format("{}（不是本次加密移开的）", temp_text);
    if (shell == Shell::Other)
      found += fmt::format("{}{}（属于别的加密）", found.empty() ? "" : "、",
                           common::sanitize_utf8(j.shell_path));
    out.push_back(fmt::format(
        "{}: packing 中断：原文件夹已不在原处，现有 {}，均已保留未做改动；本容器也已保留{}", name,
        found, where(j, entry)));
    return;
  }
  if (!is_file(platform::join(entry, kHeaderFile))) {
    out.push_back(fmt::format(
        "{}: packing 中断：明文与容器均不完整，已保留现场未做删除，请勿手动删除容器并联系客服{}",
        name, where(j, entry)));
    return;
  }
  if (!exists(j.shell_path)) {
    if (auto r = rebuild_shell(j, entry); !r) {
      out.push_back(fmt::format("{}: 恢复失败 {}{}", name, r.error(), where(j, entry)));
      return;
    }
  }
  // Unmarked, the next start repeats this repair, which finds nothing left to change.
  if (write_journal(entry, journal_with_state(j, "locked"))) end_journal_job(j);
  out.push_back(fmt::format(
      "{}: packing 中断：明文已删但容器完整，已保留容器并恢复带锁入口，可正常解锁", name));
}

void journal_step(const std::string& entry, const std::string& name, const OwnVaults& own,
                  std::vector<std::string>& out) {
  std::string path = platform::join(entry, kJournalFile);
  auto info = platform::stat_target(path);
  if (!info || info->is_dir()) return;
  auto bytes = platform::read_file(path);
  std::expected<JournalFile, std::string> file =
      bytes ? read_journal_file(*bytes) : std::unexpected(std::string());
  if (!file) {
    out.push_back(fmt::format("{}: 无 journal，无需恢复", name));
    return;
  }
  const Journal* j = &file->journal;
  if (j->state != "unpacking" && j->state != "packing") {
    out.push_back(fmt::format("{}: 状态 {} 无需恢复", name, j->state));
    // A lock that stopped while it removed the moved-aside folder leaves plaintext there; it is
    // all in the container, but it must not stay unnoticed.
    if (auto left = leftover_plain_folder(entry, own))
      out.push_back(fmt::format(
          "{}: 加密时移开的原文件夹仍在 {}（内容已全部在容器中），确认后可手动删除", name, *left));
    else if (j->state == "locked" && file->sealed)
      end_journal_job(*j);  // the lock is done with, its moved-aside folder gone
    return;
  }
  // A job at work, in this program or another, of this account or another: nothing in it was
  // interrupted, and nothing is said of it.
  if (entry_busy(platform::parent(entry), platform::file_name(entry))) return;
  // Anyone who can write to the library can put a journal into one of the user's containers;
  // only one this user's program sealed decides anything. Journals of earlier versions carry no
  // seal: they are reported, and what they name stays as it is.
  if (!file->sealed) {
    out.push_back(
        fmt::format("{}: 恢复失败 {} 记录未通过本机校验（旧版本所写或来历不明），未做任何改动{}",
                    name, j->state, where(*j, entry)));
    return;
  }
  // A sealed journal may still be an old one written back: only the job in flight is obeyed.
  if (!journal_job_current(*j)) {
    out.push_back(
        fmt::format("{}: 恢复失败 {} "
                    "记录不属于本机正在进行或中断的任务（旧版本所写，或是已结束任务的记录被写回），"
                    "未做任何改动{}",
                    name, j->state, where(*j, entry)));
    return;
  }
  if (!journal_is_plausible(*j, name)) {
    out.push_back(fmt::format("{}: 恢复失败 journal 记录的路径与容器不符，未做任何改动{}", name,
                              where_container(entry)));
    return;
  }
  // A share or a device is reached before anything about it can be checked.
  if (!is_drive_folder_path(j->original_path)) {
    out.push_back(fmt::format("{}: 恢复失败 journal 记录的不是本机磁盘上的文件夹，未做任何改动{}",
                              name, where_container(entry)));
    return;
  }
  // Another account can put a container with any journal into a library on a shared drive.
  if (!own.owns(entry, j->original_path)) {
    out.push_back(fmt::format(
        "{}: 恢复失败 该容器不在本机的保管库登记中，或与登记的文件夹、位置不符，未做任何改动{}",
        name, where(*j, entry)));
    return;
  }
  // Only a job whose owner is gone: while the program that runs it holds the vault's lock, in
  // whatever account, the journal tells of work in progress, not of an interruption.
  auto lock =
      EntryLock::take_if_free(platform::parent(entry), platform::file_name(entry), JobKind::Repair);
  if (!lock) return;
  if (j->state == "unpacking")
    repair_unpacking(*j, entry, name, *lock, out);
  else
    repair_packing(*j, entry, name, *lock, out);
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
  if (restore_leftovers(header->original_path, name).empty()) return;
  // Marked by this vault, and no unlock of it is alive: what they hold the container holds.
  auto lock =
      EntryLock::take_if_free(platform::parent(entry), platform::file_name(entry), JobKind::Repair);
  if (!lock) return;
  for (const auto& left : remove_restore_leftovers(header->original_path, name))
    out.push_back(fmt::format(fmt::runtime(kLeftoverRemoved), name, common::sanitize_utf8(left)));
}

// Restore folders of a vault opened since, beside its folder: what they hold was restored.
void open_vault_leftovers(std::vector<std::string>& out) {
  for (const auto& [id, p] : vault_store::load_vault_profiles().vaults) {
    if (p.state != "open" || !is_drive_folder_path(p.original_path) ||
        !platform::is_directory(p.original_path) || restore_leftovers(p.original_path, id).empty())
      continue;
    // An unlock of the vault still at work holds the lock in its library.
    std::optional<EntryLock> lock;
    if (is_drive_folder_path(p.root) && platform::is_directory(p.root) &&
        !(lock = EntryLock::take_if_free(p.root, id, JobKind::Repair)))
      continue;
    for (const auto& left : remove_restore_leftovers(p.original_path, id))
      out.push_back(fmt::format(fmt::runtime(kLeftoverRemoved), id, common::sanitize_utf8(left)));
    if (lock && !platform::stat_entry(platform::join(p.root, id))) lock->release_with_entry();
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
  // An unlock of the vault at work deletes this file: it is not written again under it.
  auto lock =
      EntryLock::take_if_free(platform::parent(entry), platform::file_name(entry), JobKind::Repair);
  if (!lock) return;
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
  auto file = read_journal_file(*bytes);
  // Only the lock that wrote it, still under way: a journal written back says nothing of what
  // lies in the folder now.
  if (!file || !file->sealed || !journal_job_current(file->journal)) return std::nullopt;
  const Journal* j = &file->journal;
  if (j->state != "locked" || j->tmp_rename.empty()) return std::nullopt;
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
    // Only libraries the user's records or locators name: a drive's library folder that nobody
    // registered may hold anything another account put there (and what lies in a walked one acts
    // only when `own` lists it).
    const std::vector<std::string> roots = own.repair_roots();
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
    record_relocked_vaults(out);
    open_vault_leftovers(out);
  } catch (...) {
    // The repair never fails; what was done so far is reported.
  }
  return out;
}

}  // namespace vault_engine
