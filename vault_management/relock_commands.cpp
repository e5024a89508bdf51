#include "vault_management/relock_commands.h"

#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "common/try.h"
#include "core/events.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "vault_engine/vault_events.h"
#include "vault_engine/vault_jobs.h"
#include "vault_engine/vault_keys.h"
#include "vault_management/lock_commands.h"
#include "vault_management/secret_wipe.h"
#include "vault_management/unified_password.h"
#include "vault_management/vault_busy_frame.h"
#include "vault_store/library_catalog.h"
#include "vault_store/storage_drives.h"
#include "vault_store/vault_files.h"

namespace vault_management {

namespace {

// The profile's keys with the data key; the recovery code is not needed by a re-lock.
vault_engine::KeyMaterial key_material_of(const vault_store::VaultProfile& p,
                                          const std::array<uint8_t, 32>& dek) {
  vault_engine::KeyMaterial km;
  km.salt_p = p.salt_p;
  km.salt_r = p.salt_r;
  km.wrapped_dek_p = p.wrapped_dek_p;
  km.verifier_p = p.verifier_p;
  km.wrapped_dek_r = p.wrapped_dek_r;
  km.verifier_r = p.verifier_r;
  km.recovery_code = "";
  km.dek = dek;
  km.kdf_memory_kib = p.kdf_memory_kib;
  km.kdf_iterations = p.kdf_iterations;
  km.kdf_parallelism = p.kdf_parallelism;
  km.lock_counter = p.lock_counter;
  return km;
}

// Key material that is wiped when its last holder lets go; handing it on copies no key bytes.
using SharedKeys = std::shared_ptr<vault_engine::KeyMaterial>;
SharedKeys shared_keys(const vault_store::VaultProfile& p, std::array<uint8_t, 32>& dek) {
  SharedKeys km(new vault_engine::KeyMaterial(key_material_of(p, dek)),
                [](vault_engine::KeyMaterial* k) {
                  wipe(k->dek);
                  delete k;
                });
  wipe(dek);
  return km;
}

// After a folder was locked again: registers the new container and puts a profile under the new
// id in place of the old one. Every failure here is silent; the old profile then stays.
void register_and_replace_profile(const vault_store::VaultProfile& old, std::string_view old_id,
                                  const vault_engine::LockOutcome& out, const std::string& root,
                                  const std::string& serial) {
  const std::string name = vault_folder_name(old.original_path);
  // The container is found through its lock file without the catalog, as for a first lock.
  std::ignore =
      vault_store::register_vault_in_library(root, out.vault_id, name, old.original_path, serial);

  // Starting from the old profile keeps what a re-lock does not change (created_at, mode,
  // hide-lock, the recovery code, also in the sealed form another machine made).
  vault_store::VaultProfile next = old;
  if (!take_header_keys(root, out.vault_id, next)) return;
  next.id = out.vault_id;
  next.name = name;
  next.shell_path = old.original_path + ".zqlock";
  next.root = common::sanitize_utf8(root);
  next.volume_serial = serial;
  next.last_locked_at = platform::unix_now_secs();
  next.state = "locked";
  next.password_set = true;
  next.lock_counter = out.lock_counter;
  next.key_fingerprint = out.key_fingerprint;
  if (!vault_store::put_vault_profile(next)) return;
  // Profiles of the same folder left behind by a failed save are hidden from the list by this
  // newer one.
  if (old_id != next.id) std::ignore = vault_store::remove_vault_profile(old_id);
  std::ignore = vault_store::remove_vault_profiles_by_path(old.original_path, next.id);
}

core::CommandResult vault_relock(const core::Args& args, app_shell::EventEmitter& app) {
  BC_ARG(vault_id, args.text("vaultId"));
  BC_ARG(password, args.opt_text("password"));
  WipeOnExit wipe_password{password};

  if (!common::is_hex_text(vault_id)) return std::unexpected(std::string("保险箱 id 非法"));
  auto profile = vault_store::find_vault_entry(vault_id);
  if (!profile) return std::unexpected(std::string("找不到这个保险箱的档案，请用右键重新加密"));
  const std::string folder = profile->original_path;
  if (!platform::is_directory(folder))
    return std::unexpected(
        fmt::format("明文文件夹不在原位置：{}。请确认文件夹未被移动或删除", folder));
  if (platform::exists(profile->shell_path))
    return std::unexpected(std::string("该位置已有带锁入口，当前不是解锁状态，无需上锁"));

  auto key = get_lock_key(*profile, password);
  if (!key) return std::unexpected(std::move(key.error()));
  SharedKeys km = shared_keys(*profile, *key);

  const std::string root = profile->root;
  auto serial = BC_TRY(vault_store::validate_storage_root(root));
  record_library_root(root);

  auto busy = acquire_vault_busy();
  if (!busy) return std::unexpected(std::move(busy.error()));
  auto ran = run_vault_job<vault_engine::LockOutcome>([&app, folder, root, km = std::move(km),
                                                       hide_lock = profile->hide_lock,
                                                       guard = std::move(*busy)]() mutable {
    // relock_task wipes its own copy; the shared one goes with this job's state.
    return vault_engine::relock_task(app, folder, root, *km, hide_lock, std::move(guard));
  });
  if (!ran) return std::unexpected(fmt::format("上锁任务异常终止：{}", ran.error()));
  if (!*ran) return std::unexpected(std::move(ran->error()));
  const vault_engine::LockOutcome out = std::move(**ran);

  vault_engine::emit_vault_progress(app, "encrypt", "完成", out.total_bytes, out.total_bytes);
  register_and_replace_profile(*profile, vault_id, out, root, serial);

  nlohmann::json changed = nlohmann::json::object();
  changed["kind"] = "encrypt";
  changed["vaultId"] = out.vault_id;
  // A notice to open pages; the answer below carries the outcome.
  std::ignore = core::emit_json_event(app, "vault-changed", changed);

  nlohmann::json o = nlohmann::json::object();
  o["cleanupPending"] = out.temp_left;
  o["fileCount"] = out.file_count;
  o["kind"] = "encrypt";
  o["shellPath"] = folder + ".zqlock";
  o["success"] = true;
  o["tmpPath"] = out.leftover_temp;
  o["totalBytes"] = out.total_bytes;
  o["vaultId"] = out.vault_id;
  return o;
}

core::CommandResult vault_relock_all(app_shell::EventEmitter& app) {
  // The unified password only opens the gate; the keys come from get_lock_key per folder.
  {
    auto held = get_unified_password();
    if (!held) return std::unexpected(std::string(kUnifiedNotUnlockedText));
    wipe(*held);
  }

  std::vector<vault_store::VaultProfile> chosen;
  for (auto& [id, p] :
       vault_store::load_vault_profiles().vaults) {  // ascending byte order of the ids
    if (p.password_mode != "unified" || p.state != "open") continue;
    if (!platform::is_directory(p.original_path) || platform::exists(p.shell_path)) continue;
    chosen.push_back(p);
  }
  if (chosen.empty()) {
    nlohmann::json o = nlohmann::json::object();
    o["failed"] = nlohmann::json::array();
    o["locked"] = 0;
    o["message"] = "没有处于解锁状态的统一密码文件夹需要上锁";
    o["success"] = true;
    o["total"] = 0;
    return o;
  }
  const size_t total = chosen.size();

  auto busy = acquire_vault_busy();
  if (!busy) return std::unexpected(std::move(busy.error()));
  auto ran = run_vault_job<RelockAllResult>(
      [&app, chosen = std::move(chosen),
       guard = std::move(*busy)]() mutable -> std::expected<RelockAllResult, std::string> {
        return relock_all_task(app, std::move(chosen), std::move(guard));
      });
  if (!ran) return std::unexpected(fmt::format("批量上锁任务异常终止：{}", ran.error()));
  const RelockAllResult result = std::move(**ran);

  vault_engine::emit_vault_progress(app, "encrypt", "完成", 0, 0);
  nlohmann::json o = nlohmann::json::object();
  o["failed"] = result.failed;
  o["locked"] = result.locked;
  o["success"] = result.failed.empty();
  o["total"] = total;
  return o;
}

// One folder of the batch: the failure reason, or nothing when its lock succeeded.
[[nodiscard]] std::optional<std::string> relock_one(app_shell::EventEmitter& app,
                                                    const vault_store::VaultProfile& p,
                                                    size_t index, size_t count) {
  const std::string& folder = p.original_path;
  if (!platform::is_directory(folder)) return fmt::format("明文文件夹不在原位置：{}", folder);
  auto key = get_lock_key(p, std::nullopt);
  if (!key) return key.error();
  SharedKeys km = shared_keys(p, *key);
  auto serial = vault_store::validate_storage_root(p.root);
  if (!serial) return serial.error();
  record_library_root(p.root);

  RelockAllProgress progress{&app, index, count, p.name};
  auto out = vault_engine::lock_folder(folder, p.root, "", *km, p.hide_lock, &progress,
                                       relock_all_progress);
  km.reset();
  if (!out) return out.error();
  register_and_replace_profile(p, p.id, *out, p.root, *serial);
  return std::nullopt;
}

}  // namespace

RelockAllResult relock_all_task(app_shell::EventEmitter& app,
                                std::vector<vault_store::VaultProfile> profiles,
                                core::VaultBusyGuard busy) {
  RelockAllResult result;
  {
    // Held for the whole batch; released when this scope ends, on return and on an exception.
    core::VaultBusyGuard held = std::move(busy);
    const size_t count = profiles.size();
    for (size_t i = 0; i < count; ++i) {
      const vault_store::VaultProfile& p = profiles[i];
      if (auto failure = relock_one(app, p, i, count))
        result.failed.push_back(p.name + "：" + *failure);
      else
        ++result.locked;
    }
  }
  for (auto& p : profiles) wipe(p.recovery_code);
  return result;
}

void relock_all_progress(void* context, std::string_view, uint64_t done, uint64_t total) {
  auto* ctx = static_cast<RelockAllProgress*>(context);
  if (!ctx || !ctx->app) return;
  vault_engine::emit_vault_progress(
      *ctx->app, "encrypt",
      fmt::format("正在上锁 {}/{} · {}", ctx->index + 1, ctx->count, ctx->name), done, total);
}

void bind_relock_commands(core::CommandTable& table) {
  table.add_long("vault_relock", [](const core::Args& args) -> core::CommandResult {
    return vault_relock(args, vault_event_target());
  });
  table.add_long("vault_relock_all", [](const core::Args&) -> core::CommandResult {
    return vault_relock_all(vault_event_target());
  });
}

}  // namespace vault_management
