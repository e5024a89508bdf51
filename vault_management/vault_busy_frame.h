#pragma once
// The frame of the long vault commands (lock, unlock, re-lock): taking the vault busy flag (one
// vault job at a time in the whole program, refused at once while another runs), the window
// target of their events, and running their job on the blocking pool.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_shell/ipc.h"
#include "core/dispatcher.h"
#include "core/vault_busy.h"

namespace vault_management {

// The refusal while another vault job holds the flag.
inline constexpr std::string_view kVaultBusyText = "已有加密或解锁任务正在进行，请等它完成";

// Takes the flag and writes "vault busy: acquired" to diag.log; while it is taken, writes
// "vault busy: REJECTED (prev task still running or stale lock)" and answers kVaultBusyText.
// Discarding the guard releases the flag (and logs "vault busy: released").
[[nodiscard]] std::expected<core::VaultBusyGuard, std::string> acquire_vault_busy();

// Where a vault command's events go: the running application, or nowhere in the window-less
// modes. Lives as long as the process.
app_shell::EventEmitter& vault_event_target();

namespace detail {
// Runs `body` on the blocking pool and waits. An exception in it is written to the crash log and
// its description (what()) is the result's error; so is the run time's text when the work was
// dropped unrun. Empty success otherwise.
[[nodiscard]] std::expected<void, std::string> run_on_blocking_pool(std::function<void()> body);
}  // namespace detail

// Runs a vault job on the blocking pool and waits for it. The outer error is the description of
// a job that ended without a result (it threw, or the run time dropped it unrun); the inner
// value is the job's own result. The job's state (busy guard included) lives in the closure, so
// a job dropped unrun still releases what it holds.
template <class T, class Job>
[[nodiscard]] std::expected<std::expected<T, std::string>, std::string> run_vault_job(Job job) {
  auto result = std::make_shared<std::optional<std::expected<T, std::string>>>();
  auto state = std::make_shared<Job>(std::move(job));
  auto done = detail::run_on_blocking_pool([result, state]() mutable {
    // The job's state goes with this closure's last use, not with the waiting command.
    auto held = std::move(state);
    *result = (*held)();
  });
  if (!done) return std::unexpected(std::move(done.error()));
  if (!*result) return std::unexpected(std::string("任务没有结果"));
  return std::move(**result);
}

}  // namespace vault_management
