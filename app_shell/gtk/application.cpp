// The application on GTK 3 and WebKitGTK 4.1: windows from the configuration, the page served
// from the embedded assets over our own scheme, the IPC bridge and the shell's operations.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "app_shell/app.h"
#include "app_shell/assets.h"
#include "app_shell/gtk/bridge_script.h"
#include "app_shell/gtk/file_dialog.h"
#include "app_shell/gtk/machine_chooser.h"
#include "app_shell/runtime.h"
#include "app_shell/scope.h"
#include "app_shell/shell_commands.h"
#include "app_shell/single_instance.h"
#include "common/text.h"
#include "common/try.h"
#include "platform/build_settings.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/shell.h"

namespace app_shell {

namespace {

using json = nlohmann::json;

constexpr const char* kPageScheme = "brindlecove";
constexpr const char* kAssetScheme = "asset";
constexpr const char* kResizedEvent = "shell:window-resized";
// Seconds after the first page has loaded by which every window's page is loading.
constexpr guint kDeferredPagesAtTheLatest = 3;
// How long a quitting program waits for WebKit's processes to end after its pages were closed
// (its windows are gone by then). A busy machine with two processors took over 3 s.
constexpr gint64 kPagesClosedWithin = 10 * G_USEC_PER_SEC;

std::thread::id g_main_thread;

bool on_main_thread() {
  return std::this_thread::get_id() == g_main_thread;
}

// Runs `f` on the main loop (now, when already there).
void post_main(std::function<void()> f) {
  if (on_main_thread()) {
    run_guarded(f);
    return;
  }
  auto* heap = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        run_guarded(*static_cast<std::function<void()>*>(d));
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

template <class R>
R on_main(std::function<R()> f) {
  if (on_main_thread()) return f();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto fut = task->get_future();
  post_main([task] { (*task)(); });
  return fut.get();
}

std::vector<std::string> own_command_line() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

GdkRGBA parse_color(const std::string& hex) {
  GdkRGBA c{1, 1, 1, 1};
  gdk_rgba_parse(&c, hex.c_str());
  return c;
}

#if WEBKIT_CHECK_VERSION(2, 40, 0)
#define BC_DIRECT_REPLY 1
// The answer channel WebKit gives a call posted to a handler registered with a reply: the page's
// promise settles straight from here, without evaluating script. Answered once, on the main
// thread; one never answered (a call dropped before it had a Responder) is refused, so the page's
// promise never hangs.
class DirectReply {
 public:
  DirectReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  DirectReply(const DirectReply&) = delete;
  DirectReply& operator=(const DirectReply&) = delete;
  ~DirectReply() {
    auto release = [reply = reply_, context = context_, sent = sent_] {
      if (!sent) webkit_script_message_reply_return_error_message(reply, "call refused");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_main_thread())
      release();
    else
      post_main(release);
  }
  // Main thread only.
  void send(const std::string& text) {
    if (sent_) return;
    sent_ = true;
    JSCValue* v = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool sent_ = false;
};
#else
class DirectReply;
#endif

class GtkApp;

class GtkWindowImpl : public Window {
 public:
  GtkWindowImpl(GtkApp& app, WindowConfig cfg) : app_(app), cfg_(std::move(cfg)) {}
  std::string label() const override { return cfg_.label; }
  [[nodiscard]] ShellResult show() override {
    return on_main<ShellResult>([this]() -> ShellResult {
      if (!window) return closed();
      load_page();
      // Shown only: a window already on screen keeps its place in the stack, and the keyboard
      // focus stays where the user put it (bringing to the front is set_focus's job).
      gtk_widget_show_all(GTK_WIDGET(window));
      return {};
    });
  }
  [[nodiscard]] ShellResult hide() override {
    return on_main<ShellResult>([this]() -> ShellResult {
      if (!window) return closed();
      gtk_widget_hide(GTK_WIDGET(window));
      return {};
    });
  }
  [[nodiscard]] ShellResult unminimize() override {
    return on_main<ShellResult>([this]() -> ShellResult {
      if (!window) return closed();
      load_page();
      gtk_window_deiconify(window);
      return {};
    });
  }
  [[nodiscard]] ShellResult minimize() override {
    return on_main<ShellResult>([this]() -> ShellResult {
      if (!window) return closed();
      gtk_window_iconify(window);
      return {};
    });
  }
  [[nodiscard]] ShellResult set_focus() override {
    return on_main<ShellResult>([this]() -> ShellResult {
      if (!window) return closed();
      load_page();
      gtk_window_present(window);
      gtk_widget_grab_focus(GTK_WIDGET(view));
      return {};
    });
  }
  [[nodiscard]] std::expected<bool, std::string> is_visible() override {
    return on_main<std::expected<bool, std::string>>([this]() -> std::expected<bool, std::string> {
      return window && gtk_widget_get_visible(GTK_WIDGET(window)) != 0;
    });
  }
  [[nodiscard]] std::expected<bool, std::string> is_minimized() override {
    return on_main<std::expected<bool, std::string>>([this]() -> std::expected<bool, std::string> {
      GdkWindow* gw = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
      return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
    });
  }

  // Starts loading the window's page unless it already has. Main thread only.
  void load_page() {
    if (page_requested || !view) return;
    page_requested = true;
    std::string uri(kPageOrigin);
    uri += '/';
    uri += cfg_.url;
    webkit_web_view_load_uri(view, uri.c_str());
  }

  static ShellResult closed() { return std::unexpected(std::string("window closed")); }

  GtkApp& app_;
  WindowConfig cfg_;
  // Both null once the program is quitting and the window is gone.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool page_requested = false;
  int last_w = 0, last_h = 0;
};

class GtkApp : public AppHandle, public ShellHost {
 public:
  GtkApp(AppContext ctx, InvokeHandler invoke, WindowEventHandler on_event)
      : ctx_(std::move(ctx)),
        invoke_(std::move(invoke)),
        on_event_(std::move(on_event)),
        commands_(ctx_.config, *this) {}

  [[nodiscard]] std::expected<void, std::string> create() {
    automation_ = !platform::release_build() && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    WebKitWebsiteDataManager* data = nullptr;
    if (auto local = platform::known_folder(platform::KnownFolder::LocalAppData)) {
      auto dir = platform::join(*local, ctx_.config.identifier, "WebView");
      if (auto host = platform::to_host(dir)) {
        std::filesystem::create_directories(*host);
        data = webkit_website_data_manager_new("base-data-directory", host->c_str(),
                                               "base-cache-directory", (*host / "cache").c_str(),
                                               nullptr);
      }
    }
    context_ =
        data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
    if (data) g_object_unref(data);
    // The page speaks as a Chinese Windows does: dates, times and numbers in its controls take the
    // machine's language, not the host's.
    const gchar* const languages[] = {"zh-CN", nullptr};
    webkit_web_context_set_preferred_languages(context_, languages);
    auto* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
    webkit_web_context_register_uri_scheme(context_, kPageScheme, &GtkApp::on_page_request, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(context_, kAssetScheme, &GtkApp::on_asset_request, this,
                                           nullptr);
    // WebKitWebDriver drives a test build through the inspector server it names in the
    // environment; without that variable, and in a release build, nothing is exposed.
    webkit_web_context_set_automation_allowed(context_, automation_);
    allow_test_certificates();
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkApp::on_automation_started),
                     this);

    // The first window's page loads at once. A window that starts hidden gets its page (and the
    // web process behind it) once the first page has shown its first picture, or sooner when it is
    // needed: shown, focused or sent an event.
    bool first = true;
    for (const auto& wc : ctx_.config.windows) {
      make_window(wc, first);
      first = false;
    }
    return {};
  }

  // A test run names the stand-in web service's certificate: the web view accepts exactly that
  // certificate for that host, and every other check stays as it is.
  void allow_test_certificates() {
    for (const auto& t : ctx_.config.trusted_test_certificates) {
      GError* error = nullptr;
      GTlsCertificate* cert = g_tls_certificate_new_from_file(t.pem_file.c_str(), &error);
      if (!cert) {
        g_warning("test certificate %s not loaded: %s", t.pem_file.c_str(),
                  error ? error->message : "?");
        g_clear_error(&error);
        continue;
      }
      webkit_web_context_allow_tls_certificate_for_host(context_, cert, t.host.c_str());
      g_object_unref(cert);
    }
  }

  // AppHandle
  [[nodiscard]] ShellResult emit(std::string_view event, const json& payload) override {
    return send_event({}, event, payload);
  }
  [[nodiscard]] ShellResult emit_to(std::string_view label, std::string_view event,
                                    const json& payload) override {
    return send_event(label, event, payload);
  }
  [[nodiscard]] ShellResult emit_when_listened(std::string_view event,
                                               const json& payload) override {
    return commands_.emit_when_listened(event, payload);
  }
  Window* get_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  void exit(int code) override {
    exit_code_ = code;
    // A later start's request that arrives from here on is refused, and that start runs on its
    // own once we are gone. One taken before is already queued on the main loop; the quit is
    // queued behind it (also when called there), so it still runs.
    if (stop_taking_requests) stop_taking_requests();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  }
  void restart() override {
    post_main([this] {
      // A WebDriver session owns this process: a new one would run outside it, so a test run
      // only records the request (the shell journal has it) and keeps going.
      if (automation_) return;
      if (release_instance) release_instance();
      auto args = own_command_line();
      std::vector<char*> argv;
      std::string exe = "/proc/self/exe";
      std::string resolved = std::filesystem::read_symlink(exe).string();
      // An installer that replaced the program's file leaves the kernel naming the old one
      // "… (deleted)": the restart starts what is installed at that path now.
      constexpr std::string_view kReplaced = " (deleted)";
      if (resolved.ends_with(kReplaced)) resolved.resize(resolved.size() - kReplaced.size());
      argv.push_back(resolved.data());
      for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
      argv.push_back(nullptr);
      GError* err = nullptr;
      GPid started = 0;
      g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &started,
                    &err);
      if (err) g_error_free(err);
      // Whoever started this process (a launcher, a session) learns which one goes on as the
      // program.
      else
        platform::record_shell_call("relaunch", {{"new_pid", static_cast<long long>(started)}});
      exit_code_ = 0;
      gtk_main_quit();
    });
  }

  // ShellHost
  Window* window(std::string_view label) override { return get_window(label); }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& wc : ctx_.config.windows) out.push_back(wc.label);
    return out;
  }
  [[nodiscard]] ShellResult set_zoom(std::string_view label, double factor) override {
    auto* w = find(label);
    if (!w) return std::unexpected("window not found");
    if (!(factor > 0.05 && factor < 20)) return std::unexpected("invalid zoom factor");
    webkit_web_view_set_zoom_level(w->view, factor);
    return {};
  }
  [[nodiscard]] std::expected<std::pair<int, int>, std::string> inner_size(
      std::string_view label) override {
    auto* w = find(label);
    if (!w) return std::unexpected("window not found");
    int width = 0, height = 0;
    gtk_window_get_size(w->window, &width, &height);
    return std::pair{width, height};
  }
  [[nodiscard]] std::expected<double, std::string> scale_factor(std::string_view label) override {
    auto* w = find(label);
    if (!w) return std::unexpected("window not found");
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
  }
  void file_dialog(std::string_view label, bool save, const json& options,
                   Responder responder) override {
    auto* w = find(label);
    gtk::run_file_dialog(w ? w->window : nullptr, save, options, std::move(responder));
  }

