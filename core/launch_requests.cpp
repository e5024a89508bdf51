#include "core/launch_requests.h"

#include <chrono>
#include <initializer_list>
#include <tuple>
#include <utility>

#include "app_shell/picked_paths.h"
#include "core/events.h"
#include "core/startup_hooks.h"
#include "platform/clock.h"

namespace core {

namespace {

std::string trim_quotes(std::string_view v) {
  size_t b = 0, e = v.size();
  while (b < e && v[b] == '"') ++b;
  while (e > b && v[e - 1] == '"') --e;
  return std::string(v.substr(b, e - b));
}

[[nodiscard]] std::optional<std::string> value_after_any(
    const std::vector<std::string>& args, std::initializer_list<std::string_view> switches) {
  // args[0] is the program path. The value after a match is consumed even when it trims to
  // nothing, so it is never itself taken for a switch.
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    bool match = false;
    for (auto s : switches) match = match || args[i] == s;
    if (!match) continue;
    std::string v = trim_quotes(args[i + 1]);
    if (!v.empty()) return v;
    ++i;
  }
  return std::nullopt;
}

struct PendingSlot {
  std::mutex mutex;
  std::optional<PendingVaultRequest> request;
};

PendingSlot& pending_slot() {
  static PendingSlot slot;
  return slot;
}

constexpr auto kFolderRequestDelay = std::chrono::seconds(2);

}  // namespace

std::optional<std::string> arg_value_after(const std::vector<std::string>& args,
                                           std::string_view switch_name) {
  return value_after_any(args, {switch_name});
}

std::optional<std::string> replace_folder_arg(const std::vector<std::string>& args) {
  return value_after_any(args, {"--replace", "--replace-folder"});
}

std::optional<std::string> restore_folder_arg(const std::vector<std::string>& args) {
  return value_after_any(args, {"--restore", "--restore-folder"});
}

PendingVaultLock lock_pending_vault_request() {
  auto& s = pending_slot();
  return PendingVaultLock{std::unique_lock(s.mutex), s.request, false};
}

void set_pending_vault_request(std::string kind, std::string path) {
  // Handed over by the user (a lock file or folder opened from Explorer): the page may name it,
  // wherever it lies, though this reads and writes nothing more than before.
  app_shell::PickedPaths::global().record(app_shell::Choice::Launched, path);
  auto l = lock_pending_vault_request();
  if (l.poisoned) return;
  l.slot = PendingVaultRequest{std::move(kind), std::move(path)};
}

std::optional<PendingVaultRequest> take_pending_vault_request() {
  auto l = lock_pending_vault_request();
  return std::exchange(l.slot, std::nullopt);
}

void request_vault_action(app_shell::AppHandle& app, std::string kind, std::string path) {
  set_pending_vault_request(std::move(kind), std::move(path));
  // The request is kept until the page asks for it; the notice only hurries it.
  std::ignore = app.emit_to("vault", "vault-request", nullptr);
}

void on_second_instance(app_shell::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& /*cwd*/) {
  auto vault_open = arg_value_after(args, "--vault-open");
  auto vault_encrypt = arg_value_after(args, "--vault-encrypt");
  // A vault request is the vault window's business; the main window stays as it is.
  if (!vault_open && !vault_encrypt) {
    if (auto* w = app.get_window("main")) {
      // Bringing the window forward is a courtesy; the program runs either way.
      std::ignore = w->show();
      std::ignore = w->unminimize();
      std::ignore = w->set_focus();
    }
  }
  // No page to tell means nobody to ask; the folder arguments are not kept.
  if (auto folder = replace_folder_arg(args))
    std::ignore = emit_text_event(app, "replace-folder-icon", *folder);
  if (auto folder = restore_folder_arg(args))
    std::ignore = emit_text_event(app, "restore-folder-icon", *folder);
  if (vault_open) {
    request_vault_action(app, "open", *vault_open);
  } else if (vault_encrypt) {
    request_vault_action(app, "encrypt", *vault_encrypt);
  }
}

void emit_replace_request_later(app_shell::AppHandle& app, std::string folder) {
  platform::clock().sleep_for(kFolderRequestDelay);
  // As at start: without a listening page the request has nobody to go to.
  std::ignore = emit_text_event(app, "replace-folder-icon", folder);
}

void emit_restore_request_later(app_shell::AppHandle& app, std::string folder) {
  platform::clock().sleep_for(kFolderRequestDelay);
  // As at start: without a listening page the request has nobody to go to.
  std::ignore = emit_text_event(app, "restore-folder-icon", folder);
}

void recover_vaults_and_notify(app_shell::AppHandle& app) {
  auto& repair = startup_hooks().recover_vault_journals;
  if (!repair) return;
  auto texts = repair();
  if (!texts) return;
  // The windows may still be loading: each text waits until a page listens for it.
  for (const auto& t : *texts) std::ignore = app.emit_when_listened("vault-recovered", t);
}

}  // namespace core
