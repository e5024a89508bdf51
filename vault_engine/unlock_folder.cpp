#include "vault_engine/unlock_folder.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "common/text.h"
#include "common/try.h"
#include "core/events.h"
#include "platform/file_io_extra.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/container_records.h"
#include "vault_engine/crash_point.h"
#include "vault_engine/io_hints.h"
#include "vault_engine/job_lock.h"
#include "vault_engine/journal_repair.h"
#include "vault_engine/journal_seal.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/own_vaults.h"
#include "vault_engine/path_rules.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/restore_container.h"
#include "vault_engine/vault_events.h"
#include "vault_store/library_catalog.h"
#include "vault_store/storage_drives.h"
#include "vault_store/vault_profiles.h"
#include "vault_store/vault_settings.h"

namespace vault_engine {

nlohmann::json to_json(const UnlockOutcome& o) {
  nlohmann::json out{{"backupPath", o.backup_path},
                     {"fileCount", o.file_count},
                     {"path", o.path},
                     {"success", o.success}};
  if (!o.warning.empty()) out["warning"] = o.warning;
  return out;
}

RememberedKeysAccess remembered_keys_lock() {
  static std::mutex mu;
  static std::optional<RememberedKeyMap> keys;
  return RememberedKeysAccess{std::unique_lock(mu), keys};
}

namespace {

[[nodiscard]] bool holds_header(const std::string& dir) {
  auto info = platform::stat_target(platform::join(dir, kHeaderFile));
  return info && !info->is_dir();
}

// The record's root moved onto another drive: that drive's root followed by the components of
// the record's root after its own drive and root.
std::string moved_root(std::string_view drive, std::string_view root) {
  std::string out(drive);
  for (const auto& part : platform::parse_path(root).parts) out = platform::join(out, part);
  return out;
}

// The lock file's description read again, or null when it can no longer be read.
nlohmann::json shell_info_or_null(std::string_view shell_path) {
  auto bytes = platform::read_file(shell_path);
  if (!bytes) return nullptr;
  auto info = parse_shell_info(*bytes);
  return info ? std::move(*info) : nlohmann::json();
}

[[nodiscard]] bool hide_lock_of(const nlohmann::json& info) {
  auto it = info.is_object() ? info.find("hideLock") : info.end();
  return info.is_object() && it != info.end() && it->is_boolean() && it->get<bool>();
}

constexpr std::string_view kTargetElsewhere =
    "容器记录的还原位置 {} 与带锁入口 {} 不符，容器可能被改动，已拒绝解锁，未做任何改动";
constexpr std::string_view kLockFileMoved =
    "带锁入口不在文件夹上锁时的位置（应为 {}，现为 {}），已拒绝解锁，未做任何改动。"
    "请把它移回原处、改回原名后再解锁；如果你没有移动或改名过它，它可能被别人改动过";
constexpr std::string_view kOtherContainer =
    "容器不属于这个带锁入口，可能被替换成了别的容器，已拒绝解锁，未做任何改动";
constexpr std::string_view kOlderContainer =
    "容器比记录的旧（第 {} 次上锁的容器，记录为第 {} 次），"
    "可能被换回了旧容器，已拒绝解锁，未做任何改动";
constexpr std::string_view kUncountedContainer =
    "容器没有上锁次数（较早版本加密的），而记录为第 {} 次，"
    "可能被换回了旧容器，已拒绝解锁，未做任何改动";

constexpr std::string_view kLibraryMoved =
    "找不到这个文件夹的加密容器：它所在的保管库不在原来的位置（{}），可能被移动或改名了。"
    "请在密码箱设置的「找回已有加密文件夹」里点「选择文件夹…」，选中保管库现在的文件夹，再解锁";
constexpr std::string_view kLibraryGone =
    "找不到这个文件夹的加密容器：它所在的保管库可能被移动或改名了。"
    "请在密码箱设置的「找回已有加密文件夹」里点「选择文件夹…」，选中保管库现在的文件夹，再解锁";
constexpr std::string_view kUnfinished = "文件夹已还原到 {}，但{}";
constexpr std::string_view kShellLeft = "未能删除带锁入口 {}（{}），请手动删除它";
constexpr std::string_view kNotCleaned = "未能清理{}";
constexpr std::string_view kLibraryMovedMeanwhile =
    "加密容器 {}：解锁期间保管库文件夹被移动或改名，容器留在了新位置，请把保管库改回原名，"
    "或在密码箱设置里用「找回已有加密文件夹」登记它的新位置";
constexpr std::string_view kNotRecorded = "未能更新保管库记录（{}），列表里可能仍显示为已加密";

// The folder a lock file stands for: its own path without ".zqlock"; none for another name.
std::optional<std::string> lock_file_folder(std::string_view shell_path) {
  std::string full = platform::absolute(shell_path);
  const std::string name = platform::file_name(full);
  if (name.size() <= kLockExt.size() ||
      !common::ascii_iequals(std::string_view(name).substr(name.size() - kLockExt.size()),
                             kLockExt))
    return std::nullopt;
  full.resize(full.size() - kLockExt.size());
  return full;
}

// Two folder paths that name one place, whatever form each is written in.
[[nodiscard]] bool same_folder(std::string_view a, std::string_view b) {
  auto pa = plain_folder_path(a), pb = plain_folder_path(b);
  return pa && pb && platform::path_equals(*pa, *pb);
}

// Whether a profile is one of this vault's: stored under its id, or naming its data key (a
// re-lock keeps the key and draws a new id, so an earlier lock file put back with its container
// still meets the count of the latest one). The header is not sealed and decides nothing here.
// A profile from before key fingerprints names no key: it counts when it holds the password or
// the recovery slot of the header, each of which cannot be edited without breaking the unlock
// that uses it (and no other vault draws the same random salt). The folder decides nothing: an
// earlier container moved with its lock file names another one.
[[nodiscard]] bool profile_of_vault(std::string_view pid, const vault_store::VaultProfile& p,
                                    std::string_view id, std::string_view fingerprint,
                                    const VaultHeader& header) {
  if (common::ascii_iequals(pid, id)) return true;
  if (!p.key_fingerprint.empty()) return p.key_fingerprint == fingerprint;
  return (!p.salt_p.empty() && p.salt_p == header.salt_p) ||
         (!p.salt_r.empty() && p.salt_r == header.salt_r);
}

// The highest lock count recorded for this vault outside its container: in the lock file and in
// the vault's profiles.
uint64_t recorded_lock_counter(const nlohmann::json& shell_info, std::string_view id,
                               std::string_view fingerprint, const VaultHeader& header) {
  uint64_t floor = shell_info_lock_counter(shell_info);
  for (const auto& [pid, p] : vault_store::load_vault_profiles().vaults)
    if (profile_of_vault(pid, p, id, fingerprint, header)) floor = std::max(floor, p.lock_counter);
  return floor;
}

// The header, the lock file and whole containers can be replaced by whoever can write where
// they are kept: only the container the lock file names is opened, and none older than the
// records say (a re-lock keeps the data key, so an earlier container of the vault opens too).
[[nodiscard]] std::expected<void, std::string> check_container(const nlohmann::json& shell_info,
                                                               std::string_view id,
                                                               const VaultHeader& header,
                                                               const VaultManifest& manifest,
                                                               std::span<const uint8_t, 32> key) {
  if (!common::ascii_iequals(header.vault_id, id) ||
      (!manifest.vault_id.empty() && !common::ascii_iequals(manifest.vault_id, id)))
    return std::unexpected(std::string(kOtherContainer));
  uint64_t floor = recorded_lock_counter(shell_info, id, key_fingerprint(key), header);
  if (manifest.lock_counter == 0 && floor > 0)
    return std::unexpected(fmt::format(fmt::runtime(kUncountedContainer), floor));
  if (manifest.lock_counter < floor)
    return std::unexpected(
        fmt::format(fmt::runtime(kOlderContainer), manifest.lock_counter, floor));
  return {};
}

// The refusal when the lock file does not stand where the header's folder was. A lock file that
// names that folder itself was moved or renamed since; else the header names another place than
// the one that was locked.
std::string misplaced_text(const nlohmann::json& shell_info, const VaultHeader& header,
                           std::string_view shell) {
  auto it = shell_info.is_object() ? shell_info.find("original_path") : shell_info.end();
  if (shell_info.is_object() && it != shell_info.end() && it->is_string() &&
      same_folder(it->get<std::string>(), header.original_path))
    return fmt::format(fmt::runtime(kLockFileMoved), header.original_path + std::string(kLockExt),
                       shell);
  return fmt::format(fmt::runtime(kTargetElsewhere), header.original_path, shell);
}

// The start of the payload read ahead while the password is derived.
constexpr uint64_t kWarmPayload = 64ull << 20;

// The key derivation keeps the processor busy for a while and the disk idle: the container's
// manifest and the start of its payload are read into the file cache meanwhile, which the
// restore then finds there. Only a hint: a file that cannot be opened is left to the restore.
void warm_container(const std::string& container) {
  for (auto [name, length] : {std::pair{kManifestFile, uint64_t(0)},  // 0: to its end
                              std::pair{kPayloadFile, kWarmPayload}}) {
    auto f = platform::File::open(platform::join(container, name), platform::OpenMode::Read);
    if (f) platform::prefetch(*f, 0, length);
  }
}

}  // namespace

std::string locate_container(std::string_view vault_id, const nlohmann::json& shell_info) {
  const std::string id(vault_id);
  if (shell_info.is_object()) {
    auto it = shell_info.find("root");
    // Anyone may have written the lock file: a root that is no plain drive path (a share, a
    // device, a verbatim form; no library can be there) is not even looked at.
    if (it != shell_info.end() && it->is_string() &&
        platform::path_kind(it->get<std::string>()) == platform::PathKind::DriveAbsolute &&
        platform::path_form(it->get<std::string>()) == platform::PathForm::Local) {
      std::string c = platform::join(it->get<std::string>(), id);
      if (holds_header(c)) return c;
    }
  }
  auto catalog = vault_store::load_library_catalog();
  if (auto rec = catalog.vaults.find(id); rec != catalog.vaults.end()) {
    std::string c = platform::join(rec->second.root, id);
    if (holds_header(c)) return c;
    if (!rec->second.volumeSerial.empty()) {
      for (const auto& drive : vault_store::list_fixed_drives()) {
        auto serial = vault_store::volume_info(drive).serial;
        if (common::ascii_lower(serial) != common::ascii_lower(rec->second.volumeSerial)) continue;
        std::string moved = platform::join(moved_root(drive, rec->second.root), id);
        if (holds_header(moved)) return moved;
        break;  // only the first drive with that serial is tried
      }
    }
  }
  for (const auto& root : vault_store::list_library_roots()) {
    std::string c = platform::join(root, id);
    if (holds_header(c)) return c;
  }
  return platform::join(vault_store::default_library_dir(), id);
}

std::expected<std::string, std::string> find_container(std::string_view vault_id,
                                                       const nlohmann::json& shell_info) {
  std::string c = locate_container(vault_id, shell_info);
  if (holds_header(c)) return c;
  // Where the lock file or the catalog last saw the library: a folder renamed or moved since is
  // found again by the user, not by guessing.
  std::string was;
  if (shell_info.is_object())
    if (auto it = shell_info.find("root");
        it != shell_info.end() && it->is_string() && is_drive_folder_path(it->get<std::string>()))
      was = it->get<std::string>();
  if (was.empty()) {
    auto catalog = vault_store::load_library_catalog();
    if (auto rec = catalog.vaults.find(std::string(vault_id)); rec != catalog.vaults.end())
      was = rec->second.root;
  }
  return std::unexpected(
      was.empty() ? std::string(kLibraryGone)
                  : fmt::format(fmt::runtime(kLibraryMoved), common::sanitize_utf8(was)));
}

namespace detail {

std::expected<std::string, std::string> shell_vault_id(const nlohmann::json& info) {
  std::string id = BC_TRY(shell_info_id(info));
  // An empty id would name the library itself, which the unlock removes afterwards.
  if (!vault_store::is_safe_vault_id(id)) return std::unexpected(std::string("外壳 id 非法"));
  return id;
}

std::expected<UnlockOutcome, std::string> unlock_vault_with(std::string shell_path,
                                                            std::string password,
                                                            app_shell::EventEmitter& app,
                                                            const KdfParams& kdf) {
  auto bytes = platform::read_file(shell_path);
  if (!bytes) return std::unexpected(fmt::format("读取外壳失败: {}", bytes.error().display()));
  auto info = BC_TRY(parse_shell_info(*bytes));
  auto id = BC_TRY(shell_vault_id(info));
  // Counted as the header's read failure always was: nothing tells a moved library from a
  // lock file made up to probe.
  auto found = find_container(id, info);
  if (!found) {
    OPENSSL_cleanse(password.data(), password.size());
    vault_store::record_failed_attempt();
    return std::unexpected(found.error());
  }
  const std::string container = std::move(*found);
  warm_container(container);
  auto dek = unwrap_dek_with_password_with(container, password, kdf);
  OPENSSL_cleanse(password.data(), password.size());
  if (!dek) {
    vault_store::record_failed_attempt();
    return std::unexpected(dek.error());
  }
  vault_store::reset_failed_attempts();
  auto out = unlock_container(shell_path, id, container, *dek, app);
  OPENSSL_cleanse(dek->data(), dek->size());
  return out;
}

}  // namespace detail

std::expected<UnlockOutcome, std::string> unlock_vault(std::string shell_path, std::string password,
                                                       app_shell::EventEmitter& app) {
  try {
    return detail::unlock_vault_with(std::move(shell_path), std::move(password), app, kFixedKdf);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("解锁过程出现内部错误: {}", e.what()));
  }
}

