#include "core/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <tuple>

#include "common/text.h"
#include "core/app_paths.h"
#include "core/database.h"
#include "core/headless_modes.h"
#include "core/launch_requests.h"
#include "core/logs.h"
#include "core/running_app.h"
#include "core/startup_hooks.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/thread.h"

namespace core {

namespace {

std::mutex g_args_mutex;
std::vector<std::string> g_args;

constexpr auto kShowMainDelay = std::chrono::seconds(6);

bool has_any(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
  for (const auto& a : args)
    for (auto n : names)
      if (a == n) return true;
  return false;
}

// "Anything of that name exists there": its metadata can be read.
bool entry_exists(const std::string& path) {
  return platform::stat_target(path).has_value();
}

bool holds_runtime(const std::string& folder) {
  return entry_exists(platform::join(folder, "msedgewebview2.exe"));
}

}  // namespace

StartupHooks& startup_hooks() {
  static StartupHooks hooks;
  return hooks;
}

void set_process_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(common::sanitize_utf8(argv[i] ? argv[i] : ""));
  std::lock_guard l(g_args_mutex);
  g_args = std::move(args);
}

std::vector<std::string> collect_args() {
  std::lock_guard l(g_args_mutex);
  return g_args;
}

ModeChoice choose_mode(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--notify") continue;
    ModeChoice c{Mode::Notify, std::nullopt};
    if (i + 1 < args.size()) c.notify_folder = args[i + 1];
    return c;
  }
  if (has_any(args, {"--heal-iconcache"})) return {Mode::HealIconCache, std::nullopt};
  if (has_any(args, {"--recycle-all"})) return {Mode::RecycleAll, std::nullopt};
  return {Mode::Windowed, std::nullopt};
}

std::optional<int> run_mode(const std::vector<std::string>& args) {
  auto choice = choose_mode(args);
  switch (choice.mode) {
    case Mode::Notify:
      // "--notify" as the last argument has no folder to tell about.
      return choice.notify_folder ? notify_mode(*choice.notify_folder) : 0;
    case Mode::HealIconCache:
      return heal_icon_cache();
    case Mode::RecycleAll:
      return recycle_all_icons();
    case Mode::Windowed:
      break;
  }
  return std::nullopt;
}

void locate_webview2_runtime() {
  if (auto current = platform::get_env(kWebView2FolderEnv);
      current && common::is_valid_utf8(*current)) {
    if (holds_runtime(*current) ||
        entry_exists(platform::join(*current, "EmbeddedBrowserWebView.dll")))
      return;
  }
  for (auto root : kWebView2InstallRoots) {
    auto entries = platform::list_dir(root);
    if (!entries) continue;
    // Listing order, not version order: the first version folder that holds the runtime.
    for (const auto& e : *entries) {
      std::string folder = platform::join(root, e.name);
      if (!platform::is_directory(folder) || !holds_runtime(folder)) continue;
      platform::set_env(kWebView2FolderEnv, folder);
      return;
    }
  }
}

std::string setup_log_path() {
  return platform::join(platform::temp_dir(), "qov_setup.log");
}

void setup_log(std::string_view message) {
  try {
    auto f = platform::File::open(setup_log_path(), platform::OpenMode::Append);
    if (!f) return;
    std::string line(message);
    line += '\n';
    // A start-up log line that cannot be written is simply missing.
    std::ignore = f->write_all(line);
  } catch (...) {
  }
}

void show_main_later(app_shell::Window& main) {
  platform::clock().sleep_for(kShowMainDelay);
  // A window that cannot be shown now is shown when the user starts the program again.
  std::ignore = main.show();
}

