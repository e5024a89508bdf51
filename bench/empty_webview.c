/* The peer of the program's start-up and memory benchmark: one GTK window with one WebKitGTK web
 * view showing a tiny page, nothing else. Drivable by WebKitWebDriver like the program. */
#include <gtk/gtk.h>
#include <stdlib.h>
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

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  gboolean automation = getenv("WEBKIT_INSPECTOR_SERVER") != NULL;
  WebKitWebContext *ctx = webkit_web_context_new();
  webkit_web_context_set_automation_allowed(ctx, automation);
  g_signal_connect(ctx, "automation-started", G_CALLBACK(automation_started), NULL);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 820);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "is-controlled-by-automation",
                                      automation, NULL));
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, "<!doctype html><html><body><div id=root>empty</div></body></html>",
                            "http://localhost/");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
