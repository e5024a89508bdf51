#include "vault_management/unified_password.h"

// Stub: the signatures are in place so that callers link; the bodies follow.
namespace vault_management {

void keep_unified_password(std::string_view password) {
  auto& slot = unified_password_slot();
  std::lock_guard lock(slot.mutex);
  slot.password = std::string(password);
}

std::optional<std::string> get_unified_password() {
  auto& slot = unified_password_slot();
  std::lock_guard lock(slot.mutex);
  return slot.password;
}

bool forget_unified_password() {
  auto& slot = unified_password_slot();
  std::lock_guard lock(slot.mutex);
  bool held = slot.password.has_value();
  slot.password.reset();
  return held;
}

std::expected<void, std::string> verify_unified_password(std::string_view) {
  return std::unexpected(std::string("尚未设置统一密码"));
}

std::expected<void, std::string> save_unified_credential(std::string_view) {
  return std::unexpected(std::string("加密本机凭据失败: not built yet"));
}

std::string restore_remembered_unified_password() {
  return "no remembered unified password (off or no credential)";
}

std::expected<std::array<uint8_t, 32>, std::string> get_lock_key(
    const VaultProfile&, const std::optional<std::string>&) {
  return std::unexpected(std::string("本次运行尚未记住密钥，请输入一次密码后再上锁"));
}

void bind_unified_password_commands(core::CommandTable&) {}

}  // namespace vault_management
