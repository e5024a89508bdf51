#pragma once
// The stand-in Explorer window: an address line, back and up, the folder's items as icons, and
// the right-click menu of the registered folder verbs through the plug-in host.
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "tools/explorer_host/explorer_host.h"
#include "tools/explorer_window/shell_view.h"

namespace explorer_window {

class Window {
 public:
  // Shows `folder` with the item `select` (a name in it, or empty) selected.
  Window(const std::string& folder, const std::string& select);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

 private:
  // Shows `folder` (a Windows path); false, with Explorer's message, when it is no folder.
  bool navigate(std::string folder, bool remember);
  // Goes to a folder the Shell was asked to open, selects the item and comes to the front.
  void show_opened(const FolderOpen& open);
  void select_item(const std::string& name);
  // Reads the listing again. Items still there keep their icons unless `redraw` names them.
  void relist(const Redraw& redraw, const char* reason);
  // Draws the named items' icons (or all) anew, keeping the listing.
  void redraw_icons(const Redraw& redraw, const char* reason);
  void apply(const Redraw& redraw, const char* reason);
  GdkPixbuf* item_icon(const std::string& name, bool folder, std::string& icon_text) const;

  void watch_folder();
  void follow_journal();
  void update_status();
  void trace_after_draw(const char* reason);
  void trace_view();
  void show_error(const std::string& text);

  void open_item(GtkTreePath* path);
  void popup_menu(GdkEventButton* event, GtkTreePath* at);
  void add_entries(GtkWidget* menu, const std::vector<explorer_host::MenuEntry>& entries);
  const explorer_host::Plugin* plugin(const std::string& library);
  void trace_menu(GtkWidget* menu);

  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer self);
  static void on_activated(GtkIconView*, GtkTreePath* path, gpointer self);
  static void on_address(GtkEntry*, gpointer self);
  static void on_folder_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event,
                                gpointer self);
  static void on_journal_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self);

  GtkWidget* window_ = nullptr;
  GtkWidget* back_ = nullptr;
  GtkWidget* up_ = nullptr;
  GtkWidget* address_ = nullptr;
  GtkWidget* view_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkListStore* store_ = nullptr;

  std::string folder_;
  std::vector<std::string> history_;
  GFileMonitor* folder_monitor_ = nullptr;
  guint relist_source_ = 0;
  GFileMonitor* journal_monitor_ = nullptr;
  std::unique_ptr<JournalFollower> journal_;
  // Held while this window answers the machine's folder opens.
  std::unique_ptr<platform::FolderWindowClaim> claim_;

  const char* pending_trace_ = nullptr;
  bool ready_traced_ = false;

  std::map<std::string, explorer_host::Plugin> plugins_;  // by library, loaded once
  GtkWidget* menu_ = nullptr;
  std::vector<explorer_host::MenuEntry> menu_entries_;  // what the open menu shows
  std::vector<std::string> menu_folders_;
};

}  // namespace explorer_window
