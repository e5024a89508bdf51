/*
 * Answers the commands a page sends as "plugin:family|op". call checks the window and the allow
 * list, run chooses a handler by family, and call settles the Answer that comes back. Updater and
 * dialog commands are deferred: the responder is handed on and answered elsewhere. Listener ids
 * are guarded by mutex_ and events kept for later by kept_mutex_; code that needs both must take
 * kept_mutex_ first.
 */
#include "app_shell/shell_commands.h"

#include <regex>
#include <tuple>

#include "app_shell/runtime.h"
#include "app_shell/scope.h"
#include "common/text.h"
#include "common/try.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace app_shell {

namespace {

using json = nlohmann::json;
constexpr const char* kShellVersion = "1.0.0";

// Arguments that are no object, a missing key and a value that is no string all give the same
// error. An empty string is accepted.
[[nodiscard]] std::expected<std::string, std::string> text_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::unexpected(std::string("missing argument ") + key);
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return std::unexpected(std::string("missing argument ") + key);
  return it->get<std::string>();
}

bool is_id(const json& v) {
  // A non-negative number may be stored as signed or unsigned JSON depending on how it was made,
  // so both are taken; -1 and 1.5 are refused.
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

}  // namespace

bool is_openable_address(std::string_view address) {
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(address.begin(), address.end(), pattern);
}

std::shared_ptr<updater::Updater> make_updater(const AppConfig& config) {
  updater::Settings settings;
  settings.endpoints = config.updater.endpoints;
  settings.pubkey = config.updater.pubkey;
  settings.current_version = config.version;
  // An empty name leaves the default that Settings brings with it.
  if (!config.product_name.empty()) settings.product_name = config.product_name;
  if (!config.trusted_test_certificates.empty())
    settings.ca_file = config.trusted_test_certificates.front().pem_file;
  // The name is copied because settings is moved away below, while the start callback lives on
  // inside the updater.
  const std::string product = settings.product_name;
  auto start = [product](const std::string& package,
                         const std::string& version,
                         const std::string& url) -> std::expected<void, std::string> {
    std::string path = updater::package_path(platform::temp_dir(), product, version, url);
    // The steps depend on each other: the folder must exist before the package is written, and the
    // package must be complete before it is started. The first failure ends the attempt with its
    // own text.
    if (auto r = platform::create_dir_all(platform::parent(path)); !r)
      return std::unexpected("保存更新包失败: " + r.error().display());
    if (auto r = platform::write_file_atomic(path, package); !r)
      return std::unexpected("保存更新包失败: " + r.error().display());
    // The installer replaces this program; it is started, not waited for.
    auto started = platform::create_process(path, platform::quote_arg(path) + " /UPDATE");
    if (!started) return std::unexpected("启动安装程序失败: " + started.error().display());
    return {};
  };
  // The fetcher reads settings.ca_file, so it has to be made before settings is moved.
  auto fetcher = updater::make_curl_fetcher(settings.ca_file);
  return std::make_shared<updater::Updater>(std::move(settings), std::move(fetcher),
                                            std::move(start));
}

ShellCommands::ShellCommands(const AppConfig& config, ShellHost& host, const PickedPaths& picked)
    : config_(config),
      host_(host),
      picked_(picked),
      allowed_(config.allowed_commands.begin(), config.allowed_commands.end()),
      updater_(make_updater(config)) {}

void ShellCommands::call(const InvokeRequest& request, Responder responder) {
  const std::string& cmd = request.command;
  bool window_granted = false;
  for (const auto& l : config_.windows_with_permissions)
    window_granted |= (l == request.window_label);
  // Both tests must pass: the window is listed as having permissions, and the full command text is
  // in the allow list. The refusal does not say which one failed.
  if (!window_granted || !allowed_.contains(cmd)) {
    responder.reject(cmd + " not allowed");
    return;
  }
  auto bar = cmd.find('|');
  // The 7 is the length of "plugin:". In "plugin:fs|read_file" the bar is at 9, which gives the
  // family "fs" and the op "read_file". Both views point into the request, so work that outlives
  // this call must copy them.
  std::string_view family = std::string_view(cmd).substr(7, bar - 7);
  std::string_view op = std::string_view(cmd).substr(bar + 1);
  bool deferred = false;
  Answer a;
  try {
    a = run(request, family, op, responder, deferred);
  } catch (const std::exception& e) {
    // Reading a JSON value as the wrong type throws; the page gets that as an ordinary error.
    a = std::unexpected(std::string(e.what()));
  }
  // The responder has been handed on by now, and settling here would answer the request a second
  // time.
  if (deferred) return;
  responder.settle(std::move(a));
}

