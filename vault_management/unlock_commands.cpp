/*
 * Opens a locked folder in one of three ways: with a typed password, with the held unified
 * password, or with a recovery code. Each command gathers its secret and makes its checks first,
 * then gives `unlock_with_job` a small job function to run. That function takes the vault-busy
 * flag and moves path, secret and flag into one state object, which the job uses up. The recovery
 * path does its own key work here: it normalises the code, derives a key from it, unwraps the data
 * key from the container's header and opens the container with it.
 */
#include "vault_management/unlock_commands.h"
#include "common/try.h"
#include "vault_management/secret_wipe.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/container_records.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/vault_events.h"
#include "vault_engine/vault_jobs.h"
#include "vault_engine/vault_keys.h"
#include "vault_management/unified_password.h"
#include "vault_management/vault_busy_frame.h"
#include "vault_store/vault_profiles.h"
#include "vault_store/vault_settings.h"

namespace vault_management {

namespace {

using vault_engine::UnlockOutcome;
using UnlockResult = std::expected<UnlockOutcome, std::string>;

// 20 data symbols and one check symbol, counted after dashes and white space are dropped.
constexpr size_t kRecoveryCodeLength = 21;
// Abnormal ends of a job; the saved unlock's text has always had an ASCII colon.
constexpr std::string_view kUnlockAborted = "解锁任务异常终止：{}";
constexpr std::string_view kSavedUnlockAborted = "解锁任务异常终止: {}";

[[nodiscard]] std::expected<nlohmann::json, std::string> read_shell_info(
    const std::string& shell_path) {
  auto bytes = platform::read_file(shell_path);
  if (!bytes) return std::unexpected(fmt::format("读取外壳失败: {}", bytes.error().display()));
  return vault_engine::parse_shell_info(*bytes);
}

// What a job captures: moved in by the command, which keeps no copy of the secret. Dropping it
// unrun releases the busy flag (the guard's destructor) and wipes the secret.
struct UnlockJobState {
  UnlockJobState(app_shell::EventEmitter& a, std::string shell, std::string secret_text,
                 core::VaultBusyGuard guard)
      : app(&a),
        shell_path(std::move(shell)),
        secret(std::move(secret_text)),
        busy(std::move(guard)) {}
  // Not owned: the emitter must outlive the job.
  app_shell::EventEmitter* app;
  std::string shell_path;
  SecretText secret;
  std::optional<core::VaultBusyGuard> busy;
};
using UnlockJob = UnlockResult (*)(UnlockJobState& state);

// Moves path, secret and guard out of the state, so a state is good for one run only.
UnlockResult password_job(UnlockJobState& s) {
  return vault_engine::unlock_task(*s.app, std::move(s.shell_path), std::move(s.secret.get()),
                                   std::move(*s.busy));
}

UnlockResult recovery_job(UnlockJobState& s) {
  return unlock_by_recovery_task(*s.app, std::move(s.shell_path), std::move(s.secret.get()),
                                 std::move(*s.busy));
}

// Takes the busy flag and runs the job; answers as every unlock command does. `done_on_failure`:
// the last "完成" progress event also follows a job that returned a message.
core::CommandResult unlock_with_job(UnlockJob job, std::string shell_path, SecretText& secret,
                                    std::string_view aborted_text, bool done_on_failure) {
  // From here until the hand-over the guard is the command's; an early exit releases it.
  auto busy = BC_TRY(acquire_vault_busy());
  // The same emitter serves the job's own progress and the final event sent after it.
  app_shell::EventEmitter& app = vault_event_target();
  // The state sits behind a pointer so that the lambda, whose call operator is const, can still
  // hand the job an object it may move from.
  auto state = std::make_unique<UnlockJobState>(app, std::move(shell_path), std::move(secret.get()),
                                                std::move(busy));
  // Moving a short string can leave its characters behind in the source's inline buffer, so the
  // source is wiped as well.
  wipe(secret.get());
  auto ended = run_vault_job<UnlockOutcome>(
      [job, state = std::move(state)]() -> UnlockResult { return job(*state); });
  // Two layers of result: the outer one fails when the job ended abnormally, the inner one is the
  // job's own answer. An abnormal end sends no "完成" event, whatever `done_on_failure` says.
  // `fmt::runtime` is needed because the text is a parameter, not a compile-time constant.
  if (!ended) return std::unexpected(fmt::format(fmt::runtime(aborted_text), ended.error()));
  if (*ended || done_on_failure) vault_engine::emit_vault_progress(app, "open", "完成", 0, 0);
  if (!*ended) return std::unexpected(std::move(ended->error()));
  return vault_engine::to_json(**ended);
}

core::CommandResult vault_unlock(const core::Args& args) {
  BC_ARG(shell_path, args.path("shellPath", core::Shares::HandedOver));
  BC_ARG(password, args.text("password"));
  SecretText secret(std::move(password));
  // Checked before the busy flag is taken, so a refused attempt does not occupy the vault.
  if (uint64_t n = vault_store::lockout_remaining_secs(); n > 0)
    return std::unexpected(vault_store::lockout_message(n));
  return unlock_with_job(password_job, std::move(shell_path), secret, kUnlockAborted, true);
}

core::CommandResult vault_unlock_by_recovery(const core::Args& args) {
  BC_ARG(shell_path, args.path("shellPath", core::Shares::HandedOver));
  BC_ARG(code, args.text("recoveryCode"));
  SecretText secret(std::move(code));
  if (uint64_t n = vault_store::lockout_remaining_secs(); n > 0)
    return std::unexpected(vault_store::lockout_message(n));
  return unlock_with_job(recovery_job, std::move(shell_path), secret, kUnlockAborted, true);
}

// Opens a folder under the unified password without asking; the lock-out is not consulted (the
// job counts a failure like a typed password's).
core::CommandResult vault_unlock_saved(const core::Args& args) {
  BC_ARG(shell_path, args.path("shellPath", core::Shares::HandedOver));
  // The setting is tested before the held password is copied, so no copy of the secret is made
  // while the feature is off.
  if (!vault_store::load_vault_settings().open_without_password)
    return std::unexpected(std::string("打开文件夹免密尚未开启"));
  auto held = get_unified_password();
  if (!held) return std::unexpected(std::string("统一密码尚未准备好，请先在密码箱解锁统一密码"));
  SecretText secret(std::move(*held));
  wipe(*held);

  auto info = BC_TRY(read_shell_info(shell_path));
  auto id = BC_TRY(vault_engine::detail::shell_vault_id(info));
  auto profile = vault_store::find_vault_entry(id);
  if (!profile) return std::unexpected(std::string("找不到这个文件夹的档案，请手动输入密码解锁"));
  // A folder with its own password is turned away here. Trying the unified password on it would
  // fail, and the job would count that as a failed attempt.
  if (profile->password_mode != "unified")
    return std::unexpected(std::string("这是独立密码文件夹，需要手动输入它自己的密码"));
  return unlock_with_job(password_job, std::move(shell_path), secret, kSavedUnlockAborted, false);
}

// The check of a recovery code against the container: the data key, or a counted failure.
[[nodiscard]] std::expected<std::array<uint8_t, 32>, std::string> unwrap_dek_with_recovery(
    const std::expected<std::string, std::string>& container, std::string_view typed_code) {
  // The code is judged before the container result, so a typing error is reported as such even
  // when the container cannot be found. It is also the cheapest check, with no file read and no
  // key derivation.
  auto code = canonical_recovery_code(typed_code);
  if (!code) return std::unexpected(code.error());
  SecretText canonical(std::move(*code));
  if (!container) return std::unexpected(container.error());
  auto bytes = platform::read_file(platform::join(*container, vault_engine::kHeaderFile));
  if (!bytes) return std::unexpected(fmt::format("读取 header 失败: {}", bytes.error().display()));
  auto header = vault_engine::read_vault_header(*bytes);
  if (!header) return std::unexpected(fmt::format("解析 header 失败: {}", header.error()));
  // The header carries separate recovery fields, so the code leads to the data key without the
  // password.
  auto salt = BC_TRY(vault_store::decode_salt(header->salt_r));
  auto kek = vault_engine::derive_kek(vault_engine::as_bytes(canonical.get()), salt);
  if (!kek) return std::unexpected(kek.error());
  auto dek = vault_engine::detail::unwrap_with_kek(*kek, header->verifier_r, header->wrapped_dek_r,
                                                   "恢复码错误");
  wipe(*kek);
  return dek;
}

UnlockResult unlock_by_recovery(app_shell::EventEmitter& app, const std::string& shell_path,
                                std::string_view typed_code) {
  auto info = BC_TRY(read_shell_info(shell_path));
  auto id = BC_TRY(vault_engine::detail::shell_vault_id(info));
  // Kept as an unchecked result on purpose: `unwrap_dek_with_recovery` looks at it after the code.
  // Once that call succeeds the container is known to exist, which is what allows `*container`
  // further down.
  const auto container = vault_engine::find_container(id, info);
  auto dek = unwrap_dek_with_recovery(container, typed_code);
  if (!dek) {
    // Each error of the unwrap step counts, a malformed code included. An unreadable shell or a
    // missing id has already returned above and does not.
    vault_store::record_failed_attempt();
    return std::unexpected(dek.error());
  }
  vault_store::reset_failed_attempts();
  auto out = vault_engine::unlock_container(shell_path, id, *container, *dek, app);
  wipe(*dek);
  return out;
}

[[nodiscard]] bool skipped_in_code(char32_t c) {
  return c == U'-' || common::is_unicode_white_space(c);
}

// The character starting at s[i] and its length in bytes; an invalid sequence is one byte long
// and decodes to U+FFFD.
char32_t next_char(std::string_view s, size_t i, size_t& len) {
  // The length reported for an invalid sequence lets the loop in `canonical_recovery_code` move
  // on, and U+FFFD makes sure the character is refused there.
  const common::Utf8Char c = common::decode_utf8(s, i, common::Utf8Policy::Structural);
  len = c.len;
  return c.valid ? c.cp : 0xFFFD;
}

}  // namespace

// Turns what the user typed into the one spelling the key is derived from, so grouping, letter
// case and look-alike letters make no difference. The result is a secret: it is wiped here on each
// error, and on success the caller must wipe it.
std::expected<std::string, std::string> canonical_recovery_code(std::string_view typed) {
  const std::string_view alphabet = vault_engine::kRecoveryAlphabet;
  std::string out;
  for (size_t i = 0, len = 0; i < typed.size(); i += len) {
    char32_t c = next_char(typed, i, len);
    if (skipped_in_code(c)) continue;
    char32_t sym = c;
    // Upper-casing comes first so that the look-alike rules need only capitals: "l" becomes "L"
    // and then "1", "o" becomes "0", "u" becomes "V".
    if (sym >= U'a' && sym <= U'z') sym -= U'a' - U'A';
    if (sym == U'I' || sym == U'L') sym = U'1';
    if (sym == U'O') sym = U'0';
    if (sym == U'U') sym = U'V';
    // The range test has to come before the cast. U+0131, a dotless i, would otherwise be cut to
    // the byte 0x31 and pass as "1".
    if (sym >= 0x80 || alphabet.find(char(sym)) == std::string_view::npos) {
      wipe(out);
      return std::unexpected(
          fmt::format("恢复码含非法字符：{}", common::sanitize_utf8(typed.substr(i, len))));
    }
    out.push_back(char(sym));
  }
  // Must come before the check symbol is read, since `back()` on an empty string is undefined.
  if (out.size() != kRecoveryCodeLength) {
    size_t n = out.size();
    wipe(out);
    return std::unexpected(fmt::format("恢复码长度应为 21 位，实际 {} 位", n));
  }
  unsigned sum = 0;
  // Adds up the alphabet positions of the first 20 symbols; each was found in the alphabet above,
  // so `find` cannot miss. With a sum of 70 the last symbol must be the one at position 70 % 32 =
  // 6.
  for (size_t k = 0; k + 1 < kRecoveryCodeLength; ++k) sum += unsigned(alphabet.find(out[k]));
  if (out.back() != alphabet[sum % 32]) {
    wipe(out);
    return std::unexpected(std::string("恢复码校验位不正确，请检查是否输错"));
  }
  return out;
}

std::expected<vault_engine::UnlockOutcome, std::string> unlock_by_recovery_task(
    app_shell::EventEmitter& app, std::string shell_path, std::string recovery_code,
    core::VaultBusyGuard busy) {
  SecretText code(std::move(recovery_code));
  // Declared outside the inner scope so that the outcome survives the release of the busy flag;
  // the placeholder error is overwritten by the unlock.
  UnlockResult result = std::unexpected(std::string());
  {
    // Released when this scope ends, before the result is handed on: on return and on an
    // exception alike.
    core::VaultBusyGuard held = std::move(busy);
    result = unlock_by_recovery(app, shell_path, code.get());
  }
  return result;
}

void bind_unlock_commands(core::CommandTable& table) {
  table.add_long("vault_unlock", vault_unlock);
  table.add_long("vault_unlock_saved", vault_unlock_saved);
  table.add_long("vault_unlock_by_recovery", vault_unlock_by_recovery);
}

}  // namespace vault_management