  [[noreturn]] void run_loop() {
    gtk_main();
    close_pages();
    // A later start takes over once this one has nothing left running.
    if (release_instance) release_instance();
    std::fflush(nullptr);
    // Tasks of the run time may still be running: end without running static destructors.
    std::_Exit(exit_code_);
  }

  std::function<void()> release_instance;
  std::function<void()> stop_taking_requests;

 private:
  GtkWindowImpl* find(std::string_view label) {
    if (closing_) return nullptr;
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // The pages end before the program: every window goes with its web view, the web context is let
  // go, and the main loop runs (WebKit closes its pages and processes there) until WebKit's
  // processes have ended, for a bounded time. A web process that is left to find out by itself
  // that the program is gone ends a moment later (0.3 to 1 s here), tearing down its graphics
  // while its threads may still draw, and writes into the terminal after the program has ended.
  void close_pages() {
    // From here on no window is found: work that other threads post meanwhile finds nothing to do.
    closing_ = true;
    deferred_ = false;
    first_view_ = nullptr;
    for (auto& [_, w] : windows_) {
      GtkWidget* top = GTK_WIDGET(w->window);
      w->window = nullptr;
      w->view = nullptr;
      gtk_widget_destroy(top);
    }
    g_object_unref(context_);
    context_ = nullptr;
    const gint64 end = g_get_monotonic_time() + kPagesClosedWithin;
    while (webkit_processes_running() && g_get_monotonic_time() < end) {
      for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
      }
      g_usleep(2000);
    }
  }

