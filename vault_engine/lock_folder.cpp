// Locking a folder: checks, packing into the staging folder, moving the container into place,
// the journal, the folder moved aside, the lock file, and removing the moved-aside folder.
#include "vault_engine/lock_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <tuple>

#include "common/text.h"
#include "common/try.h"
#include "core/logs.h"
#include "core/stages.h"
#include "platform/file_times_extra.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/atomic_write.h"
#include "vault_engine/crash_point.h"
#include "vault_engine/file_restore_ops.h"
#include "vault_engine/job_lock.h"
#include "vault_engine/journal_repair.h"
#include "vault_engine/journal_seal.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/lock_target.h"
#include "vault_engine/own_vaults.h"
#include "vault_engine/staging.h"
#include "vault_store/library_catalog.h"

namespace vault_engine {

namespace {

void report(void* ctx, ProgressFn fn, std::string_view phase, uint64_t done, uint64_t total) {
  if (fn) fn(ctx, phase, done, total);
}

[[nodiscard]] bool entry_exists(std::string_view path) {
  return platform::stat_entry(path).has_value();
}

// Removes from the moved-aside folder exactly what the container holds: files whose size and
// time still match their record, then the folders that are empty afterwards. Links and other
// left-out entries, and anything changed since it was packed, stay where they are. True when the
// folder is gone.
[[nodiscard]] bool remove_packed(const std::string& temp, const VaultManifest& m,
                                 const std::string& mark) {
  // The mark goes first: a folder half emptied is no longer one to move back.
  (void)platform::remove_file(mark);
  const auto& files = m.files;
  // Folder by folder: removals in one folder contend for that folder's lock.
  std::map<std::string, std::vector<size_t>> by_folder;
  for (size_t k = 0; k < files.size(); ++k) {
    size_t slash = files[k].rel.rfind('/');
    by_folder[slash == std::string::npos ? std::string() : files[k].rel.substr(0, slash)].push_back(
        k);
  }
  std::vector<const std::vector<size_t>*> groups;
  for (const auto& [dir, list] : by_folder) groups.push_back(&list);
  std::atomic<size_t> removed{0};
  size_t half = files.size() / 2;
  auto remove_one = [&](const FileEntry& f) {
    std::string path = platform::join(temp, f.rel);
    auto info = platform::stat_entry(path);
    if (!info || info->is_dir() || info->is_link() || info->size != f.plain_size) return;
    auto ft = platform::last_write_file_time(path);
    if (!ft) return;
    UnixTime t = file_time_to_unix(*ft);
    if (t.secs != f.mtime_secs || t.nanos != f.mtime_nanos) return;
    if (info->attributes & platform::kAttrReadonly)
      (void)platform::set_attributes(path, platform::kAttrNormal);
    if (platform::remove_file(path) && removed.fetch_add(1) + 1 == half)
      crash_point("lock.temp_half_removed");
  };
  core::Stages<const std::vector<size_t>*> stages(
      {.workers = unsigned(std::clamp<size_t>(groups.size(), 1, core::pool_size(0, 1, 8))),
       .budget = UINT64_MAX,
       .internal_error = "清理临时目录出现内部错误"});
  stages
      .produce([&] {
        for (const auto* g : groups)
          if (!stages.feed(g)) return;
      })
      .work([&](const std::vector<size_t>* g, auto) {
        for (size_t k : *g) remove_one(files[k]);
        return std::string();
      });
  // What is left behind shows as the folder still standing; the error text adds nothing.
  (void)stages.run();
  for (auto it = m.dirs.rbegin(); it != m.dirs.rend(); ++it)
    (void)platform::remove_dir(platform::join(temp, it->rel));
  (void)platform::remove_dir(temp);
  return !entry_exists(temp);
}

}  // namespace

namespace detail {

std::string tidy_folder_path(std::string_view folder) {
  if (platform::is_absolute(folder)) return platform::normalize(folder);
  std::string f(folder);
  while (f.size() > 1 && platform::is_separator(f.back())) f.pop_back();
  return f;
}

std::expected<LockOutcome, std::string> lock_folder_with(std::string_view folder_in,
                                                         std::string_view root,
                                                         std::string_view password,
                                                         const std::optional<KeyMaterial>& km,
                                                         bool hide_lock, void* ctx, ProgressFn fn,
                                                         const KdfParams& kdf) {
  auto target = lockable_folder(folder_in, root);
  // A share or a device form is refused before anything looks it up.
  const platform::PathForm form = platform::path_form(folder_in);
  if (!target &&
      (form == platform::PathForm::Network ||
       (form == platform::PathForm::Device && !platform::is_drive_device_path(folder_in))))
    return std::unexpected(target.error());
  const std::string folder = target ? *target : tidy_folder_path(folder_in);
  auto disk = vault_disk_work_lock();
  if (!platform::is_directory(folder)) return std::unexpected(std::string("目标不是文件夹"));
  if (!km) BC_TRY(check_password_length(password, "密码"));
  const std::string name = platform::file_name(folder);
  const std::string parent = platform::parent(folder);
  if (name.empty()) return std::unexpected(std::string("无法定位文件夹的父目录"));
  if (parent.empty()) return std::unexpected(std::string("不能加密根目录"));
  // Refused before anything moves: what is locked must be a place its restore accepts.
  if (!target) return std::unexpected(target.error());
  if (auto c = platform::create_dir_all(root); !c)
    return std::unexpected(fmt::format("创建容器目录失败: {}", c.error().display()));
  const std::string shell = folder + std::string(kLockExt);
  if (entry_exists(shell)) return std::unexpected(std::string("该位置已存在加密外壳，请先处理"));
  if (!common::is_valid_utf8(name)) return std::unexpected(std::string("文件夹名无效"));
  const std::string temp = platform::join(parent, name + std::string(kTempExt));
  if (entry_exists(temp))
    return std::unexpected(std::string("存在上次加密残留的临时目录，请重启软件自动清理后再试"));

  std::optional<Bytes> picture = stock_folder_icon_ico(folder_icon_ico(folder));

  // A folder of this job's own: other locks into the library, in this program or another, stage
  // beside it, and no start-up clean-up takes it while this job lives.
  auto staging = BC_TRY(StagingFolder::make(root));
  auto packed = pack_container_with(folder, staging.path(), password, km, ctx, fn, kdf);
  if (!packed) return std::unexpected(packed.error());
  LockOutcome outcome = std::move(packed->outcome);
  const VaultManifest& manifest = packed->manifest;

  // The vault's own lock, held before its container exists: no repair acts on it while this job
  // lives.
  auto vault_lock =
      BC_TRY(EntryLock::take(root, outcome.vault_id, JobKind::Lock, outcome.vault_id));
  const std::string container = platform::join(root, outcome.vault_id);
  if (entry_exists(container))
    if (auto r = platform::remove_dir_all(container); !r)
      return std::unexpected(fmt::format("清理旧容器失败: {}", r.error().display()));
  if (auto r = platform::rename(staging.path(), container, false); !r) {
    vault_lock.release_with_entry();
    return std::unexpected(fmt::format("归档容器失败: {}", r.error().display()));
  }
  staging.renamed_to(container);
  (void)platform::flush_path(root);
  crash_point("lock.container_renamed");

  report(ctx, fn, "正在生成带锁入口", outcome.total_bytes, outcome.total_bytes);
  // The repair after a crash acts only on a vault the user's catalog lists: registered before
  // the journal exists, or the folder is not moved at all.
  if (auto claimed = claim_container(container, folder); !claimed) {
    if (platform::remove_dir_all(container)) vault_lock.release_with_entry();
    return std::unexpected(fmt::format("保管库索引登记失败：{}", claimed.error()));
  }
  // A refused lock takes back its container, journal and record before it answers: left behind,
  // its journal would have the next start act on a folder that a later lock has moved.
  const std::string mark_in_folder = moved_aside_mark(folder, outcome.vault_id);
  Journal journal{outcome.vault_id, "packing", folder, shell, temp, hide_lock};
  auto withdraw = [&] {
    (void)platform::remove_file(mark_in_folder);
    if (platform::remove_dir_all(container)) {
      std::ignore = vault_store::unregister_vault(outcome.vault_id);
      end_journal_job(journal);
      vault_lock.release_with_entry();
    }
  };
  // Only this job's own journals are obeyed by the repair, never one written back later.
  if (auto job = begin_journal_job(outcome.vault_id); job) {
    journal.job = std::move(*job);
  } else {
    withdraw();
    return std::unexpected(fmt::format("写入 journal 失败: {}", job.error()));
  }
  if (auto w = write_journal(container, journal); !w) {
    withdraw();
    return std::unexpected(w.error());
  }
  crash_point("lock.journal_packing");

  // The folder carries its vault's mark while it is moved aside: the repair moves back only a
  // folder this lock moved.
  if (auto w = platform::write_file(mark_in_folder, std::string_view()); !w) {
    withdraw();
    return std::unexpected(fmt::format("写入临时标记失败 {}：{}", folder, w.error().display()));
  }
  (void)platform::set_attributes(mark_in_folder, platform::kAttrHidden);
  crash_point("lock.folder_marked");

  if (auto r = platform::rename(folder, temp, false); !r) {
    withdraw();
    return std::unexpected(
        fmt::format("临时改名失败 "
                    "{}：{}"
                    "。原因：文件夹本身可能正被资源管理器打开、百度网盘等同步软件正在扫描，或某个程"
                    "序正在使用里面的文件。请关闭文件夹窗口、暂停同步后重试",
                    folder, r.error().display()));
  }
  (void)platform::flush_path(parent);
  crash_point("lock.folder_renamed");

  ShellInfo info;
  info.hide_lock = hide_lock;
  info.id = outcome.vault_id;
  info.name = name;
  info.original_path = folder;
  info.root = std::string(root);
  info.volume = volume_serial_for(root);
  info.lock_counter = outcome.lock_counter;
  Bytes shell_bytes = build_shell_file(picture, shell_info_json(info), !hide_lock);
  if (auto w = platform::write_file_atomic(shell, as_text(shell_bytes), kContainerWriteTexts); !w) {
    // A folder that cannot be moved back keeps the journal and the container: the next start
    // moves it back by them.
    if (platform::rename(temp, folder, false)) {
      (void)platform::flush_path(parent);
      withdraw();
    }
    return std::unexpected(fmt::format("写入外壳失败: {}", w.error()));
  }
  crash_point("lock.shell_written");

  if (auto w = write_journal(container, journal_with_state(journal, "locked")); !w) {
    // Undo at once rather than leave the folder under its temporary name until the next start:
    // the container is not marked complete, so the folder is what counts.
    if (platform::rename(temp, folder, false)) {
      (void)platform::flush_path(parent);
      (void)platform::remove_file(shell);
      withdraw();
    }
    return std::unexpected(w.error());
  }
  crash_point("lock.journal_locked");

  // A moved-aside folder left behind keeps the job: its journal tells the clean-up that what
  // is left there is all in the container.
  const bool temp_gone = remove_packed(temp, manifest, moved_aside_mark(temp, outcome.vault_id));
  if (!temp_gone) {
    outcome.leftover_temp = temp;
    outcome.temp_left = true;
  }
  (void)platform::flush_path(parent);
  crash_point("lock.temp_removed");
  if (temp_gone) end_journal_job(journal);
  report(ctx, fn, "加密完成", outcome.total_bytes, outcome.total_bytes);
  return outcome;
}

}  // namespace detail

std::expected<LockOutcome, std::string> lock_folder(std::string_view folder, std::string_view root,
                                                    std::string_view password,
                                                    const std::optional<KeyMaterial>& key_material,
                                                    bool hide_lock, void* context,
                                                    ProgressFn progress) {
  try {
    return detail::lock_folder_with(folder, root, password, key_material, hide_lock, context,
                                    progress, kFixedKdf);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("加密过程出现内部错误: {}", e.what()));
  }
}

}  // namespace vault_engine
