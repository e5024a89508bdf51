/* The peer of the program's web-view benchmarks: one GTK window with one WebKitGTK web view
 * showing a tiny page, nothing else.
 *   bench_empty_webview               drivable by WebKitWebDriver like the program
 *   bench_empty_webview --paint       prints "first-paint <Unix ms> <navigation start, Unix ms>
 *                                     <ms to DOMContentLoaded> first-frame=<ms>" when the page
 *                                     has painted (reported by the page), then quits
 * (the IPC benchmark's peer page is bench_ipc_peer) */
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

static const char *kEmpty = "<!doctype html><html><body><div id=root>empty</div></body></html>";

static const char *kPaint =
    "<!doctype html><html><body><div id=root>empty</div><script>"
    "requestAnimationFrame(() => { performance.mark('first-frame'); requestAnimationFrame(() => {"
    "  const n = performance.getEntriesByType('navigation')[0];"
    "  const marks = performance.getEntriesByType('mark')"
    "    .map((m) => m.name + '=' + Math.round(m.startTime));"
    "  webkit.messageHandlers.report.postMessage('first-paint ' +"
    "    [Date.now(), performance.timeOrigin, n ? n.domContentLoadedEventEnd : -1]"
    "    .map(Math.round).concat(marks).join(' ')); }); });"
    "</script></body></html>";

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  int paint = argc > 1 && strcmp(argv[1], "--paint") == 0;
  gboolean automation = getenv("WEBKIT_INSPECTOR_SERVER") != NULL;
  WebKitWebContext *ctx = webkit_web_context_new();
  webkit_web_context_set_automation_allowed(ctx, automation);
  g_signal_connect(ctx, "automation-started", G_CALLBACK(automation_started), NULL);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "report");
  g_signal_connect(ucm, "script-message-received::report", G_CALLBACK(on_report), NULL);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 820);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                      "is-controlled-by-automation", automation, NULL));
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, paint ? kPaint : kEmpty, "http://localhost/");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