ShellCommands::Answer ShellCommands::run(const InvokeRequest& request, std::string_view family,
                                         std::string_view op, Responder& responder,
                                         bool& deferred) {
  const json& args = request.args;
  if (family == "app") return app_op(op);
  if (family == "path") return path_op(op, args);
  if (family == "fs") return fs_op(op, args);
  if (family == "event") return event_op(request.window_label, op, args);
  if (family == "window") return window_op(request.window_label, op, args);
  if (family == "resources" && op == "close") return json(nullptr);
  if (family == "updater") {
    deferred = true;
    updater_op(request, op, responder);
    return json(nullptr);
  }
  if (family == "webview" && op == "set_webview_zoom") {
    // contains is false for anything but an object, so this also guards the indexing that follows.
    if (!args.contains("value") || !args["value"].is_number())
      return std::unexpected("missing argument value");
    // Without a label the zoom applies to the calling window. A label that is no string throws,
    // and call turns that into an error.
    std::string label = args.value("label", request.window_label);
    BC_TRY(host_.set_zoom(label, args["value"].get<double>()));
    return json(nullptr);
  }
  if (family == "shell" && op == "open") {
    auto path = BC_TRY(text_arg(args, "path"));
    // An explicit null counts as no program chosen.
    if (args.contains("with") && !args["with"].is_null())
      return std::unexpected("opening with a chosen program is not allowed");
    // This has to come before shell_execute, which can start programs as well as open addresses:
    // "C:\tool.exe" has no listed scheme and stops here.
    if (!is_openable_address(path))
      return std::unexpected(
          "scoped command argument at position 0 was found, but failed regex validation");
    // ShellExecute reports success with a value above 32; lower ones are error codes.
    if (platform::shell_execute("open", path) <= 32)
      return std::unexpected("failed to open " + path);
    return json(nullptr);
  }
  if (family == "dialog" && (op == "open" || op == "save")) {
    // Missing options, or options of another type, become an empty object, so the host is handed
    // an object in each case.
    json options = args.is_object() && args.contains("options") ? args["options"] : json::object();
    if (!options.is_object()) options = json::object();
    deferred = true;
    host_.file_dialog(request.window_label, op == "save", options, responder);
    return json(nullptr);
  }
  if (family == "process") {
    if (op == "exit") {
      // A code that is missing or no whole number counts as 0.
      int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                     ? args["code"].get<int>()
                     : 0;
      host_.exit(code);
      return json(nullptr);
    }
    if (op == "restart") {
      platform::record_shell_call("restart", json::object());
      host_.restart();
      return json(nullptr);
    }
  }
  // A known family with an op that no branch above took also ends here, such as
  // "plugin:shell|execute".
  return std::unexpected(std::string(request.command) + " is not available");
}