std::expected<UnlockOutcome, std::string> unlock_container(std::string_view shell_path,
                                                           std::string_view vault_id,
                                                           std::string_view container_in,
                                                           std::span<const uint8_t, 32> key,
                                                           app_shell::EventEmitter& app) {
  const std::string container(container_in), id(vault_id), shell(shell_path);
  // The container folder is removed after the restore: it must be a vault's own folder.
  if (!vault_store::is_safe_vault_id(id) || platform::file_name(container) != id)
    return std::unexpected(std::string("外壳 id 非法"));
  auto disk = vault_disk_work_lock();
  // The vault's own lock for the whole job: another program's unlock of this vault is refused,
  // and no repair of any program acts on the container while this job lives.
  auto entry_lock = BC_TRY(EntryLock::take(platform::parent(container), id, JobKind::Unlock, id));
  auto bytes = platform::read_file(platform::join(container, kHeaderFile));
  if (!bytes) return std::unexpected(fmt::format("读取容器失败: {}", bytes.error().display()));
  auto header = read_vault_header(*bytes);
  if (!header) return std::unexpected(fmt::format("解析容器失败: {}", header.error()));
  const nlohmann::json shell_info = shell_info_or_null(shell);
  // The plaintext goes where the user's lock file stands: a header naming another place was
  // edited (it is not sealed), and its folder would be written or moved aside.
  if (auto place = lock_file_folder(shell); !place || !same_folder(header->original_path, *place))
    return std::unexpected(misplaced_text(shell_info, *header, shell));
  auto manifest = BC_TRY(open_manifest(container, key));
  BC_TRY(check_container(shell_info, id, *header, manifest, key));
  // As a lock does, before anything is written: a drive that cannot take the plaintext is named
  // now, not after a long restore that fails at its end.
  if (auto refused = short_of_space(
          platform::drive_root(platform::absolute(header->original_path)),
          restore_room_needed(manifest.total_bytes, manifest.files.size(), manifest.dirs.size()),
          SpaceFor::Unlock))
    return std::unexpected(*refused);
  // Restore folders an earlier unlock of this vault left behind (they carry its mark, and this job
  // holds its lock) hold copies of what this container holds; the restore makes its own.
  std::ignore = remove_restore_leftovers(header->original_path, id);

  // As for a lock: nothing is restored unless a crash on the way can be repaired on the next start,
  // and the repair acts only on a vault the user's records list (a library found through the
  // lock file alone, after the data folder was lost, is registered here).
  if (auto claimed = claim_container(container, header->original_path); !claimed)
    return std::unexpected(fmt::format("保管库索引登记失败：{}", claimed.error()));
  Journal journal{id, "unpacking", header->original_path, shell, "", hide_lock_of(shell_info)};
  // Only this job's own journals are obeyed by the repair, never one written back later.
  auto job = begin_journal_job(id);
  if (!job)
    return std::unexpected(fmt::format("写入解锁日志失败: 写入 journal 失败: {}", job.error()));
  journal.job = std::move(*job);
  if (auto w = write_journal(container, journal); !w)
    return std::unexpected(fmt::format("写入解锁日志失败: {}", w.error()));
  crash_point("unlock.journal_unpacking");

  // Before the swap the journal names the restore folder and where a folder standing at the
  // target goes: after a crash the repair then knows which folder is which, and names them.
  auto record_swap = [&](const std::string& restore_dir,
                         const std::string& backup) -> std::expected<void, std::string> {
    journal.restore_dir = restore_dir;
    journal.backup_path = backup;
    if (auto w = write_journal(container, journal); !w)
      return std::unexpected(fmt::format("写入解锁日志失败: {}", w.error()));
    return {};
  };
  auto restored =
      restore_container(container, manifest, header->original_path, key, app, record_swap);
  if (!restored) {
    // Left at "unpacking", the journal has the next start roll back to locked once more, which
    // keeps every folder as it is.
    if (write_journal(container, journal_with_state(journal, "locked"))) end_journal_job(journal);
    return std::unexpected(restored.error());
  }
  {
    auto keys = remembered_keys_lock();
    if (!keys.keys) keys.keys.emplace();
    std::array<uint8_t, 32> k;
    std::copy(key.begin(), key.end(), k.begin());
    (*keys.keys)[id] = k;
  }
  // The folder is back: what follows cannot undo that, but what stays undone is said in the
  // answer (a library renamed meanwhile keeps its journal and container; a full system drive
  // keeps the records), and the next start finishes it.
  std::vector<std::string> not_cleaned;
  if (auto info = platform::stat_entry(shell); info && (info->attributes & platform::kAttrReadonly))
    (void)platform::set_attributes(shell, platform::kAttrNormal);
  std::string shell_left;
  if (auto r = platform::remove_file(shell); !r && platform::exists(shell))
    shell_left = fmt::format(fmt::runtime(kShellLeft), shell, r.error().display());
  if (std::string p = platform::parent(shell); !p.empty()) (void)platform::flush_path(p);
  crash_point("unlock.shell_deleted");
  const std::string journal_path = platform::join(container, kJournalFile);
  auto journal_gone = platform::remove_file(journal_path);
  crash_point("unlock.journal_deleted");
  // A journal that stays is left to the next start, which needs the job to act on it.
  if (journal_gone) end_journal_job(journal);
  // A container that cannot be removed holds only sealed data, and a catalog record that stays
  // names a container nothing opens any more. A journal that was written here and is now found
  // nowhere went away with its library.
  const bool moved_away = !journal_gone && !platform::exists(journal_path);
  if (moved_away)
    not_cleaned.push_back(fmt::format(fmt::runtime(kLibraryMovedMeanwhile), container));
  else if (!remove_tree(container) || !journal_gone)
    not_cleaned.push_back(fmt::format("加密容器 {}", container));
  if (!platform::stat_entry(container)) entry_lock.release_with_entry();
  std::vector<std::string> not_recorded;
  // A container left behind keeps its record: with the profile saying "open", the next start
  // knows it for what this unlock left.
  if (not_cleaned.empty())
    if (auto r = vault_store::unregister_vault(id); !r) not_recorded.push_back(r.error());
  {
    auto lock = vault_store::profiles_write_lock();
    auto profiles = vault_store::load_vault_profiles();
    if (auto it = profiles.vaults.find(id); it != profiles.vaults.end()) {
      it->second.state = "open";
      // A re-lock from the profile continues from the count of the container just opened.
      it->second.lock_counter = std::max(it->second.lock_counter, manifest.lock_counter);
      // A profile of an older version learns its key from a container whose seal names the id.
      if (it->second.key_fingerprint.empty() && !manifest.vault_id.empty())
        it->second.key_fingerprint = key_fingerprint(key);
      if (auto r = vault_store::save_vault_profiles(profiles); !r)
        not_recorded.push_back(r.error());
    }
  }
  // A notice to open pages; the outcome is the answer.
  std::ignore = core::emit_json_event(app, "vault-changed",
                                      nlohmann::json{{"kind", "unlock"}, {"vaultId", id}});
  UnlockOutcome out{restored->backup_path, restored->file_count, header->original_path, true, {}};
  std::string undone = shell_left;
  auto add = [&undone](const std::string& part) { undone += (undone.empty() ? "" : "；") + part; };
  for (const auto& what : not_cleaned) add(fmt::format(fmt::runtime(kNotCleaned), what));
  if (!not_recorded.empty()) add(fmt::format(fmt::runtime(kNotRecorded), not_recorded.front()));
  if (!undone.empty()) {
    // The next start finishes the container and the records; a lock file it leaves alone.
    if (!not_cleaned.empty() || !not_recorded.empty()) undone += "。下次启动时会自动完成清理";
    out.warning = common::sanitize_utf8(
        fmt::format(fmt::runtime(kUnfinished), header->original_path, undone));
  }
  return out;
}

}  // namespace vault_engine