std::expected<void, std::string> setup(app_shell::AppHandle& app,
                                       const std::vector<std::string>& args) {
  // 1. Start.
  setup_log("setup start");

  // 2. The page normally shows the main window itself; this is the fallback. A launch for the
  // vault or at sign-in leaves the window as the page decides.
  if (!has_any(args, {"--autostart", "--vault-open", "--vault-encrypt"})) {
    if (auto* main = app.get_window("main")) spawn_detached([main] { show_main_later(*main); });
  }

  // 3. Data folder.
  std::string dir;
  if (auto local = platform::known_folder(platform::KnownFolder::LocalAppData)) {
    dir = platform::join(*local, kAppIdentifier);
  } else {
    setup_log("app_local_data_dir err: " + local.error().display() + ", fallback to cwd");
    dir = platform::current_dir();
    if (dir.empty()) dir = ".";
  }
  setup_log("app_data_dir: " + dir);
  // The database and logs report their own failures when the folder is missing.
  std::ignore = platform::create_dir_all(dir);

  // 4. Database, with a second try in the temporary folder.
  auto usable = [](std::string path) {
    return common::is_valid_utf8(path) ? path : std::string(kDatabaseFileName);
  };
  std::string db_path = platform::join(dir, kDatabaseFileName);
  setup_log("db_path: " + db_path);
  auto conn = open_database(usable(db_path));
  if (!conn) {
    setup_log("FATAL: 数据库初始化失败");
    conn = open_database(usable(platform::join(platform::temp_dir(), kDatabaseFileName)));
    if (!conn) fatal("数据库初始化完全失败，无法启动应用");
  }
  setup_log("db init done");

  // 5. Managed state.
  app.manage(std::make_shared<AppState>(std::move(*conn)));
  set_running_app(&app);
  setup_log("state managed");

  auto& hooks = startup_hooks();
  // 6. Remembered unified password.
  if (hooks.restore_remembered_unified_password)
    setup_log(hooks.restore_remembered_unified_password());
  // 7. Icon-store maintenance.
  if (hooks.icon_store_maintenance) spawn_detached(hooks.icon_store_maintenance);
  // 8. Context-menu keys of older versions.
  if (hooks.delete_old_context_menu_keys) hooks.delete_old_context_menu_keys();
  // 10. Staging folders of interrupted vault locking.
  if (hooks.clean_vault_staging_folders) hooks.clean_vault_staging_folders();

  // 11, 12. Folder requests reach the page once it has had time to load.
  if (auto folder = replace_folder_arg(args))
    spawn_detached([&app, f = *folder] { emit_replace_request_later(app, f); });
  if (auto folder = restore_folder_arg(args))
    spawn_detached([&app, f = *folder] { emit_restore_request_later(app, f); });

  // 13. A vault request waits for the vault window to take it; telling the window has its page
  // load now rather than after the main window's.
  if (auto lock_file = arg_value_after(args, "--vault-open")) {
    request_vault_action(app, "open", *lock_file);
  } else if (auto folder = arg_value_after(args, "--vault-encrypt")) {
    request_vault_action(app, "encrypt", *folder);
  }

  // 14. Journal repair.
  if (hooks.recover_vault_journals) spawn_detached([&app] { recover_vaults_and_notify(app); });
  return {};
}

std::expected<bool, std::string> run_on_thread_with_stack(const std::function<void()>& body,
                                                          size_t stack_bytes) {
  bool ok = false;
  auto thread = platform::Thread::start([&] { ok = guarded(body); }, stack_bytes);
  if (!thread)
    return std::unexpected("unable to create thread with " + std::to_string(stack_bytes >> 20) +
                           "MiB stack");
  thread->join();
  return ok;
}

namespace {
// Never destroyed: a detached thread may end while the process exits.
platform::ThreadGroup& detached_threads() {
  static auto* group = new platform::ThreadGroup;
  return *group;
}
}  // namespace

void spawn_detached(std::function<void()> body, std::source_location where) {
  auto started =
      detached_threads().start([b = std::move(body), where] { guarded(b, where); });
  if (!started) fatal("failed to spawn thread: " + started.error().display(), where);
}

bool wait_detached_threads(std::chrono::milliseconds limit) {
  return detached_threads().wait_idle(limit);
}

void fatal(const std::string& text, std::source_location where) {
  panic_hook(std::string_view(text), where);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace core