// Checks the arguments on the calling thread, where a bad request is rejected at once, and leaves
// the real work to the blocking pool. The responder is taken by value so that the queued work has
// its own copy.
void ShellCommands::updater_op(const InvokeRequest& request, std::string_view op,
                               Responder responder) {
  const json& args = request.args;
  std::optional<uint64_t> rid;
  if (args.is_object() && args.contains("rid") && is_id(args["rid"]))
    rid = args["rid"].get<uint64_t>();
  std::optional<uint64_t> channel;
  if (args.is_object() && args.contains("onEvent") && args["onEvent"].is_string()) {
    const std::string text = args["onEvent"].get<std::string>();
    constexpr std::string_view kPrefix = "__CHANNEL__:";
    if (text.starts_with(kPrefix)) {
      try {
        // "__CHANNEL__:42" gives 42. Text that is no number, or one too large, makes stoull throw
        // and leaves the channel empty, which a download then reports as a missing argument.
        channel = std::stoull(text.substr(kPrefix.size()));
      } catch (const std::exception&) {
      }
    }
  }
  // This test comes before the one for unknown ops, so an unknown op without a rid is told about
  // the rid.
  if (op != "check" && !rid) return responder.reject("missing argument rid");
  if ((op == "download" || op == "download_and_install") && !channel)
    return responder.reject("missing argument onEvent");
  if (op != "check" && op != "download" && op != "install" && op != "download_and_install")
    return responder.reject("plugin:updater|" + std::string(op) + " is not available");
  // The work may run after the request is gone, so op and the label are copied and the updater is
  // held by shared pointer. The host is a plain pointer and must outlive the work.
  auto work = [updater = updater_, host = &host_, label = request.window_label,
               op = std::string(op), rid, channel, responder]() {
    std::expected<json, std::string> answer = json(nullptr);
    if (op == "check") {
      answer = updater->check();
    } else if (op == "install") {
      if (auto r = updater->install(*rid); !r) answer = std::unexpected(r.error());
    } else {
      updater::ProgressChannel progress(
          [host, label, id = *channel](json raw) { host->send_channel(label, id, raw); });
      auto r = op == "download" ? updater->download(*rid, progress)
                                : updater->download_and_install(*rid, progress);
      // The channel is closed before the responder is settled, so progress is finished with by the
      // time the final answer goes out.
      progress.close();
      if (!r) answer = std::unexpected(r.error());
    }
    responder.settle(std::move(answer));
  };
  // Updater work can block, so it is kept off the ordinary workers. If the run time has already
  // stopped, the work is dropped unrun.
  Runtime::global().spawn_blocking(std::move(work));
}

ShellCommands::Answer ShellCommands::app_op(std::string_view op) {
  if (op == "version") return json(config_.version);
  if (op == "name") return json(config_.product_name);
  if (op == "identifier") return json(config_.identifier);
  if (op == "supports_multiple_windows") return json(true);
  if (op == "app_shell_version") return json(kShellVersion);
  if (op == "bundle_type") return json(nullptr);
  if (op == "register_listener" || op == "remove_listener") return json(nullptr);
  return std::unexpected("plugin:app|" + std::string(op) + " is not available");
}

// resolve_directory and join have arguments of their own, so they come before the demand for
// "path" that the remaining ops share.
ShellCommands::Answer ShellCommands::path_op(std::string_view op, const json& args) {
  if (op == "resolve_directory") {
    if (!args.is_object() || !args.contains("directory") || !args["directory"].is_number_integer())
      return std::unexpected("missing argument directory");
    // The base-directory numbers of the page's path client.
    static const std::map<int, const char*> vars = {
        {6, "$DOCUMENT"},   {7, "$DOWNLOAD"}, {8, "$PICTURE"},       {12, "$TEMP"},
        {13, "$APPCONFIG"}, {14, "$APPDATA"}, {15, "$APPLOCALDATA"}, {16, "$APPCACHE"},
        {18, "$DESKTOP"},   {21, "$HOME"}};
    auto it = vars.find(args["directory"].get<int>());
    if (it == vars.end()) return std::unexpected("unknown path");
    // A known number whose folder is not set gives the same error as an unknown number.
    auto folder = scope_variable(it->second, config_.identifier);
    if (!folder) return std::unexpected("unknown path");
    // The path argument is optional: 12 with "a.txt" gives that name inside the temporary folder,
    // and 12 alone gives the folder. This only builds text; a later read is judged by
    // read_in_scope.
    if (args.contains("path") && args["path"].is_string() &&
        !args["path"].get<std::string>().empty())
      return json(platform::join(*folder, args["path"].get<std::string>()));
    return json(*folder);
  }
  if (op == "join") {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array())
      return std::unexpected("missing argument paths");
    std::string out;
    for (const auto& p : args["paths"]) {
      if (!p.is_string()) return std::unexpected("invalid argument paths");
      const std::string s = p.get<std::string>();
      // Empty parts are skipped and the first other part is taken as it is: "", "C:\a", "b" joins
      // just the last two. With nothing left the result is an empty string.
      if (s.empty()) continue;
      out = out.empty() ? s : platform::join(out, s);
    }
    return json(out);
  }
  auto path = BC_TRY(text_arg(args, "path"));
  if (op == "basename") return json(platform::file_name(path));
  if (op == "dirname") return json(platform::parent(path));
  if (op == "extname") return json(platform::extension(path));
  if (op == "is_absolute") return json(platform::is_absolute(path));
  if (op == "normalize") return json(platform::normalize(path));
  if (op == "resolve") return json(platform::normalize(platform::absolute(path)));
  return std::unexpected("plugin:path|" + std::string(op) + " is not available");
}

