#include "vault_engine/job_lock.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/process.h"

namespace vault_engine {

namespace {

std::string_view kind_name(JobKind kind) {
  switch (kind) {
    case JobKind::Lock:
      return "lock";
    case JobKind::Unlock:
      return "unlock";
    case JobKind::Repair:
      return "repair";
    case JobKind::Cleanup:
      return "cleanup";
  }
  return "";
}

std::string_view kind_text(std::string_view name) {
  if (name == "lock") return "正在加密";
  if (name == "unlock") return "正在解锁";
  if (name == "repair") return "正在修复中断的任务";
  if (name == "cleanup") return "正在清理";
  return "正在处理";
}

std::string owner_record(JobKind kind, std::string_view vault_id) {
  const auto& m = platform::machine();
  nlohmann::ordered_json j;
  j["host"] = common::sanitize_utf8(m.computer_name);
  j["account"] = common::sanitize_utf8(m.user_name);
  j["sid"] = m.user_sid;
  j["pid"] = platform::current_pid();
  j["started"] = platform::current_process_start_unix_ms();
  j["job"] = kind_name(kind);
  j["vault"] = common::sanitize_utf8(vault_id);
  return j.dump();
}

// The holder as the refusal names it, from the record it wrote (anyone can write that file, so
// it names and decides nothing).
std::string holder_text(const std::string& lock_path) {
  auto text = platform::read_file(lock_path);
  nlohmann::json j = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  auto str = [&j](const char* key) {
    auto it = j.is_object() ? j.find(key) : j.end();
    return it != j.end() && it->is_string() ? common::sanitize_utf8(it->get<std::string>())
                                            : std::string();
  };
  auto pid_it = j.is_object() ? j.find("pid") : j.end();
  if (str("account").empty() || pid_it == j.end() || !pid_it->is_number_unsigned())
    return "另一个程序（它的记录无法读取）";
  return fmt::format("{} 上 {} 账户的程序（进程 {}，{}）", str("host"), str("account"),
                     pid_it->get<uint64_t>(), kind_text(str("job")));
}

}  // namespace

std::string entry_lock_path(std::string_view root, std::string_view entry) {
  return platform::join(root, std::string(entry) + std::string(kJobLockExt));
}

std::expected<EntryLock, std::string> EntryLock::take(std::string_view root, std::string_view entry,
                                                      JobKind kind, std::string_view vault_id) {
  const std::string path = entry_lock_path(root, entry);
  EntryLock out;
  auto held = platform::HeldLock::acquire(path);
  if (!held) {
    if (held.error().code == platform::kErrorLockViolation)
      return std::unexpected(
          fmt::format("这个加密文件夹正被另一个程序使用：{}。请等它完成后再试", holder_text(path)));
    return out;
  }
  out.lock_ = std::move(*held);
  if (out.lock_.created()) (void)platform::set_attributes(path, platform::kAttrHidden);
  // The record only names the owner to whoever is refused; the lock is what counts.
  (void)out.lock_.write_text(owner_record(kind, vault_id));
  return out;
}

std::optional<EntryLock> EntryLock::take_if_free(std::string_view root, std::string_view entry,
                                                 JobKind kind) {
  const std::string path = entry_lock_path(root, entry);
  auto held = platform::HeldLock::acquire(path);
  if (!held) {
    if (held.error().code == platform::kErrorLockViolation) return std::nullopt;
    // No lock file can be made here: no job of this program is in the entry unless it holds one.
    if (auto busy = platform::lock_held(path); !busy || *busy) return std::nullopt;
    return EntryLock();
  }
  EntryLock out;
  out.lock_ = std::move(*held);
  if (out.lock_.created()) (void)platform::set_attributes(path, platform::kAttrHidden);
  (void)out.lock_.write_text(owner_record(kind, platform::file_name(entry)));
  return out;
}

void EntryLock::release_with_entry() {
  lock_.remove_and_release();
}

void EntryLock::release() {
  if (!lock_.held()) return;
  // What a job made it takes away; a file it found (left by a job that is gone) it leaves as
  // files are between jobs: empty.
  if (lock_.created()) return lock_.remove_and_release();
  (void)lock_.write_text("");
  lock_.release();
}

bool entry_busy(std::string_view root, std::string_view entry) {
  auto busy = platform::lock_held(entry_lock_path(root, entry));
  return busy && *busy;
}

}  // namespace vault_engine