  // Whether one of WebKit's processes that this one started (web, network) still runs; one that
  // has ended but is not reaped yet has let go of everything.
  static bool webkit_processes_running() {
    const std::string me = std::to_string(::getpid());
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), done; !ec && it != done;
         it.increment(ec)) {
      std::ifstream in(it->path() / "stat");
      std::string stat;
      if (!std::getline(in, stat)) continue;
      // "pid (name) state ppid ...": the name may hold spaces and parentheses.
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
        continue;
      const std::string_view name = std::string_view(stat).substr(open + 1, close - open - 1);
      std::istringstream rest(stat.substr(close + 2));
      std::string state, ppid;
      rest >> state >> ppid;
      if (ppid == me && name.starts_with("WebKit") && state != "Z" && state != "X") return true;
    }
    return false;
  }

  GtkWindowImpl* by_view(WebKitWebView* view) {
    for (auto& [_, w] : windows_)
      if (w->view == view) return w.get();
    return nullptr;
  }

  void make_window(const WindowConfig& wc, bool first) {
    auto w = std::make_unique<GtkWindowImpl>(*this, wc);
    w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w->window, wc.title.c_str());
    gtk_window_set_default_size(w->window, wc.width, wc.height);
    if (!wc.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->window), wc.width, wc.height);
    gtk_window_set_resizable(w->window, wc.resizable);
    if (wc.min_width > 0 || wc.min_height > 0) {
      GdkGeometry g{};
      g.min_width = wc.min_width;
      g.min_height = wc.min_height;
      gtk_window_set_geometry_hints(w->window, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (wc.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(w->window, wc.decorations);
    gtk_window_set_keep_above(w->window, wc.always_on_top);
    gtk_window_set_skip_taskbar_hint(w->window, wc.skip_taskbar);
    gtk_window_set_accept_focus(w->window, wc.focusable);

    auto* ucm = webkit_user_content_manager_new();
    gtk::add_bridge_scripts(ucm, wc.label);
#ifdef BC_DIRECT_REPLY
    // Answers go back through the reply of each message where WebKit offers one.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bc_ipc",
                                                                           gtk::kBridgeWorld);
    g_signal_connect(ucm, "script-message-with-reply-received::bc_ipc",
                     G_CALLBACK(&GtkApp::on_script_message_with_reply), this);
#else
    webkit_user_content_manager_register_script_message_handler_in_world(ucm, "bc_ipc",
                                                                         gtk::kBridgeWorld);
    g_signal_connect(ucm, "script-message-received::bc_ipc", G_CALLBACK(&GtkApp::on_script_message),
                     this);
#endif

    if (first) {
      auto* painted = webkit_user_script_new_for_world(
          gtk::first_picture_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, gtk::kBridgeWorld, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, painted);
      webkit_user_script_unref(painted);
      webkit_user_content_manager_register_script_message_handler_in_world(
          ucm, gtk::kPaintedHandler, gtk::kBridgeWorld);
      g_signal_connect(ucm,
                       (std::string("script-message-received::") + gtk::kPaintedHandler).c_str(),
                       G_CALLBACK(&GtkApp::on_first_picture), this);
    }

    // For start-up benchmarks: the main page reports on stdout when it has first painted, so start
    // is timed from process start to pixels with no driver in between.
    if (const char* report = std::getenv("BC_REPORT_FIRST_PAINT");
        report && std::string_view(report) == "1" && wc.label == "main") {
      // "<Unix ms> <navigation start, Unix ms> <ms to DOMContentLoaded> <mark>=<ms> ...", times
      // from navigation start, so the benchmark can say where the time went. The frame counted is
      // the first one after the page has drawn its root: a window drawing from the start shows
      // only the empty start document before that.
      auto* paint = webkit_user_script_new(
          "{ const firstFrame = () => { if (document.documentElement.dataset.pageReady !== '1')"
          "   return requestAnimationFrame(firstFrame);"
          " performance.mark('first-frame');"
          " requestAnimationFrame(() => {"
          " const n = performance.getEntriesByType('navigation')[0];"
          " const marks = performance.getEntriesByType('mark').map((m) =>"
          "   m.name + '=' + Math.round(m.startTime));"
          " window.webkit.messageHandlers.bc_first_paint.postMessage([Date.now(),"
          "   performance.timeOrigin, n ? n.domContentLoadedEventEnd : -1].map(Math.round)"
          "   .concat(marks).join(' ')); }); };"
          " requestAnimationFrame(firstFrame); }",
          WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
          nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, paint);
      webkit_user_script_unref(paint);
      webkit_user_content_manager_register_script_message_handler(ucm, "bc_first_paint");
      g_signal_connect(
          ucm, "script-message-received::bc_first_paint",
          G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
            char* t = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
            std::printf("first-paint %s\n", t);
            std::fflush(stdout);
            g_free(t);
          }),
          nullptr);
    }

    w->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                     "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    auto* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    GdkRGBA bg = parse_color(wc.background_color);
    webkit_web_view_set_background_color(w->view, &bg);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), this);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), this);
    // A page's file input opens the program's own dialog, not the web view's. (A view that
    // WebDriver controls never asks: WebKit answers its inputs itself.)
    g_signal_connect(
        w->view, "run-file-chooser",
        G_CALLBACK(
            +[](WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) -> gboolean {
              GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
              gtk::run_page_file_chooser(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, request);
              return TRUE;
            }),
        nullptr);
    g_signal_connect(w->view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean {
                       return TRUE;  // no browser menu in the program's windows
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkApp::on_delete), this);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(&GtkApp::on_configure), this);
    size_hidden_view(w->view, wc);
    if (first || wc.visible)
      w->load_page();
    else
      deferred_ = true;
    if (first) first_view_ = w->view;
    if (wc.visible) gtk_widget_show_all(GTK_WIDGET(w->window));
    windows_.emplace(wc.label, std::move(w));
  }

  // WebKit gives a page the size its view has when the page is made, and keeps any later size of
  // a view that is not on screen until it is. A window that starts hidden would have its page laid
  // out at 0 x 0, then laid out again when it is shown, with the window's plain background on
  // screen meanwhile (a light flash over a dark theme). Sized now, its page is laid out once, at
  // the size it is shown at, and the window's first picture is the page.
  static void size_hidden_view(WebKitWebView* view, const WindowConfig& wc) {
    GtkRequisition natural;
    gtk_widget_get_preferred_size(GTK_WIDGET(view), nullptr, &natural);
    GtkAllocation size{0, 0, wc.width, wc.height};
    gtk_widget_size_allocate(GTK_WIDGET(view), &size);
  }

  void load_deferred_pages() {
    if (!deferred_) return;
    deferred_ = false;
    for (auto& [_, w] : windows_) w->load_page();
  }

  // After the first picture, at idle: the other pages' web processes start behind it.
  static void on_first_picture(WebKitUserContentManager*, WebKitJavascriptResult*,
                               gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    if (!self->deferred_) return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
          static_cast<GtkApp*>(p)->load_deferred_pages();
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
  }

  GtkWindowImpl* by_gtk_window(GtkWidget* widget) {
    for (auto& [_, w] : windows_)
      if (GTK_WIDGET(w->window) == widget) return w.get();
    return nullptr;
  }

  void dispatch_window_event(GtkWindowImpl& w, WindowEvent& ev) {
    if (on_event_) run_guarded([&] { on_event_(*this, w, ev); });
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    auto* w = self->by_gtk_window(widget);
    if (!w) return FALSE;
    WindowEvent ev;
    ev.kind = WindowEventKind::CloseRequested;
    self->dispatch_window_event(*w, ev);
    if (ev.close_prevented) return TRUE;
    // Nobody kept it: a closed main window ends the program, any other is only hidden so its
    // label stays valid.
    gtk_widget_hide(widget);
    if (w->label() == "main") self->exit(0);
    return TRUE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    auto* w = self->by_gtk_window(widget);
    if (!w) return FALSE;
    int width = 0, height = 0;
    gtk_window_get_size(w->window, &width, &height);
    if (width != w->last_w || height != w->last_h) {
      w->last_w = width;
      w->last_h = height;
      WindowEvent ev;
      ev.kind = WindowEventKind::Resized;
      ev.width = width;
      ev.height = height;
      self->dispatch_window_event(*w, ev);
      // A page that is not there yet or any more has nobody to tell.
      std::ignore =
          self->send_event(w->label(), kResizedEvent,
                           json{{"label", w->label()}, {"width", width}, {"height", height}});
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    // A first window that stays hidden or minimized draws no picture: the other pages come a
    // little after its page has loaded all the same. One on screen reports its picture.
    if (event == WEBKIT_LOAD_FINISHED && view == self->first_view_ && self->deferred_) {
      g_timeout_add_seconds(
          kDeferredPagesAtTheLatest,
          [](gpointer p) -> gboolean {
            auto* app = static_cast<GtkApp*>(p);
            if (!app->first_view_) return G_SOURCE_REMOVE;  // quitting
            GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(app->first_view_));
            GdkWindow* gw = gtk_widget_get_window(top);
            const bool on_screen = gtk_widget_get_visible(top) && gw &&
                                   !(gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
            if (!on_screen) app->load_deferred_pages();
            return G_SOURCE_REMOVE;
          },
          self);
    }
    // A reloaded page starts without listeners.
    if (event != WEBKIT_LOAD_STARTED) return;
    if (auto* w = self->by_view(view)) self->commands_.forget_window(w->label());
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    auto* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_own_page(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
        std::string_view(uri) == "about:blank") {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Our windows never leave the page: outside addresses the user clicked go to the system.
    if (uri && webkit_navigation_action_is_user_gesture(action) && is_openable_address(uri))
      platform::shell_execute("open", uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_page_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    const char* path = webkit_uri_scheme_request_get_path(request);
    HttpResponse resp = serve_asset(self->ctx_.config, self->ctx_.assets, path ? path : "/");
    finish(request, resp);
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view u = uri ? uri : "";
    constexpr std::string_view prefix = "asset://localhost/";
    HttpResponse resp;
    if (!u.starts_with(prefix)) {
      resp.status = 403;
      resp.content_type = "text/plain";
      resp.body = "forbidden";
    } else {
      resp = serve_local_file(self->ctx_.config, PickedPaths::global(), u.substr(prefix.size()));
    }
    resp.headers.emplace_back("Access-Control-Allow-Origin", kPageOrigin);
    finish(request, resp);
  }

  static void finish(WebKitURISchemeRequest* request, const HttpResponse& resp) {
    auto* bytes = g_bytes_new(resp.body.data(), resp.body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(resp.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(resp.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, resp.content_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", resp.content_type.c_str());
    for (const auto& [k, v] : resp.headers)
      soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void on_script_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result,
                                gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    run_guarded([&] { self->take_call(ucm, value, nullptr); });
  }

#ifdef BC_DIRECT_REPLY
  static gboolean on_script_message_with_reply(WebKitUserContentManager* ucm, JSCValue* value,
                                               WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    auto direct = std::make_shared<DirectReply>(reply, jsc_value_get_context(value));
    run_guarded([&] { self->take_call(ucm, value, std::move(direct)); });
    return TRUE;
  }
#endif

  void take_call(WebKitUserContentManager* ucm, JSCValue* value,
                 std::shared_ptr<DirectReply> direct) {
    // Only our own windows, showing our own page, may call.
    GtkWindowImpl* w = nullptr;
    for (auto& [_, win] : windows_)
      if (webkit_web_view_get_user_content_manager(win->view) == ucm) w = win.get();
    // The address the window shows now: a call from a page it was taken to is dropped.
    const char* shown = w ? webkit_web_view_get_uri(w->view) : nullptr;
    if (!shown || !is_own_page(shown)) return;
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    json msg = json::parse(text, nullptr, false);
    g_free(text);
    if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_unsigned() ||
        !msg.contains("cmd") || !msg["cmd"].is_string())
      return;
    InvokeRequest req;
    req.window_label = w->label();
    req.command = msg["cmd"].get<std::string>();
    req.id = msg["id"].get<uint64_t>();
    std::optional<std::string> bad_body;
    if (auto bytes = msg.find("bytes"); bytes != msg.end() && bytes->is_string()) {
      auto raw = common::base64_decode(bytes->get_ref<const std::string&>());
      if (raw)
        req.raw_body = std::move(*raw);
      else
        bad_body = std::move(raw.error());
      req.args = nullptr;
    } else if (auto args = msg.find("args"); args != msg.end()) {
      req.args = std::move(*args);
    } else {
      req.args = json::object();
    }
    uint64_t id = req.id;
    auto responder = Responder::with_text_sink(
        [this, label = w->label(), id, direct](bool ok, std::string text) {
          answer(label, id, ok, std::move(text), direct);
        });
    if (bad_body) {
      responder.reject(std::move(*bad_body));
      return;
    }
    if (ShellCommands::is_shell_command(req.command)) {
      commands_.call(req, std::move(responder));
      return;
    }
    Responder keep = responder;
    std::string name = req.command;
    bool taken = invoke_ && invoke_(std::move(req), std::move(responder));
    if (!taken) keep.reject(command_not_found_text(name));
  }

  // `payload` is the answer's JSON text, encoded once by the responder.
  void answer(const std::string& label, uint64_t id, bool ok, std::string payload,
              const std::shared_ptr<DirectReply>& direct) {
#ifdef BC_DIRECT_REPLY
    if (direct) {
      std::string text;
      text.reserve(payload.size() + 32);
      text.append("[").append(std::to_string(id)).append(ok ? ",true," : ",false,");
      text.append(payload).append("]");
      // Most answers are given on the main thread, inside the call: sent at once, nothing posted.
      if (on_main_thread())
        direct->send(text);
      else
        post_main([direct, text = std::move(text)] { direct->send(text); });
      return;
    }
#endif
    std::string js;
    js.reserve(payload.size() + 64);
    js.append("window.__BC_IPC_ANSWER__(").append(std::to_string(id));
    js.append(ok ? ",true," : ",false,").append(payload).append(")");
    post_main([this, label, js = std::move(js)] {
      if (auto* w = find(label)) evaluate(w->view, js);
    });
  }

  void send_channel(std::string_view label, uint64_t channel_id, const json& raw) override {
    std::string body;
    try {
      body = raw.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception&) {
      return;
    }
    std::string js = "window.__BC_IPC_CALLBACK__(" + std::to_string(channel_id) + "," + body + ")";
    post_main([this, label = std::string(label), js = std::move(js)] {
      if (auto* w = find(label)) evaluate(w->view, js);
    });
  }

  static void evaluate(WebKitWebView* view, const std::string& js) {
    webkit_web_view_evaluate_javascript(view, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  [[nodiscard]] ShellResult send_event(std::string_view target, std::string_view event,
                                       const json& payload) {
    if (!is_valid_event_name(event))
      return std::unexpected("invalid event name: " + std::string(event));
    if (!target.empty() && !find(target))
      return std::unexpected("window not found: " + std::string(target));
    std::string body;
    try {
      body = payload.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    auto routes = commands_.listeners_for(event, target);
    const std::string name = json(std::string(event)).dump();
    post_main([this, routes = std::move(routes), name, body, target = std::string(target)] {
      // An event for one window is a need of it: a page not loaded yet starts loading (it reads
      // what it missed when it starts).
      if (auto* w = target.empty() ? nullptr : find(target)) w->load_page();
      for (const auto& [label, ids] : routes) {
        auto* w = find(label);
        if (!w) continue;
        std::string js =
            "window.__BC_IPC_EVENT__(" + json(ids).dump() + "," + name + "," + body + ")";
        evaluate(w->view, js);
      }
    });
    return {};
  }

  static WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    auto* w = self->find("main");
    if (!w) return nullptr;
    return w->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->ctx_.config.product_name.c_str());
    webkit_application_info_set_version(info, 1, 1, 80);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkApp::on_create_automation_view),
                     self);
  }

  AppContext ctx_;
  InvokeHandler invoke_;
  WindowEventHandler on_event_;
  ShellCommands commands_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* first_view_ = nullptr;
  bool deferred_ = false;  // some window's page waits to be loaded
  bool automation_ = false;
  bool closing_ = false;  // the main loop has ended: the pages are being closed
  std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows_;
  int exit_code_ = 0;
};

class GtkApplication : public Application {
 public:
  explicit GtkApplication(std::unique_ptr<GtkApp> app, std::unique_ptr<SingleInstance> instance)
      : app_(std::move(app)), instance_(std::move(instance)) {
    app_->release_instance = [this] {
      if (instance_) instance_->release();
    };
    app_->stop_taking_requests = [this] {
      if (instance_) instance_->stop_taking();
    };
  }
  AppHandle& handle() override { return *app_; }
  [[noreturn]] void run() override { app_->run_loop(); }

 private:
  std::unique_ptr<GtkApp> app_;
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace

namespace {

// The instance hand-over could not be set up: said in a window as well as on the terminal, since
// a user who started the program from a menu sees no terminal, and a caller waiting for the
// program's window would otherwise wait for ever.
std::unexpected<std::string> single_instance_failed(const std::string& why) {
  if (gtk_init_check(nullptr, nullptr)) {
    gtk::use_machine_conventions();
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "%s", "Brindlecove 无法启动");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        "无法建立单实例通道，请检查运行目录的权限后重试。\n\n详细信息：%s", why.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), "Brindlecove 无法启动");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }
  return std::unexpected("single instance: " + why);
}

}  // namespace

std::expected<std::unique_ptr<Application>, std::string> Builder::build(AppContext context) {
  g_main_thread = std::this_thread::get_id();
  std::unique_ptr<SingleInstance> instance;
  // Filled once the application exists; a hand-over that arrives earlier waits on the main loop.
  auto app_slot = std::make_shared<GtkApp*>(nullptr);
  for (auto f : facilities_) {
    if (f != Facility::SingleInstance) continue;
    auto folder = runtime_folder();
    if (!folder) return single_instance_failed(folder.error());
    InstanceRequest self{own_command_line(), platform::current_dir()};
    auto handler = on_second_instance_;
    auto got = SingleInstance::acquire(
        socket_path(*folder, context.config.identifier), self,
        [handler, app_slot](InstanceRequest req) {
          if (handler && *app_slot) handler(**app_slot, std::move(req.args), std::move(req.cwd));
        },
        [](std::function<void()> fn) { post_main(std::move(fn)); });
    if (!got) return single_instance_failed(got.error());
    if (got->first == SingleInstance::Role::HandedOver) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    instance = std::move(got->second);
  }
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  gtk::use_machine_conventions();
  auto app = std::make_unique<GtkApp>(std::move(context), invoke_handler_, on_window_event_);
  BC_TRY(app->create());
  *app_slot = app.get();
  if (setup_) {
    std::expected<void, std::string> r;
    bool ok = run_guarded([&] { r = setup_(*app); });
    if (!ok) return std::unexpected("setup failed");
    if (!r) return std::unexpected("setup failed: " + r.error());
  }
  return std::make_unique<GtkApplication>(std::move(app), std::move(instance));
}

}  // namespace app_shell
