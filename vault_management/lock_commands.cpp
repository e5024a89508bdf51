#include "vault_management/lock_commands.h"

#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "common/try.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/container_records.h"
#include "vault_engine/lock_target.h"
#include "vault_engine/path_rules.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/vault_events.h"
#include "vault_engine/vault_keys.h"
#include "vault_management/secret_wipe.h"
#include "vault_management/storage_commands.h"
#include "vault_management/unified_password.h"
#include "vault_management/vault_busy_frame.h"
#include "vault_store/library_catalog.h"
#include "vault_store/storage_drives.h"
#include "vault_store/vault_files.h"
#include "vault_store/vault_settings.h"

namespace vault_management {

namespace {

nlohmann::json encrypt_answer(const vault_engine::LockOutcome& out, const std::string& folder,
                              const std::string& root, const std::string& catalog_warning) {
  nlohmann::json o = nlohmann::json::object();
  o["success"] = true;
  o["vaultId"] = out.vault_id;
  o["recoveryCode"] = out.recovery_code;
  o["fileCount"] = out.file_count;
  o["dirCount"] = out.dir_count;
  o["totalBytes"] = out.total_bytes;
  o["shellPath"] = folder + ".zqlock";
  o["cleanupPending"] = out.temp_left;
  o["tmpPath"] = out.leftover_temp;
  o["storageRoot"] = common::sanitize_utf8(root);
  o["catalogWarning"] = catalog_warning;
  return o;
}

core::CommandResult vault_encrypt(const core::Args& args, app_shell::EventEmitter& app) {
  BC_ARG(folder, args.path("folderPath", core::Shares::Refused));
  BC_ARG(password, args.text("password"));
  BC_ARG(confirm, args.text("confirm"));
  BC_ARG(target_root, args.opt_path("targetRoot", core::Shares::HandedOver));
  BC_ARG(use_unified_arg, args.opt_flag("useUnified"));
  BC_ARG(hide_lock_arg, args.opt_flag("hideLock"));
  const bool use_unified = use_unified_arg.value_or(false);

  // Only the run's slot counts, not whether unified mode is switched on in the settings.
  std::string effective;
  if (use_unified) {
    auto held = get_unified_password();
    if (!held) return std::unexpected(std::string(kUnifiedNotUnlockedText));
    effective = *held;
    wipe(*held);
  } else {
    effective = password;
  }
  WipeOnExit wipe_effective{effective}, wipe_password{password}, wipe_confirm{confirm};

  BC_TRY(vault_engine::check_password_length(effective, "密码"));
  if (!use_unified && password != confirm)
    return std::unexpected(std::string("两次输入的密码不一致"));
  if (!platform::is_directory(folder)) return std::unexpected(std::string("目标不是文件夹"));

  std::string root;
  if (target_root) root = vault_store::tidy_storage_root(*target_root);
  if (root.empty()) root = vault_store::current_storage_root();
  // The answer, the profile and the catalogs name the folder in the form the lock takes it. A
  // folder a lock must not take is refused before anything is written; one without such a form
  // (a drive root) gets the lock's own refusal.
  if (auto target = vault_engine::lockable_folder(folder, root))
    folder = std::move(*target);
  else if (vault_engine::plain_folder_path(folder))
    return std::unexpected(std::move(target.error()));
  // A library the page names is taken only where vault_set_storage would take it.
  if (target_root && !common::trim_white_space(*target_root).empty())
    BC_TRY(storage_root_allowed(root));
  auto serial = BC_TRY(vault_store::validate_storage_root(root));
  record_library_root(root);

  const std::string name = vault_folder_name(folder);
  const bool hide_lock =
      hide_lock_arg ? *hide_lock_arg : vault_store::load_vault_settings().hide_lock;

  auto busy = acquire_vault_busy();
  if (!busy) return std::unexpected(std::move(busy.error()));

  auto job = vault_engine::LockOutcome{};
  auto ran =
      run_vault_job<vault_engine::LockOutcome>([&app, folder, root, secret = SecretText(effective),
                                                hide_lock, guard = std::move(*busy)]() mutable {
        return encrypt_task(app, folder, root, secret.get(), hide_lock, std::move(guard));
      });
  if (!ran) return std::unexpected(fmt::format("加密任务异常终止：{}", ran.error()));
  if (!*ran) return std::unexpected(std::move(ran->error()));
  job = std::move(**ran);

  vault_engine::emit_vault_progress(app, "encrypt", "完成", job.total_bytes, job.total_bytes);

  std::string catalog_warning;
  if (auto reg = vault_store::register_vault_in_library(root, job.vault_id, name, folder, serial);
      !reg)
    catalog_warning = fmt::format("保管库索引登记失败（不影响解锁）：{}", reg.error());

  vault_store::VaultProfile profile = vault_store::default_vault_profile();
  if (take_header_keys(root, job.vault_id, profile)) {
    profile.id = job.vault_id;
    profile.name = name;
    profile.original_path = folder;
    profile.shell_path = folder + ".zqlock";
    profile.root = common::sanitize_utf8(root);
    profile.volume_serial = serial;
    profile.created_at = platform::unix_now_secs();
    profile.last_locked_at = profile.created_at;
    profile.state = "locked";
    profile.password_set = true;
    profile.password_mode = use_unified ? "unified" : "independent";
    profile.hide_lock = hide_lock;
    profile.recovery_code = job.recovery_code;
    profile.lock_counter = job.lock_counter;
    profile.key_fingerprint = job.key_fingerprint;
    if (auto put = vault_store::put_vault_profile(profile); !put) {
      // The vault is locked and opens through its lock file; only the list entry is missing.
      if (!catalog_warning.empty()) catalog_warning += "\n";
      catalog_warning += fmt::format("密码箱档案保存失败（不影响解锁）：{}", put.error());
    } else {
      // Older profiles of the same folder are hidden from the list by the newer one in any
      // case; one left behind by a failed save does no harm.
      std::ignore = vault_store::remove_vault_profiles_by_path(folder, job.vault_id);
    }
    wipe(profile.recovery_code);
  }

  nlohmann::json answer = encrypt_answer(job, folder, root, catalog_warning);
  wipe(job.recovery_code);
  return answer;
}

}  // namespace

std::expected<vault_engine::LockOutcome, std::string> encrypt_task(
    app_shell::EventEmitter& app, std::string folder, std::string root, std::string password,
    bool hide_lock, core::VaultBusyGuard busy) {
  std::expected<vault_engine::LockOutcome, std::string> result = std::unexpected(std::string());
  {
    // Released when this scope ends, on return and on an exception alike.
    core::VaultBusyGuard held = std::move(busy);
    WipeOnExit wipe_password{password};
    result = vault_engine::lock_folder(folder, root, password, std::nullopt, hide_lock, &app,
                                       vault_engine::encrypt_progress);
  }
  return result;
}

std::string vault_folder_name(std::string_view folder) {
  std::string name = platform::file_name(folder);
  if (name.empty() || name == "..") return "文件夹";
  return common::sanitize_utf8(name);
}

void record_library_root(std::string_view root) {
  // The default library is walked in any case.
  if (vault_store::same_path(root, vault_store::default_library_dir())) return;
  auto lock = vault_store::catalog_write_lock();
  vault_store::LibraryCatalog catalog = vault_store::load_library_catalog();
  const size_t before = catalog.roots.size();
  vault_store::add_library_root(catalog.roots, root);
  if (catalog.roots.size() == before) return;
  catalog.version = 1;
  // Ahead of the lock and best effort: registering the vault afterwards adds the root again and
  // reports a failed save.
  std::ignore = vault_store::save_library_catalog(catalog);
}

bool take_header_keys(std::string_view root, std::string_view vault_id,
                      vault_store::VaultProfile& profile) {
  auto dir = vault_store::vault_container_dir(root, vault_id);
  if (!dir) return false;
  auto bytes = platform::read_file(platform::join(*dir, vault_engine::kHeaderFile));
  if (!bytes) return false;
  auto header = vault_engine::read_vault_header(*bytes);
  if (!header) return false;
  copy_header_keys(*header, profile);
  return true;
}

void copy_header_keys(const vault_engine::VaultHeader& header, vault_store::VaultProfile& profile) {
  profile.salt_p = header.salt_p;
  profile.wrapped_dek_p = header.wrapped_dek_p;
  profile.verifier_p = header.verifier_p;
  profile.salt_r = header.salt_r;
  profile.wrapped_dek_r = header.wrapped_dek_r;
  profile.verifier_r = header.verifier_r;
  profile.kdf_memory_kib = header.kdf_memory_kib;
  profile.kdf_iterations = header.kdf_iterations;
  profile.kdf_parallelism = header.kdf_parallelism;
}

void bind_lock_commands(core::CommandTable& table) {
  table.add_long("vault_encrypt", [](const core::Args& args) -> core::CommandResult {
    return vault_encrypt(args, vault_event_target());
  });
}

}  // namespace vault_management
