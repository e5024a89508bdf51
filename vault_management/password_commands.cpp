#include "vault_management/password_commands.h"

#include <fmt/format.h>

#include "common/text.h"
#include "common/try.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/atomic_write.h"
#include "vault_engine/container_records.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/sealed_blob.h"
#include "vault_engine/unlock_folder.h"
#include "vault_engine/vault_keys.h"
#include "vault_management/lock_commands.h"
#include "vault_management/secret_wipe.h"
#include "vault_management/unified_password.h"
#include "vault_store/vault_profiles.h"
#include "vault_store/vault_settings.h"

// The change does not take the vault busy flag: a change only rewrites the header of a locked
// folder in one rename, and the flag would make it wait for a lock or unlock of any other folder.
namespace vault_management {

namespace {

using vault_engine::as_bytes;
using vault_engine::as_text;

constexpr std::string_view kChanged = "密码已更新，恢复码仍然有效。已加密的数据未重新处理。";
constexpr std::string_view kAdopted = "已迁移到统一密码，恢复码仍然有效，已加密数据未重新处理";

// The lock file's description ("读取外壳失败: {}", parse_shell_info's text).
[[nodiscard]] std::expected<nlohmann::json, std::string> read_shell_info(
    std::string_view shell_path) {
  auto bytes = platform::read_file(shell_path);
  if (!bytes) return std::unexpected(fmt::format("读取外壳失败: {}", bytes.error().display()));
  return vault_engine::parse_shell_info(*bytes);
}

nlohmann::json answer(std::string_view message) {
  return nlohmann::json{{"message", message}, {"success", true}};
}

}  // namespace

std::expected<nlohmann::json, std::string> change_vault_password(std::string_view shell_path,
                                                                 std::string_view old_password,
                                                                 std::string_view new_password,
                                                                 std::string_view new_confirm) {
  // The new password, then the lock-out, before any file is read.
  BC_TRY(vault_engine::check_password_length(new_password.size(), "新密码"));
  if (new_password != new_confirm) return std::unexpected(std::string("两次输入的新密码不一致"));
  if (uint64_t left = vault_store::lockout_remaining_secs(); left > 0)
    return std::unexpected(vault_store::lockout_message(left));

  // Lock file, id, container, header.
  auto info = BC_TRY(read_shell_info(shell_path));
  // As for the unlock: an empty id would name the library folder itself.
  const std::string id = BC_TRY(vault_engine::detail::shell_vault_id(info));
  const std::string container = BC_TRY(vault_engine::find_container(id, info));
  const std::string header_path = platform::join(container, vault_engine::kHeaderFile);
  auto header_bytes = platform::read_file(header_path);
  if (!header_bytes)
    return std::unexpected(fmt::format("读取容器失败: {}", header_bytes.error().display()));
  auto header = vault_engine::read_vault_header(*header_bytes);
  if (!header) return std::unexpected(fmt::format("解析容器失败: {}", header.error()));

  // The old password proves itself by opening the data key.
  auto dek = vault_engine::unwrap_dek_with_password(container, old_password);
  if (!dek) {
    vault_store::record_failed_attempt();
    return std::unexpected(dek.error());
  }
  vault_store::reset_failed_attempts();
  WipeOnExit dek_wipe{*dek};

  // A new password slot around the same data key.
  vault_engine::Bytes salt = vault_engine::random_salt();
  auto kek = vault_engine::derive_kek(as_bytes(new_password), salt);
  if (!kek) return std::unexpected(kek.error());
  WipeOnExit kek_wipe{*kek};
  auto wrapped = BC_TRY(vault_engine::seal_with_key(*dek, *kek));
  auto verifier = BC_TRY(vault_engine::seal_with_key(as_bytes(vault_engine::VERIFIER_TEXT), *kek));
  header->salt_p = common::base64_encode(salt);
  header->wrapped_dek_p = common::base64_encode(wrapped);
  header->verifier_p = common::base64_encode(verifier);

  // One rename puts the new password in force (or leaves the old header whole).
  BC_TRY(platform::write_file_atomic(header_path, vault_engine::header_to_json(*header),
                                     vault_engine::kContainerWriteTexts));

  // The profile follows the header; a failed store does not undo the change, but it is told:
  // a re-lock from the list takes the password slot the profile holds.
  vault_store::VaultProfile profile =
      vault_store::find_vault_entry(id).value_or(vault_store::default_vault_profile());
  profile.id = id;
  copy_header_keys(*header, profile);
  if (auto put = vault_store::put_vault_profile(profile); !put)
    return answer(fmt::format("{}但密码箱档案未能更新（{}），从列表重新上锁前请再修改一次密码。",
                              kChanged, put.error()));
  return answer(kChanged);
}

std::expected<nlohmann::json, std::string> adopt_unified_password(std::string_view shell_path,
                                                                  std::string_view old_password) {
  auto unified = get_unified_password();
  if (!unified) return std::unexpected(std::string(kUnifiedNotUnlockedText));
  WipeOnExit unified_wipe{*unified};
  BC_TRY(change_vault_password(shell_path, old_password, *unified, *unified));

  // From here the new password is in force; a failure only leaves the mode as it was.
  auto info = BC_TRY(read_shell_info(shell_path));
  auto id_it = info.is_object() ? info.find("id") : info.end();
  if (info.is_object() && id_it != info.end() && id_it->is_string()) {
    const std::string id = id_it->get<std::string>();
    auto lock = vault_store::profiles_write_lock();
    vault_store::Profiles set = vault_store::load_vault_profiles();
    auto it = set.vaults.find(id);
    if (it == set.vaults.end()) return std::unexpected(std::string("找不到该文件夹的档案"));
    it->second.password_mode = "unified";
    BC_TRY(vault_store::save_vault_profiles(set));
  }
  return answer(kAdopted);
}

void bind_password_commands(core::CommandTable& table) {
  // Passwords are read in place (BC_ARG moves, which would leave a short text's bytes behind)
  // and wiped when the call ends.
  table.add_sync("vault_change_password", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(shell_path, args.path("shellPath", core::Shares::HandedOver));
    auto old_password = args.text("oldPassword");
    if (!old_password) return std::unexpected(old_password.error());
    WipeOnExit old_wipe{*old_password};
    auto new_password = args.text("newPassword");
    if (!new_password) return std::unexpected(new_password.error());
    WipeOnExit new_wipe{*new_password};
    auto new_confirm = args.text("newConfirm");
    if (!new_confirm) return std::unexpected(new_confirm.error());
    WipeOnExit confirm_wipe{*new_confirm};
    return change_vault_password(shell_path, *old_password, *new_password, *new_confirm);
  });

  table.add_sync("vault_unified_adopt", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(shell_path, args.path("shellPath", core::Shares::HandedOver));
    auto old_password = args.text("oldPassword");
    if (!old_password) return std::unexpected(old_password.error());
    WipeOnExit old_wipe{*old_password};
    return adopt_unified_password(shell_path, *old_password);
  });
}

}  // namespace vault_management
