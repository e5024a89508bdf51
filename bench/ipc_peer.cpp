// The peer of the program's IPC benchmark: one GTK window with one WebKitGTK web view whose page
// offers two ways to call, both answered through WebKit's direct reply to the message, the way
// the program's bridge answers:
//   window.__peer.bare(cmd, args)   the handler answers a fixed text at once, reading only the id
//                                   (the least any bridge can do: no parsing, no work)
//   window.__peer.work(cmd, args)   the handler parses the call and runs the program's own body
//                                   of that command (the core's command table) inline, then
//                                   answers [id, ok, value]: the same work with none of the
//                                   program's bridge, dispatch or answer path around it
//   window.__BC_IPC__.invoke(cmd, args) the program's own bridge scripts (the page's object and the
//                                   relay in the bridge's isolated world), whose handler does what
//                                   `work` does (a command outside the core answers as `bare`):
//                                   what keeping the handler out of other frames costs
// Drivable by WebKitWebDriver like the program, so one loop script times both in one run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "app_shell/gtk/bridge_script.h"
#include "core/dispatcher.h"

namespace {

WebKitWebView* g_view = nullptr;

const core::CommandTable& commands() {
  static const core::CommandTable table = [] {
    core::CommandTable t;
    core::bind_core_commands(t);
    return t;
  }();
  return table;
}

WebKitWebView* create_view(WebKitAutomationSession*, gpointer) {
  return g_view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* s, gpointer) {
  g_signal_connect(s, "create-web-view", G_CALLBACK(create_view), nullptr);
}

void reply_text(JSCValue* value, WebKitScriptMessageReply* reply, const std::string& text) {
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

gboolean on_bare(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  char* text = jsc_value_to_string(value);
  const char* at = std::strstr(text, "\"id\":");
  const long id = at ? std::strtol(at + 5, nullptr, 10) : 0;
  g_free(text);
  reply_text(value, reply, "[" + std::to_string(id) + ",true,\"1.0.0\"]");
  return TRUE;
}

// A command the core does not have gets `bare`'s answer when `outside_as_bare`, else a refusal.
gboolean answer_work(JSCValue* value, WebKitScriptMessageReply* reply, bool outside_as_bare) {
  char* text = jsc_value_to_string(value);
  nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  uint64_t id = 0;
  bool ok = false;
  nlohmann::ordered_json answer = "not a command of the core";
  if (msg.is_object() && msg.contains("id") && msg["id"].is_number_unsigned() &&
      msg.contains("cmd") && msg["cmd"].is_string()) {
    id = msg["id"].get<uint64_t>();
    std::string cmd = msg["cmd"].get<std::string>();
    const auto* entry = commands().find(cmd);
    if (!entry && outside_as_bare) {
      ok = true;
      answer = "1.0.0";
    } else if (entry && !entry->is_long) {
      nlohmann::json args =
          msg.contains("args") ? std::move(msg["args"]) : nlohmann::json::object();
      core::CommandResult r = entry->sync(core::Args(std::move(cmd), std::move(args), "main"));
      ok = r.has_value();
      answer = ok ? std::move(*r) : nlohmann::ordered_json(std::move(r.error()));
    }
  }
  reply_text(value, reply,
             "[" + std::to_string(id) + "," + (ok ? "true" : "false") + "," + answer.dump() + "]");
  return TRUE;
}

gboolean on_work(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  return answer_work(value, reply, false);
}

gboolean on_bridged(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  return answer_work(value, reply, true);
}

// The program's bridge as the program installs it, its handler doing what `work` does.
void add_program_bridge(WebKitUserContentManager* ucm) {
  namespace bs = app_shell::gtk;
  bs::add_bridge_scripts(ucm, "main");
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bc_ipc",
                                                                         bs::kBridgeWorld);
  g_signal_connect(ucm, "script-message-with-reply-received::bc_ipc", G_CALLBACK(on_bridged),
                   nullptr);
}

constexpr const char* kPage = R"HTML(<!doctype html><html><body><div id=root>ipc peer</div><script>
(() => {
  let nextId = 1;
  const via = (handler) => (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    handler.postMessage(JSON.stringify({ cmd, args: args === undefined ? {} : args, id })).then((text) => {
      const a = JSON.parse(text);
      if (a[0] !== id) reject('wrong answer');
      else if (a[1] === true) resolve(a[2]);
      else reject(a[2]);
    }, (e) => reject(String(e)));
  });
  const h = webkit.messageHandlers;
  window.__peer = Object.freeze({ bare: via(h.bare), work: via(h.work), bridge: window.__BC_IPC__.invoke });
  document.documentElement.dataset.pageReady = '1';
})();
</script></body></html>)HTML";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const gboolean automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_set_automation_allowed(ctx, automation);
  g_signal_connect(ctx, "automation-started", G_CALLBACK(automation_started), nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(on_bare), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "work", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::work", G_CALLBACK(on_work), nullptr);
  add_program_bridge(ucm);
  (void)commands();
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 820);
  g_view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                   ucm, "is-controlled-by-automation", automation, nullptr));
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(g_view));
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(g_view, kPage, "http://localhost/");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