ShellCommands::Answer ShellCommands::fs_op(std::string_view op, const json& args) {
  if (op != "read_file")
    return std::unexpected("plugin:fs|" + std::string(op) + " is not available");
  auto path = text_arg(args, "path");
  if (!path) return std::unexpected(path.error());
  // This scope is separate from the one serve_local_file uses for assets, so a file may be open to
  // one route and closed to the other. Files picked this run count for both.
  auto data = read_in_scope(config_.fs_read_scope, config_.identifier, picked_, *path);
  if (!data) {
    // Only an admitted file says more: elsewhere a missing file and a refused one look alike.
    if (data.error().kind == platform::ReadRefusal::NotFile)
      return std::unexpected("not a file: " + *path);
    if (data.error().kind == platform::ReadRefusal::TooLarge)
      return std::unexpected("file too large: " + *path);
    return std::unexpected("forbidden path: " + *path);
  }
  // A JSON string holds text, not arbitrary bytes, so the file goes as base64, with 4 characters
  // for every 3 bytes.
  return json{{"base64", common::base64_encode(*data)}};
}

ShellCommands::Answer ShellCommands::event_op(const std::string& label, std::string_view op,
                                              const json& args) {
  // All the ops here need a valid event name, so it is checked once for them. It also proves that
  // args is an object, which the contains and index calls below rely on.
  auto event = text_arg(args, "event");
  if (!event) return std::unexpected(event.error());
  if (!is_valid_event_name(*event)) return std::unexpected("invalid event name " + *event);
  if (op == "listen") {
    if (!args.contains("handler") || !is_id(args["handler"]))
      return std::unexpected("missing argument handler");
    uint64_t id = args["handler"].get<uint64_t>();
    {
      // This lock ends with its block, before kept_mutex_ is taken. emit_when_listened takes the
      // two in the opposite order, so holding both here could deadlock.
      std::lock_guard lock(mutex_);
      // Ids are stored per window and event, so two windows can use the same number without
      // mixing.
      listeners_[{label, *event}].insert(id);
    }
    // The page's handler exists before it asks to listen, so what was kept can go now.
    std::lock_guard kept_lock(kept_mutex_);
    if (auto it = kept_.find(*event); it != kept_.end()) {
      // The kept events are moved out and their entry erased before sending, so each is sent once.
      // kept_mutex_ stays held meanwhile, so a newer event in emit_when_listened waits and goes
      // out after them.
      std::vector<json> payloads = std::move(it->second);
      kept_.erase(it);
      // A kept event that cannot be delivered now has nobody else to go to.
      for (const auto& p : payloads) std::ignore = host_.emit(*event, p);
    }
    // The page passes this same id back as eventId to stop listening.
    return json(id);
  }
  if (op == "unlisten") {
    if (!args.contains("eventId") || !is_id(args["eventId"]))
      return std::unexpected("missing argument eventId");
    std::lock_guard lock(mutex_);
    // Removing an id or listener that is not there still succeeds.
    auto it = listeners_.find({label, *event});
    if (it != listeners_.end()) {
      it->second.erase(args["eventId"].get<uint64_t>());
      // An empty entry must go, or listeners_for would still report the window and
      // emit_when_listened would send an event that nobody receives instead of keeping it.
      if (it->second.empty()) listeners_.erase(it);
    }
    return json(nullptr);
  }
  json payload = args.contains("payload") ? args["payload"] : json(nullptr);
  if (op == "emit") {
    BC_TRY(host_.emit(*event, payload));
    return json(nullptr);
  }
  if (op == "emit_to") {
    // The target may be a plain label or an object such as {"label": "main"}. Anything else leaves
    // it empty, and the event is then emitted without a target.
    std::string target;
    if (args.contains("target")) {
      const auto& t = args["target"];
      if (t.is_string())
        target = t.get<std::string>();
      else if (t.is_object() && t.contains("label") && t["label"].is_string())
        target = t["label"].get<std::string>();
    }
    BC_TRY(target.empty() ? host_.emit(*event, payload) : host_.emit_to(target, *event, payload));
    return json(nullptr);
  }
  return std::unexpected("plugin:event|" + std::string(op) + " is not available");
}

