#pragma once
// Requests that arrive on a command line (ours at first start, or a second start's handed over):
// folder requests become events for the page, vault requests wait in one slot for the vault
// window to take them.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/ipc.h"

namespace core {

// A vault action asked for on a command line.
struct PendingVaultRequest {
  std::string kind;  // "open" or "encrypt"
  std::string path;  // the lock file ("open") or the folder ("encrypt")
  bool operator==(const PendingVaultRequest&) const = default;
};

// The value after the first `switch_name` (exact match) that has a non-empty value once '"' is
// trimmed from both ends. args[0] is the program path and is never read.
[[nodiscard]] std::optional<std::string> arg_value_after(const std::vector<std::string>& args,
                                                         std::string_view switch_name);
// "--replace" / "--replace-folder": the first occurrence of either decides.
[[nodiscard]] std::optional<std::string> replace_folder_arg(const std::vector<std::string>& args);
// "--restore" / "--restore-folder".
[[nodiscard]] std::optional<std::string> restore_folder_arg(const std::vector<std::string>& args);

// The process-wide slot. A C++ lock is released on unwinding and the slot is only replaced or
// moved out under it, so it is never left half-written: `poisoned` stays false.
struct PendingVaultLock {
  std::unique_lock<std::mutex> lock;
  std::optional<PendingVaultRequest>& slot;
  bool poisoned = false;
};
PendingVaultLock lock_pending_vault_request();
// Replaces the slot's content (an older request nobody took is discarded).
void set_pending_vault_request(std::string kind, std::string path);
// Takes the content out; the slot is empty afterwards.
[[nodiscard]] std::optional<PendingVaultRequest> take_pending_vault_request();

// Stores the request, then sends "vault-request" (null) to the window "vault".
void request_vault_action(app_shell::AppHandle& app, std::string kind, std::string path);

// The single-instance callback: what a second start's argument list asks for.
void on_second_instance(app_shell::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

// Thread bodies started by set-up (each sleeps on platform::clock()).
void emit_replace_request_later(app_shell::AppHandle& app, std::string folder);
void emit_restore_request_later(app_shell::AppHandle& app, std::string folder);
// Runs the vault journal repair (vault_journal_repair_hook) and sends one "vault-recovered" per
// text, in order, each kept until a page listens for it; a failure sends nothing.
void recover_vaults_and_notify(app_shell::AppHandle& app);

}  // namespace core
