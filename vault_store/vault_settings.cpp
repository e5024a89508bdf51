/*
 * Reads, checks and writes the vault settings file, and keeps two pieces of in-memory state for
 * the run: the unified-password slot and the count of failed password checks. A change from the
 * interface is loaded, validated and saved, then read back afresh to form the answer. Loading
 * falls back to the defaults on any failure, while parsing reports the error; saving uses that
 * same parser to notice a damaged file before replacing it. The slot and the failure count each
 * have their own mutex, and neither is recursive.
 */
#include "vault_store/vault_settings.h"

#include <limits>

#include <fmt/format.h>

#include "common/text.h"
#include "common/try.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_store/library_catalog.h"
#include "vault_store/strict_json.h"
#include "vault_store/vault_files.h"

namespace vault_store {

using strict_json::Json;
using strict_json::Read;

namespace {

// A hand-edited lock length is bounded so that the end of a lock-out stays representable on the
// monotonic clock (a century is far beyond any sensible value).
constexpr uint64_t kMaxLockSeconds = 100ull * 365 * 24 * 3600;

}  // namespace

Read<VaultSettings> parse_settings(std::string_view text) {
  auto j = BC_TRY(strict_json::parse(text));
  if (!j.is_object()) return std::unexpected("not an object");
  // The readers below fill this object in place, so it has to start from the defaults for an
  // absent key to end up with one.
  VaultSettings s = default_vault_settings();
  Read<void> steps[] = {
      strict_json::read_u32(j, "version", s.version),
      strict_json::read_flag(j, "first_time_confirm", s.first_time_confirm),
      strict_json::read_text(j, "remember_key", s.remember_key),
      strict_json::read_u32(j, "lock_after_failures", s.lock_after_failures),
      strict_json::read_u64(j, "lock_seconds", s.lock_seconds),
      strict_json::read_u32(j, "auto_lock_minutes", s.auto_lock_minutes),
      strict_json::read_flag(j, "unified_enabled", s.unified_enabled),
      strict_json::read_text(j, "unified_salt", s.unified_salt),
      strict_json::read_text(j, "unified_verifier", s.unified_verifier),
      strict_json::read_flag(j, "remember_unified", s.remember_unified),
      strict_json::read_flag(j, "auto_remember_declined", s.auto_remember_declined),
      strict_json::read_flag(j, "open_without_password", s.open_without_password),
      strict_json::read_flag(j, "hide_lock", s.hide_lock),
  };
  // All fields have been read by now; the first failure in array order is the one reported, and
  // the partly filled settings are dropped with it.
  for (auto& step : steps)
    if (!step) return std::unexpected(step.error());
  return s;
}

namespace {

// The local statics here and in the next function are created once, on first use, and that
// creation is thread-safe. Reach the state through `failed_attempts_lock`, which pairs it with
// this mutex.
std::mutex& failed_attempts_mutex() {
  static std::mutex m;
  return m;
}

FailedAttemptState& failed_attempts_state() {
  static FailedAttemptState state;
  return state;
}

}  // namespace

VaultSettings default_vault_settings() {
  return VaultSettings{};
}

std::string vault_settings_path() {
  return platform::join(vault_data_dir(), "vault_settings.json");
}

VaultSettings load_vault_settings() {
  std::string path = vault_settings_path();
  // A file that vanishes after this test is still covered, because the failed read below gives the
  // defaults too.
  if (!platform::is_file(path)) return default_vault_settings();
  auto text = platform::read_file(path);
  if (!text) return default_vault_settings();
  auto s = parse_settings(*text);
  return s ? *s : default_vault_settings();
}

std::string vault_settings_text(const VaultSettings& s) {
  // The keys must stay spelled as in `parse_settings`, and the order follows the struct's fields.
  // A new setting needs a line in both functions, or it is lost on the next save.
  Json o = Json::object();
  o["version"] = s.version;
  o["first_time_confirm"] = s.first_time_confirm;
  o["remember_key"] = s.remember_key;
  o["lock_after_failures"] = s.lock_after_failures;
  o["lock_seconds"] = s.lock_seconds;
  o["auto_lock_minutes"] = s.auto_lock_minutes;
  o["unified_enabled"] = s.unified_enabled;
  o["unified_salt"] = s.unified_salt;
  o["unified_verifier"] = s.unified_verifier;
  o["remember_unified"] = s.remember_unified;
  o["auto_remember_declined"] = s.auto_remember_declined;
  o["open_without_password"] = s.open_without_password;
  o["hide_lock"] = s.hide_lock;
  return strict_json::pretty(o);
}

std::expected<void, std::string> save_vault_settings(const VaultSettings& s) {
  if (auto d = platform::create_dir_all(vault_data_dir()); !d)
    return std::unexpected(fmt::format("创建应用数据目录失败: {}", d.error().display()));
  // The copy has to be made before the write, which replaces the old content. The test is the
  // parser that loading uses, so text that loading would swap for defaults is what counts as
  // damaged.
  std::string path = vault_settings_path();
  // A damaged file may still hold the unified password's salt and verifier: keep a copy.
  set_aside_unreadable(path, [](std::string_view t) { return parse_settings(t).has_value(); });
  return platform::write_file_atomic(path, vault_settings_text(s), kRecordWriteTexts);
}

std::expected<std::vector<uint8_t>, std::string> decode_salt(std::string_view text) {
  auto bytes = BC_TRY(common::base64_decode(text, common::Base64Policy::Records));
  if (bytes.size() != 16) return std::unexpected("salt 长度错误");
  return bytes;
}

std::expected<nlohmann::json, std::string> apply_vault_settings(
    std::optional<bool> first_time_confirm, std::optional<std::string> remember_key,
    std::optional<uint32_t> lock_after_failures, std::optional<uint64_t> lock_seconds,
    std::optional<uint32_t> auto_lock_minutes, std::optional<bool> open_without_password,
    std::optional<bool> hide_lock) {
  // Starting from the stored settings carries over what this call cannot change, such as the
  // unified salt and verifier. Edits go to this local copy, so a refusal further down leaves the
  // file untouched even if earlier values were already assigned.
  VaultSettings s = load_vault_settings();
  if (first_time_confirm) s.first_time_confirm = *first_time_confirm;
  if (remember_key) {
    if (*remember_key != "session" && *remember_key != "none")
      return std::unexpected("当前版本仅支持「仅本次运行」或「不记住」");
    s.remember_key = *remember_key;
  }
  if (lock_after_failures) {
    // 0 passes on purpose: it turns the lock-out off.
    if (*lock_after_failures > 99) return std::unexpected("连错次数应在 0~99 之间");
    s.lock_after_failures = *lock_after_failures;
  }
  if (lock_seconds) {
    if (*lock_seconds > 3600) return std::unexpected("锁定时长不能超过 3600 秒");
    s.lock_seconds = *lock_seconds;
  }
  if (auto_lock_minutes) {
    if (*auto_lock_minutes > 1440) return std::unexpected("自动上锁时间不能超过 1440 分钟");
    s.auto_lock_minutes = *auto_lock_minutes;
  }
  if (open_without_password) {
    // Only switching on is checked, against the stored `remember_unified`, which this function
    // does not change; switching off is accepted in either case.
    if (*open_without_password && !s.remember_unified)
      return std::unexpected("请先开启「记住本机密码」，再开启打开免密");
    s.open_without_password = *open_without_password;
  }
  if (hide_lock) s.hide_lock = *hide_lock;
  BC_TRY(save_vault_settings(s));
  return vault_settings_json();
}

nlohmann::json vault_settings_json() {
  VaultSettings s = load_vault_settings();
  nlohmann::json o = nlohmann::json::object();  // keys come out sorted
  o["firstTimeConfirm"] = s.first_time_confirm;
  o["rememberKey"] = s.remember_key;
  o["lockAfterFailures"] = s.lock_after_failures;
  o["lockSeconds"] = s.lock_seconds;
  o["autoLockMinutes"] = s.auto_lock_minutes;
  // This takes the failed-attempt mutex and `has_unified_password` takes the slot's, each briefly
  // and one after the other. A caller holding either one would block on itself here.
  o["lockRemaining"] = lockout_remaining_secs();
  o["unifiedEnabled"] = s.unified_enabled;
  o["unifiedReady"] = has_unified_password();
  o["rememberUnified"] = s.remember_unified;
  // Tells whether the credential file exists, which can differ from the `rememberUnified` setting
  // above.
  o["rememberUnifiedSaved"] = unified_credential_exists();
  o["openWithoutPassword"] = s.open_without_password;
  o["hideLock"] = s.hide_lock;
  return o;
}

UnifiedPasswordSlot& unified_password_slot() {
  static UnifiedPasswordSlot slot;
  return slot;
}

bool has_unified_password() {
  UnifiedPasswordSlot& slot = unified_password_slot();
  std::lock_guard lock(slot.mutex);
  return slot.password.has_value();
}

std::string unified_credential_path() {
  return platform::join(vault_data_dir(), "vault_credential.bin");
}

bool unified_credential_exists() {
  return platform::is_file(unified_credential_path());
}

FailedAttemptsAccess failed_attempts_lock() {
  // The mutex is taken before the caller gets the reference, and stays held as long as the
  // returned object lives. While holding it, do not call the three functions below that lock it
  // themselves.
  return FailedAttemptsAccess{std::unique_lock<std::mutex>(failed_attempts_mutex()),
                              failed_attempts_state()};
}

void record_failed_attempt() {
  VaultSettings s = load_vault_settings();  // read before the lock is taken
  if (s.lock_after_failures == 0) return;
  const std::chrono::nanoseconds now = platform::clock().monotonic();
  auto access = failed_attempts_lock();
  FailedAttemptState& st = access.state;
  // An expired lock-out is not cleared here; it no longer matches this test, and counting goes on
  // from the 0 set when it began.
  if (st.locked_until && *st.locked_until > now) return;  // not counted during a lock-out
  ++st.count;
  if (st.count >= s.lock_after_failures) {
    using std::chrono::nanoseconds;
    // The cap keeps the multiplication below in range: 3,153,600,000 seconds become about 3.15e18
    // ns, under the int64 limit of about 9.22e18. Adding `now` could still overflow, so the span
    // is compared with the room left and the end is clamped to the maximum.
    uint64_t secs = std::min(s.lock_seconds, kMaxLockSeconds);
    int64_t room = std::numeric_limits<int64_t>::max() - now.count();
    int64_t span = static_cast<int64_t>(secs) * 1'000'000'000;
    st.locked_until =
        span > room ? nanoseconds(std::numeric_limits<int64_t>::max()) : now + nanoseconds(span);
    st.count = 0;
  }
}

void reset_failed_attempts() {
  auto access = failed_attempts_lock();
  access.state.count = 0;
  access.state.locked_until.reset();
}

uint64_t lockout_remaining_secs() {
  const std::chrono::nanoseconds now = platform::clock().monotonic();
  auto access = failed_attempts_lock();
  const auto& until = access.state.locked_until;
  // A lock length of 0 sets the end to the moment of the failure, so it reads as no lock-out here.
  if (!until || *until <= now) return 0;
  // The division drops fractions: 59.9 s left reads as 59, and 0.4 s would read as 0, which means
  // "not locked", so it is raised to 1.
  uint64_t secs = static_cast<uint64_t>((*until - now).count() / 1'000'000'000);
  return secs == 0 ? 1 : secs;
}

std::string lockout_message(uint64_t remaining_secs) {
  return fmt::format("密码错误次数过多，请 {} 秒后重试", remaining_secs);
}

}  // namespace vault_store