ShellCommands::Answer ShellCommands::window_op(const std::string& caller, std::string_view op,
                                               const json& args) {
  // This needs no window, so it is answered before the lookup below can fail.
  if (op == "get_all_windows") return json(host_.window_labels());
  // A command applies to the calling window unless the arguments name another label.
  std::string label = caller;
  if (args.is_object() && args.contains("label") && args["label"].is_string())
    label = args["label"].get<std::string>();
  Window* w = host_.window(label);
  if (!w) return std::unexpected("window not found");
  auto unit = [](ShellResult r) -> Answer {
    if (!r) return std::unexpected(r.error());
    return json(nullptr);
  };
  auto boolean = [](std::expected<bool, std::string> r) -> Answer {
    if (!r) return std::unexpected(r.error());
    return json(*r);
  };
  if (op == "show") return unit(w->show());
  if (op == "hide") return unit(w->hide());
  if (op == "minimize") return unit(w->minimize());
  if (op == "set_focus") return unit(w->set_focus());
  if (op == "is_visible") return boolean(w->is_visible());
  if (op == "is_minimized") return boolean(w->is_minimized());
  if (op == "inner_size") {
    auto s = BC_TRY(host_.inner_size(label));
    return json{{"width", s.first}, {"height", s.second}};
  }
  if (op == "scale_factor") {
    auto s = BC_TRY(host_.scale_factor(label));
    return json(s);
  }
  if (op == "title") {
    // The title comes from the configuration, so a window with no entry there falls through to the
    // error below.
    for (const auto& wc : config_.windows)
      if (wc.label == label) return json(wc.title);
  }
  return std::unexpected("plugin:window|" + std::string(op) + " is not available");
}

// An empty target matches all windows. The ids are copied out, so the caller can deliver events
// without holding mutex_.
std::vector<std::pair<std::string, std::vector<uint64_t>>> ShellCommands::listeners_for(
    std::string_view event, std::string_view target) {
  std::vector<std::pair<std::string, std::vector<uint64_t>>> out;
  std::lock_guard lock(mutex_);
  for (const auto& [key, ids] : listeners_) {
    if (key.second != event) continue;
    if (!target.empty() && key.first != target) continue;
    out.emplace_back(key.first, std::vector<uint64_t>(ids.begin(), ids.end()));
  }
  return out;
}

ShellResult ShellCommands::emit_when_listened(std::string_view event, const json& payload) {
  if (!is_valid_event_name(event))
    return std::unexpected("invalid event name " + std::string(event));
  // Held from the listener test to the push or the send. Otherwise a page could start listening in
  // between, find nothing kept, and the event pushed afterwards would sit undelivered.
  std::lock_guard kept_lock(kept_mutex_);
  auto it = kept_.find(event);
  // Behind kept ones, so that the order stays the order of sending.
  if (listeners_for(event, "").empty() || (it != kept_.end() && !it->second.empty())) {
    kept_[std::string(event)].push_back(payload);
    // Success here means the event was kept, not that a page has received it.
    return {};
  }
  return host_.emit(event, payload);
}

void ShellCommands::forget_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Ids left behind for a closed window would make its events look listened to, and they would no
  // longer be kept. Events already kept belong to no window and stay.
  std::erase_if(listeners_, [&](const auto& kv) { return kv.first.first == label; });
}

}  // namespace app_shell
