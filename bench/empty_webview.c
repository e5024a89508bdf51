/* The peer of the program's web-view benchmarks: one GTK window with one WebKitGTK web view
 * showing a tiny page, nothing else.
 *   bench_empty_webview               drivable by WebKitWebDriver like the program
 *   bench_empty_webview --paint       prints "first-paint <Unix ms>" when the page has painted
 *                                     (reported by the page), then quits
 *   bench_empty_webview --ipc CMD N   a bare page making N sequential calls answered through
 *                                     WebKit's direct reply; prints the page's timings as JSON */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView *view;

static WebKitWebView *create_view(WebKitAutomationSession *s, gpointer d) {
  (void)s;
  (void)d;
  return view;
}

static void automation_started(WebKitWebContext *c, WebKitAutomationSession *s, gpointer d) {
  (void)c;
  (void)d;
  g_signal_connect(s, "create-web-view", G_CALLBACK(create_view), NULL);
}

/* The page's report: printed as it stands, and the run is over. */
static void on_report(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
  (void)m;
  (void)d;
  char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  printf("%s\n", text);
  fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

/* Answers each call at once with [id, true, value], as the program's bridge answers. */
static gboolean on_call(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply,
                        gpointer d) {
  (void)m;
  (void)d;
  char *text = jsc_value_to_string(value);
  const char *at = strstr(text, "\"id\":");
  long id = at ? strtol(at + 5, NULL, 10) : 0;
  char answer[64];
  snprintf(answer, sizeof answer, "[%ld,true,\"1.0.0\"]", id);
  g_free(text);
  JSCValue *v = jsc_value_new_string(jsc_value_get_context(value), answer);
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

static const char *kEmpty = "<!doctype html><html><body><div id=root>empty</div></body></html>";

static const char *kPaint =
    "<!doctype html><html><body><div id=root>empty</div><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() =>"
    "  webkit.messageHandlers.report.postMessage('first-paint ' + Date.now())));"
    "</script></body></html>";

/* The same loop as the program's IPC benchmark runs in its page. */
static const char *kIpc =
    "<!doctype html><html><body><div id=root>ipc</div><script>"
    "(async () => {"
    "  const cmd = %s, n = %d, h = webkit.messageHandlers.call;"
    "  const invoke = async (id) => {"
    "    const a = JSON.parse(await h.postMessage(JSON.stringify({ cmd, args: {}, id })));"
    "    if (a[0] !== id) throw new Error('wrong answer');"
    "    return a[2];"
    "  };"
    "  for (let i = 0; i < 50; i++) await invoke(i + 1);"
    "  const t = []; const start = performance.now();"
    "  for (let i = 0; i < n; i++) { const t0 = performance.now(); await invoke(100 + i); t.push(performance.now() - t0); }"
    "  const mean = (performance.now() - start) / n; t.sort((a, b) => a - b);"
    "  webkit.messageHandlers.report.postMessage(JSON.stringify({ mean, median: t[n >> 1],"
    "    p99: t[Math.floor(n * 0.99)], max: t[n - 1] }));"
    "})();"
    "</script></body></html>";

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  int paint = argc > 1 && strcmp(argv[1], "--paint") == 0;
  int ipc = argc > 3 && strcmp(argv[1], "--ipc") == 0;
  gboolean automation = getenv("WEBKIT_INSPECTOR_SERVER") != NULL;
  WebKitWebContext *ctx = webkit_web_context_new();
  webkit_web_context_set_automation_allowed(ctx, automation);
  g_signal_connect(ctx, "automation-started", G_CALLBACK(automation_started), NULL);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "report");
  g_signal_connect(ucm, "script-message-received::report", G_CALLBACK(on_report), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "call", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::call", G_CALLBACK(on_call), NULL);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 820);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                      "is-controlled-by-automation", automation, NULL));
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  char *page = NULL;
  if (ipc) {
    /* The command name goes in as a JSON string: a plain name only. */
    for (const char *c = argv[2]; *c; ++c)
      if (*c == '"' || *c == '\\' || (unsigned char)*c < 0x20) return 2;
    char *quoted = g_strdup_printf("\"%s\"", argv[2]);
    page = g_strdup_printf(kIpc, quoted, atoi(argv[3]) > 0 ? atoi(argv[3]) : 1000);
    g_free(quoted);
  }
  webkit_web_view_load_html(view, page ? page : paint ? kPaint : kEmpty, "http://localhost/");
  gtk_widget_show_all(win);
  gtk_main();
  g_free(page);
  return 0;
}
