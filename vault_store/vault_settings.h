#pragma once
// Vault settings ("vault_settings.json"), the atomic writer of the settings and profile files,
// the salt check of every vault password check, the run's unified-password slot and the
// failed-attempt lock-out.
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fs.h"

namespace vault_store {

// Field order is the key order of the file.
struct VaultSettings {
  uint32_t version = 1;
  bool first_time_confirm = true;
  std::string remember_key = "session";  // "session" or "none"
  uint32_t lock_after_failures = 5;      // 0 turns the lock-out off
  uint64_t lock_seconds = 60;
  uint32_t auto_lock_minutes = 0;
  bool unified_enabled = false;
  std::string unified_salt;      // base64 of 16 bytes
  std::string unified_verifier;  // base64 of a sealed blob
  bool remember_unified = false;
  bool auto_remember_declined = false;
  bool open_without_password = false;
  bool hide_lock = false;

  bool operator==(const VaultSettings&) const = default;
};

VaultSettings default_vault_settings();
std::string vault_settings_path();
// Never fails: a missing, unreadable or damaged file gives the defaults as a whole.
[[nodiscard]] VaultSettings load_vault_settings();
// The pretty-printed file text of the settings.
std::string vault_settings_text(const VaultSettings& s);
// The file's text read strictly, absent fields at their defaults (no default for a bad file).
[[nodiscard]] std::expected<VaultSettings, std::string> parse_settings(std::string_view text);
[[nodiscard]] std::expected<void, std::string> save_vault_settings(const VaultSettings& s);

// How a failed write of the settings and profile files reads (platform::write_file_atomic: the
// target keeps its earlier content on any failure).
inline constexpr platform::AtomicWriteTexts kRecordWriteTexts{
    .create = "写入档案临时文件失败: {1}",
    .write = "写入档案失败: {1}",
    .flush = "同步档案失败: {1}",
    .replace = "替换档案失败: {1}",
};

// base64 text to exactly 16 salt bytes ("base64 长度错误", "base64 非法字符", "salt 长度错误").
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> decode_salt(std::string_view text);

// One settings change from the interface; an absent value leaves that setting as it is.
// Validates everything before anything is saved; answers `vault_settings_json` after the save.
[[nodiscard]] std::expected<nlohmann::json, std::string> apply_vault_settings(
    std::optional<bool> first_time_confirm, std::optional<std::string> remember_key,
    std::optional<uint32_t> lock_after_failures, std::optional<uint64_t> lock_seconds,
    std::optional<uint32_t> auto_lock_minutes, std::optional<bool> open_without_password,
    std::optional<bool> hide_lock);
// The settings as the interface sees them (fresh read, lock-out and slot state included).
nlohmann::json vault_settings_json();

// The unified password held for the rest of the run (filled and emptied by the unified-password
// operations). Hold `mutex` only to test, copy or replace.
struct UnifiedPasswordSlot {
  std::mutex mutex;
  std::optional<std::string> password;
};
UnifiedPasswordSlot& unified_password_slot();
[[nodiscard]] bool has_unified_password();

// "vault_credential.bin" in the vault data folder.
std::string unified_credential_path();
[[nodiscard]] bool unified_credential_exists();

// Failed password checks of this run. Memory only: every run starts without a lock-out.
struct FailedAttemptState {
  std::optional<std::chrono::nanoseconds> locked_until;  // on platform::clock().monotonic()
  uint32_t count = 0;
};
struct FailedAttemptsAccess {
  std::unique_lock<std::mutex> lock;
  FailedAttemptState& state;
};
[[nodiscard]] FailedAttemptsAccess failed_attempts_lock();

// Counts one failed check (unless the lock-out is off or running); at the threshold starts a
// lock-out of `lock_seconds` and sets the count back to 0.
void record_failed_attempt();
// A passed check: count 0, any lock-out ends.
void reset_failed_attempts();
// Whole seconds left of a running lock-out (at least 1 while it runs), else 0.
uint64_t lockout_remaining_secs();
// "密码错误次数过多，请 {} 秒后重试": the refusal while a lock-out runs.
std::string lockout_message(uint64_t remaining_secs);

}  // namespace vault_store
