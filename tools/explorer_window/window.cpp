/*
 * Draws one folder as a grid of icons and keeps it in step with two sources: a monitor on the
 * folder, which brings items in and out, and the Shell journal, which says whose icons to draw
 * again. Both end in relist or redraw_icons, which change the list store; the next draw of the
 * view then leads to a JSON line with the items' places. navigate is where the shown folder
 * changes, and it renews the monitor and the listing together. The right-click menu asks the
 * registered plug-ins for their commands and holds them until the next menu.
 */
#include "tools/explorer_window/window.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "tools/explorer_window/icon_pictures.h"

namespace explorer_window {

namespace {

// Explorer's "medium icons" view and its menus' small icons.
constexpr uint32_t kIconSize = 48;
constexpr uint32_t kMenuIconSize = 16;
// Changes on disk come in bursts (a lock writes and renames several files): one listing after.
constexpr guint kRelistDelayMs = 150;

// The order must match the types given to gtk_list_store_new, as GTK takes the columns by number.
// kColumns is their count.
enum Column { kPixbuf, kName, kFolder, kIconText, kColumns };

// Invalid UTF-8 in a file name is replaced instead of making dump throw, and std::endl flushes, so
// a reader on a pipe gets the line at once.
void emit(const nlohmann::json& line) {
  std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

std::string hr_text(platform::HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", unsigned(hr));
  return buf;
}

// g_bytes_new copies the pixels and the pixbuf holds its own reference on them, so p may be a
// temporary. Rows are width * 4 bytes, 192 at 48 pixels. The caller owns the pixbuf.
GdkPixbuf* from_picture(const IconPicture& p) {
  GBytes* bytes = g_bytes_new(p.rgba.data(), p.rgba.size());
  GdkPixbuf* out = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(p.width),
                                             int(p.height), int(p.width * 4));
  g_bytes_unref(bytes);
  return out;
}

// The system's pictures: its own folder, the desktop theme's document and program.
GdkPixbuf* stock_pixbuf(StockIcon stock, uint32_t size) {
  if (stock == StockIcon::Folder) return from_picture(folder_picture(size));
  const char* name =
      stock == StockIcon::Application ? "application-x-executable" : "text-x-generic";
  GError* err = nullptr;
  GdkPixbuf* p = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), name, int(size),
                                          GTK_ICON_LOOKUP_FORCE_SIZE, &err);
  if (err) g_error_free(err);
  if (!p) {  // a theme without it: an empty square keeps the item's place
    p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, int(size), int(size));
    gdk_pixbuf_fill(p, 0);
  }
  return p;
}

// Gives a new reference in both cases, which the caller has to drop once a row or an image holds
// its own.
GdkPixbuf* to_pixbuf(const std::variant<IconPicture, StockIcon>& picture, uint32_t size) {
  if (const auto* stock = std::get_if<StockIcon>(&picture)) return stock_pixbuf(*stock, size);
  return from_picture(std::get<IconPicture>(picture));
}

// A path as typed: %-variables expanded, "/" as "\", no trailing separator but a root's.
std::string typed_path(std::string text) {
  // "C:/Data/" becomes "C:\Data", "C:\" is left alone by the limit of 3 characters, and a bare
  // "D:" gets its separator so that it means the root, not the drive's current folder.
  text = platform::expand_env(text);
  for (char& c : text)
    if (c == '/') c = '\\';
  while (text.size() > 3 && text.back() == '\\') text.pop_back();
  if (text.size() == 2 && text[1] == ':') text += '\\';
  return text;
}

// The position of a widget's top-left corner on the screen.
bool screen_origin(GtkWidget* widget, int& x, int& y) {
  // Before the widget is realized there is no GdkWindow; x and y then keep the caller's values.
  GdkWindow* w = gtk_widget_get_window(widget);
  if (!w) return false;
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  gdk_window_get_origin(w, &x, &y);
  // A widget without a window of its own is drawn in an ancestor's, whose origin was just read;
  // its allocation is the offset from there.
  if (!gtk_widget_get_has_window(widget)) {
    x += a.x;
    y += a.y;
  }
  return true;
}

}  // namespace

Window::Window(const std::string& folder, const std::string& select) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 820, 560);
  // Beside the program's windows, which open in the middle of the screen.
  GdkRectangle area{0, 0, 1920, 1080};
  if (GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default()))
    gdk_monitor_get_workarea(m, &area);
  // At the right edge with a gap of 24: in the default area x is 1920 - 820 - 24 = 1076. On a
  // narrower screen it stops at 0.
  gtk_window_move(GTK_WINDOW(window_), std::max(0, area.x + area.width - 820 - 24), area.y + 48);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&Window::on_key), this);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);

  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(bar), 6);
  back_ = gtk_button_new_from_icon_name("go-previous-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(back_, "返回");
  up_ = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(up_, "向上一级");
  GtkWidget* refresh = gtk_button_new_from_icon_name("view-refresh-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(refresh, "刷新");
  address_ = gtk_entry_new();
  gtk_widget_set_hexpand(address_, TRUE);
  gtk_box_pack_start(GTK_BOX(bar), back_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), up_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), address_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(bar), refresh, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  g_signal_connect(address_, "activate", G_CALLBACK(&Window::on_address), this);
  // The entry is copied and removed before navigating: navigate sets the button's state from what
  // is left in history_, and false keeps the folder being left from being added.
  g_signal_connect_swapped(back_, "clicked", G_CALLBACK(+[](Window* self) {
                             if (self->history_.empty()) return;
                             std::string to = self->history_.back();
                             self->history_.pop_back();
                             self->navigate(to, false);
                           }),
                           this);
  g_signal_connect_swapped(up_, "clicked", G_CALLBACK(+[](Window* self) {
                             std::string up = platform::parent(self->folder_);
                             if (!up.empty() && !platform::path_equals(up, self->folder_))
                               self->navigate(up, true);
                           }),
                           this);
  g_signal_connect_swapped(
      refresh, "clicked",
      G_CALLBACK(+[](Window* self) { self->relist(Redraw::everything(), "refresh"); }), this);

  store_ =
      gtk_list_store_new(kColumns, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_STRING);
  view_ = gtk_icon_view_new_with_model(GTK_TREE_MODEL(store_));
  gtk_icon_view_set_pixbuf_column(GTK_ICON_VIEW(view_), kPixbuf);
  gtk_icon_view_set_text_column(GTK_ICON_VIEW(view_), kName);
  gtk_icon_view_set_item_width(GTK_ICON_VIEW(view_), 96);
  gtk_icon_view_set_selection_mode(GTK_ICON_VIEW(view_), GTK_SELECTION_MULTIPLE);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&Window::on_button), this);
  g_signal_connect(view_, "item-activated", G_CALLBACK(&Window::on_activated), this);
  // Connected after the view's own handler, so the trace is queued only once the items are
  // painted.
  g_signal_connect_after(view_, "draw", G_CALLBACK(&Window::on_view_draw), this);
  g_signal_connect_swapped(view_, "selection-changed",
                           G_CALLBACK(+[](Window* self) { self->update_status(); }), this);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), view_);
  gtk_widget_set_vexpand(scroll, TRUE);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);

  status_ = gtk_label_new("");
  gtk_widget_set_halign(status_, GTK_ALIGN_START);
  gtk_widget_set_margin_start(status_, 8);
  gtk_widget_set_margin_top(status_, 3);
  gtk_widget_set_margin_bottom(status_, 3);
  gtk_box_pack_start(GTK_BOX(box), status_, FALSE, FALSE, 0);

  // The order matters. The journal's end is noted before the first listing, so a change recorded
  // meanwhile is read later and not lost. navigate uses the widgets and the store made above, and
  // select_item needs the rows that navigate lists.
  follow_journal();
  claim_ = platform::FolderWindowClaim::take();
  if (!navigate(folder, false)) navigate("C:\\", false);
  if (!select.empty()) select_item(select);
  gtk_widget_show_all(window_);
}

Window::~Window() {
  // A pending timer would otherwise call relist on a destroyed object.
  if (relist_source_) g_source_remove(relist_source_);
  if (folder_monitor_) g_object_unref(folder_monitor_);
  if (journal_monitor_) g_object_unref(journal_monitor_);
  g_object_unref(store_);
}

bool Window::navigate(std::string folder, bool remember) {
  folder = typed_path(std::move(folder));
  // Checked before any state is changed: on failure folder_, the history and the monitor stay as
  // they were, and the address field gets the shown folder back.
  if (!platform::is_absolute(folder) || !platform::is_directory(folder)) {
    show_error("Windows 找不到“" + folder + "”。请检查拼写并重试。");
    gtk_entry_set_text(GTK_ENTRY(address_), folder_.c_str());
    return false;
  }
  // On the first call folder_ is still empty, so there is nothing to go back to.
  if (remember && !folder_.empty()) history_.push_back(folder_);
  folder_ = folder;
  gtk_entry_set_text(GTK_ENTRY(address_), folder_.c_str());
  std::string name = platform::file_name(folder_);
  gtk_window_set_title(GTK_WINDOW(window_),
                       ((name.empty() ? folder_ : name) + " - 文件资源管理器").c_str());
  gtk_widget_set_sensitive(back_, !history_.empty());
  // A drive root such as "C:\" has 3 characters, and there the Up button is off.
  gtk_widget_set_sensitive(up_, folder_.size() > 3);
  // Watched first, then listed: an item that appears in between is reported by the monitor and
  // brings another listing.
  watch_folder();
  relist(Redraw::everything(), "open");
  return true;
}

// icon_text is set to "path,index", or emptied when the Shell names no icon; it is stored beside
// the pixbuf and goes into the trace. The caller owns the pixbuf.
GdkPixbuf* Window::item_icon(const std::string& name, bool folder, std::string& icon_text) const {
  const StockIcon plain = folder ? StockIcon::Folder : StockIcon::Document;
  auto at = platform::shell_icon_location(platform::join(folder_, name));
  if (!at) {
    icon_text.clear();
    return stock_pixbuf(plain, kIconSize);
  }
  icon_text = at->path + "," + std::to_string(at->index);
  return to_pixbuf(icon_picture(*at, kIconSize, plain), kIconSize);
}

void Window::relist(const Redraw& redraw, const char* reason) {
  // The folder shown vanished (moved, deleted, locked into a vault): Explorer goes to the
  // nearest folder that still stands, without a word.
  if (!platform::is_directory(folder_)) {
    std::string up = platform::parent(folder_);
    while (!up.empty() && !platform::is_directory(up)) up = platform::parent(up);
    // navigate lists the new folder through relist itself, so this call has nothing left to do.
    // With no parent left standing the code goes on, and an error from list_items is shown.
    if (!up.empty()) {
      navigate(up, false);
      return;
    }
  }
  auto items = list_items(folder_);
  if (!items) {
    show_error(items.error());
    return;
  }
  // The icons drawn so far, kept for the items that stay unless asked for again.
  struct Kept {
    GdkPixbuf* pixbuf;
    std::string icon;
    bool folder;
  };
  std::map<std::string, Kept> kept;
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store_), &it); ok;
       ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(store_), &it)) {
    GdkPixbuf* pixbuf = nullptr;
    gchar* name = nullptr;
    gchar* icon = nullptr;
    gboolean folder = FALSE;
    // The model hands out a new pixbuf reference and copies of the strings. The reference passes
    // to kept, so the picture outlives gtk_list_store_clear; the strings are freed here.
    gtk_tree_model_get(GTK_TREE_MODEL(store_), &it, kPixbuf, &pixbuf, kName, &name, kFolder,
                       &folder, kIconText, &icon, -1);
    kept[platform::to_lower(name)] = Kept{pixbuf, icon ? icon : "", bool(folder)};
    g_free(name);
    g_free(icon);
  }
  auto asked = [&](const std::string& name) {
    if (redraw.all) return true;
    for (const auto& n : redraw.names)
      if (platform::to_lower(n) == platform::to_lower(name)) return true;
    return false;
  };
  gtk_list_store_clear(store_);
  for (const auto& item : *items) {
    std::string icon;
    GdkPixbuf* pixbuf = nullptr;
    auto k = kept.find(platform::to_lower(item.name));
    // An old icon is reused only for the same name and kind: a file replaced by a folder of that
    // name gets a fresh one.
    if (k != kept.end() && k->second.folder == item.folder && !asked(item.name)) {
      // One more reference, so that both branches end with one that the unref after the insert can
      // drop; the store takes its own.
      pixbuf = GDK_PIXBUF(g_object_ref(k->second.pixbuf));
      icon = k->second.icon;
    } else {
      pixbuf = item_icon(item.name, item.folder, icon);
    }
    gtk_list_store_insert_with_values(store_, nullptr, -1, kPixbuf, pixbuf, kName,
                                      item.name.c_str(), kFolder, gboolean(item.folder), kIconText,
                                      icon.c_str(), -1);
    if (pixbuf) g_object_unref(pixbuf);
  }
  for (auto& [_, k] : kept)
    if (k.pixbuf) g_object_unref(k.pixbuf);
  update_status();
  trace_after_draw(reason);
}

// Changes the rows in place, so their order and the selection stay, whereas relist rebuilds the
// store.
void Window::redraw_icons(const Redraw& redraw, const char* reason) {
  GtkTreeIter it;
  bool any = false;
  for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store_), &it); ok;
       ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(store_), &it)) {
    gchar* name = nullptr;
    gboolean folder = FALSE;
    gtk_tree_model_get(GTK_TREE_MODEL(store_), &it, kName, &name, kFolder, &folder, -1);
    std::string n = name ? name : "";
    g_free(name);
    bool asked = redraw.all;
    for (const auto& m : redraw.names)
      asked = asked || platform::to_lower(m) == platform::to_lower(n);
    if (!asked) continue;
    std::string icon;
    GdkPixbuf* pixbuf = item_icon(n, folder, icon);
    gtk_list_store_set(store_, &it, kPixbuf, pixbuf, kIconText, icon.c_str(), -1);
    if (pixbuf) g_object_unref(pixbuf);
    any = true;
  }
  if (any) trace_after_draw(reason);
}

// relist covers the icons as well, since it looks at all and names for the items it could keep;
// running both would load icons twice.
void Window::apply(const Redraw& redraw, const char* reason) {
  if (redraw.relist)
    relist(redraw, reason);
  else if (redraw.any())
    redraw_icons(redraw, reason);
}

void Window::watch_folder() {
  if (folder_monitor_) {
    // Disconnected before the monitor is given up, so a late event of the old folder can't cause a
    // listing of the new one.
    g_signal_handlers_disconnect_by_data(folder_monitor_, this);
    g_file_monitor_cancel(folder_monitor_);
    g_object_unref(folder_monitor_);
    folder_monitor_ = nullptr;
  }
  auto host = platform::to_host(folder_);
  if (!host) return;
  GFile* dir = g_file_new_for_path(host->c_str());
  // This flag makes GIO report moves as MOVED_IN, MOVED_OUT and RENAMED, which on_folder_changed
  // waits for.
  folder_monitor_ = g_file_monitor_directory(dir, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  g_object_unref(dir);
  if (folder_monitor_)
    g_signal_connect(folder_monitor_, "changed", G_CALLBACK(&Window::on_folder_changed), this);
}

void Window::follow_journal() {
  const auto file = platform::shell_journal_file();
  std::error_code ec;
  // The folder is made first so that a journal which doesn't exist yet can be watched.
  std::filesystem::create_directories(file.parent_path(), ec);
  journal_ = std::make_unique<JournalFollower>(file);
  GFile* f = g_file_new_for_path(file.c_str());
  journal_monitor_ = g_file_monitor_file(f, G_FILE_MONITOR_NONE, nullptr, nullptr);
  g_object_unref(f);
  if (!journal_monitor_) return;
  // Changes less than 100 ms apart may be reported as one. No record is lost by that, as read_new
  // takes all that was appended since the last call.
  g_file_monitor_set_rate_limit(journal_monitor_, 100);
  g_signal_connect(journal_monitor_, "changed", G_CALLBACK(&Window::on_journal_changed), this);
}

void Window::on_folder_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event,
                               gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  // Items that come and go show at once, as Explorer sees the disk; a changed item keeps its
  // icon until the Shell is told.
  switch (event) {
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
    case G_FILE_MONITOR_EVENT_RENAMED:
      break;
    default:
      return;
  }
  // The first event starts the timer and later ones join it: changes at 0, 40 and 120 ms give one
  // listing at about 150 ms.
  if (self->relist_source_) return;
  self->relist_source_ = g_timeout_add(
      kRelistDelayMs,
      [](gpointer p) -> gboolean {
        auto* w = static_cast<Window*>(p);
        // Cleared before the listing, so that later events can start a new timer and the
        // destructor doesn't remove a source that is already gone.
        w->relist_source_ = 0;
        w->relist(Redraw::listing(), "listing");
        return G_SOURCE_REMOVE;
      },
      self);
}

void Window::on_journal_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent,
                                gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  Redraw redraw;
  std::optional<FolderOpen> opened;
  for (const auto& record : self->journal_->read_new()) {
    // Judged against the folder shown now, which is why the redraw is applied before an opened
    // folder is shown. Of several opens in one batch the last wins.
    redraw.add(redraw_for(record, self->folder_));
    if (auto open = folder_open_for(record)) opened = std::move(open);
  }
  self->apply(redraw, "notify");
  // One window answers the machine's folder opens: the one that holds the claim, or takes it
  // now that the window that held it has closed.
  if (opened && !self->claim_) self->claim_ = platform::FolderWindowClaim::take();
  // Without the claim the open is left to the window that holds it, and this one stays where it
  // is.
  if (opened && self->claim_) self->show_opened(*opened);
}

void Window::show_opened(const FolderOpen& open) {
  // A folder already on view isn't navigated to, which would put a duplicate in the history and
  // draw its icons anew.
  if (!platform::path_equals(open.folder, folder_)) navigate(open.folder, true);
  if (!open.select.empty()) select_item(open.select);
  gtk_window_present(GTK_WINDOW(window_));
}

// Picks the first row whose name matches without regard to case; if there is none, the old
// selection stays. The store is a flat list, so the row's number is its path.
void Window::select_item(const std::string& name) {
  GtkTreeIter it;
  int index = 0;
  for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store_), &it); ok;
       ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(store_), &it), ++index) {
    gchar* item = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(store_), &it, kName, &item, -1);
    const bool match = item && platform::to_lower(item) == platform::to_lower(name);
    g_free(item);
    if (!match) continue;
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    gtk_icon_view_unselect_all(GTK_ICON_VIEW(view_));
    gtk_icon_view_select_path(GTK_ICON_VIEW(view_), path);
    gtk_icon_view_scroll_to_path(GTK_ICON_VIEW(view_), path, FALSE, 0, 0);
    gtk_tree_path_free(path);
    return;
  }
}

void Window::update_status() {
  int n = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store_), nullptr);
  GList* sel = gtk_icon_view_get_selected_items(GTK_ICON_VIEW(view_));
  guint k = g_list_length(sel);
  g_list_free_full(sel, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  std::string text = std::to_string(n) + " 个项目";
  if (k) text += "    已选择 " + std::to_string(k) + " 个项目";
  gtk_label_set_text(GTK_LABEL(status_), text.c_str());
}

// Only the pointer is kept, so reason has to outlive the draw; the callers pass literals. Two
// changes before one draw give a single trace, with the later reason.
void Window::trace_after_draw(const char* reason) {
  pending_trace_ = reason;
  gtk_widget_queue_draw(view_);
}

gboolean Window::on_view_draw(GtkWidget*, cairo_t*, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  // Left to an idle callback, outside the draw itself. Several may be queued; trace_view makes the
  // extra ones write nothing.
  if (self->pending_trace_ || !self->ready_traced_)
    g_idle_add(
        [](gpointer p) -> gboolean {
          static_cast<Window*>(p)->trace_view();
          return G_SOURCE_REMOVE;
        },
        self);
  return FALSE;
}

void Window::trace_view() {
  // Sends the drawing requests to the X server before the line is written, so a reader doesn't act
  // on a view still held in the client's buffer.
  gdk_display_flush(gdk_display_get_default());
  if (!ready_traced_) {
    ready_traced_ = true;
    emit({{"event", "ready"},
          {"xid", uint64_t(GDK_WINDOW_XID(gtk_widget_get_window(window_)))},
          {"pid", uint64_t(::getpid())}});
  }
  if (!pending_trace_) return;
  const char* reason = pending_trace_;
  // Cleared so that a second queued callback returns above instead of repeating the trace.
  pending_trace_ = nullptr;
  int ox = 0, oy = 0;
  screen_origin(view_, ox, oy);
  nlohmann::json items = nlohmann::json::array();
  GtkCellRenderer* pixbuf_cell = nullptr;
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(view_));
  for (GList* c = cells; c; c = c->next)
    if (GTK_IS_CELL_RENDERER_PIXBUF(c->data)) pixbuf_cell = GTK_CELL_RENDERER(c->data);
  g_list_free(cells);
  GtkTreeIter it;
  int index = 0;
  for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store_), &it); ok;
       ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(store_), &it), ++index) {
    gchar* name = nullptr;
    gchar* icon = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(store_), &it, kName, &name, kIconText, &icon, -1);
    nlohmann::json item = {{"name", name ? name : ""}, {"icon", icon ? icon : ""}};
    g_free(name);
    g_free(icon);
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    GdkRectangle r;
    if (pixbuf_cell && gtk_icon_view_get_cell_rect(GTK_ICON_VIEW(view_), path, pixbuf_cell, &r)) {
      // The rectangle is relative to the view: with the view at 1100, 150 and r at 20, 10 the item
      // is at 1120, 160.
      item["x"] = ox + r.x;
      item["y"] = oy + r.y;
      item["w"] = r.width;
      item["h"] = r.height;
    }
    gtk_tree_path_free(path);
    items.push_back(item);
  }
  emit({{"event", "view"},
        {"folder", folder_},
        {"reason", reason},
        {"icon_size", kIconSize},
        {"items", items}});
}

void Window::show_error(const std::string& text) {
  // The button's text is Windows' own, whatever language GTK's stock texts are in here.
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                        GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(d), "确定", GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(d), "文件资源管理器");
  // Runs a nested main loop until the dialog is closed, so timers and monitors can still call into
  // the window meanwhile.
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

void Window::on_address(GtkEntry* entry, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  self->navigate(gtk_entry_get_text(entry), true);
}

void Window::on_activated(GtkIconView*, GtkTreePath* path, gpointer self_ptr) {
  static_cast<Window*>(self_ptr)->open_item(path);
}

void Window::open_item(GtkTreePath* path) {
  GtkTreeIter it;
  // The path may come from a menu opened before the store was rebuilt; with no row there, nothing
  // is opened.
  if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(store_), &it, path)) return;
  gchar* name = nullptr;
  gboolean folder = FALSE;
  gtk_tree_model_get(GTK_TREE_MODEL(store_), &it, kName, &name, kFolder, &folder, -1);
  std::string target = platform::join(folder_, name ? name : "");
  g_free(name);
  if (folder) {
    navigate(target, true);
    return;
  }
  // A document opens the way the Shell opens it: its type's registered command.
  intptr_t result = platform::shell_execute("open", target);
  // Written before the error dialog, which blocks until it is closed.
  emit({{"event", "opened"}, {"path", target}, {"result", int64_t(result)}});
  // ShellExecute reports success with a value above 32.
  if (result <= 32) show_error("Windows 无法打开“" + target + "”。");
}

gboolean Window::on_key(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  const bool alt = event->state & GDK_MOD1_MASK;
  if (event->keyval == GDK_KEY_F5) {
    self->relist(Redraw::everything(), "refresh");
    return TRUE;
  }
  if ((alt && event->keyval == GDK_KEY_Up)) {
    gtk_button_clicked(GTK_BUTTON(self->up_));
    return TRUE;
  }
  // In the address field Backspace has to keep deleting text, so it isn't taken there.
  if ((alt && event->keyval == GDK_KEY_Left) ||
      (event->keyval == GDK_KEY_BackSpace && !gtk_widget_has_focus(self->address_))) {
    gtk_button_clicked(GTK_BUTTON(self->back_));
    return TRUE;
  }
  return FALSE;
}

gboolean Window::on_button(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  // Other buttons, and the extra events of a double-click, go on to the view's own handling.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY) return FALSE;
  GtkIconView* view = GTK_ICON_VIEW(self->view_);
  GtkTreePath* path = gtk_icon_view_get_path_at_pos(view, int(event->x), int(event->y));
  // Right-click on an item outside the selection selects it alone, as Explorer does.
  if (path && !gtk_icon_view_path_is_selected(view, path)) {
    gtk_icon_view_unselect_all(view);
    gtk_icon_view_select_path(view, path);
  }
  if (!path) gtk_icon_view_unselect_all(view);
  self->popup_menu(event, path);
  // popup_menu returns while the menu is still open; it has made its own copy of the path.
  if (path) gtk_tree_path_free(path);
  return TRUE;
}

const explorer_host::Plugin* Window::plugin(const std::string& library) {
  std::string key = platform::to_lower(library);
  // Libraries are kept under their lower-case path and loaded once. A failed load isn't
  // remembered, so the next menu tries again.
  if (auto it = plugins_.find(key); it != plugins_.end()) return &it->second;
  auto loaded = explorer_host::load_plugin(library);
  if (!loaded) {
    std::fprintf(stderr, "explorer_window: %s\n", loaded.error().c_str());
    return nullptr;
  }
  return &plugins_.emplace(key, std::move(*loaded)).first->second;
}

void Window::popup_menu(GdkEventButton* event, GtkTreePath* at) {
  // The old menu goes before menu_entries_ is cleared, because its items hold bare pointers to
  // those entries.
  if (menu_) gtk_widget_destroy(menu_);
  menu_ = gtk_menu_new();
  menu_entries_.clear();
  menu_folders_.clear();
  g_signal_connect_swapped(menu_, "map",
                           G_CALLBACK(+[](Window* self) { self->trace_menu(self->menu_); }), this);

  if (!at) {
    GtkWidget* refresh = gtk_menu_item_new_with_label("刷新");
    g_signal_connect_swapped(
        refresh, "activate",
        G_CALLBACK(+[](Window* self) { self->relist(Redraw::everything(), "refresh"); }), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), refresh);
  } else {
    // One document in the selection is enough to leave out the plug-in's commands.
    bool all_folders = true;
    GList* sel = gtk_icon_view_get_selected_items(GTK_ICON_VIEW(view_));
    for (GList* s = sel; s; s = s->next) {
      GtkTreeIter it;
      if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(store_), &it, static_cast<GtkTreePath*>(s->data)))
        continue;
      gchar* name = nullptr;
      gboolean folder = FALSE;
      gtk_tree_model_get(GTK_TREE_MODEL(store_), &it, kName, &name, kFolder, &folder, -1);
      menu_folders_.push_back(platform::join(folder_, name ? name : ""));
      all_folders = all_folders && folder;
      g_free(name);
    }
    g_list_free_full(sel, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));

    GtkWidget* open = gtk_menu_item_new_with_label("打开");
    // Copied because on_button frees its path soon after this method returns; the item frees the
    // copy along with itself.
    GtkTreePath* opened = gtk_tree_path_copy(at);
    g_object_set_data_full(G_OBJECT(open), "path", opened,
                           reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    g_object_set_data(G_OBJECT(open), "window", this);
    g_signal_connect(
        open, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer) {
          auto* self = static_cast<Window*>(g_object_get_data(G_OBJECT(item), "window"));
          self->open_item(static_cast<GtkTreePath*>(g_object_get_data(G_OBJECT(item), "path")));
        }),
        nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), open);

    // The plug-in's commands, for folders only, in the order of their registration.
    if (all_folders && !menu_folders_.empty()) {
      for (const auto& verb : explorer_host::registered_folder_verbs()) {
        const auto* p = plugin(verb.library);
        // A verb whose library doesn't load, or whose class can't be walked, is left out and the
        // others still show.
        if (!p) continue;
        auto walked = explorer_host::walk_menu(*p, {verb.clsid}, menu_folders_);
        if (!walked) {
          std::fprintf(stderr, "explorer_window: %s\n", walked.error().c_str());
          continue;
        }
        for (auto& e : *walked) menu_entries_.push_back(std::move(e));
      }
      if (!menu_entries_.empty())
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
      // Called once, after the last push_back: the items keep the addresses of the entries, and a
      // growing vector would move them.
      add_entries(menu_, menu_entries_);
    }
  }
  gtk_widget_show_all(menu_);
  gtk_menu_popup_at_pointer(GTK_MENU(menu_), reinterpret_cast<GdkEvent*>(event));
}

// Builds the rows of one menu and calls itself for submenus. The entries have to outlive the menu,
// as its items point to them.
void Window::add_entries(GtkWidget* menu, const std::vector<explorer_host::MenuEntry>& entries) {
  for (const auto& e : entries) {
    // A hidden entry loses its separator too, while one without a title still gets it.
    if (e.state & platform::ECS_HIDDEN) continue;
    const bool separator_after = e.flags & platform::ECF_SEPARATORAFTER;
    if (e.title) {
      GtkWidget* item = gtk_menu_item_new();
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
      GtkWidget* image = gtk_image_new();
      if (e.icon) {
        const platform::IconLocation at = parse_icon_resource(*e.icon);
        GdkPixbuf* pixbuf =
            to_pixbuf(icon_picture(at, kMenuIconSize, StockIcon::Application), kMenuIconSize);
        gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf);
        if (pixbuf) g_object_unref(pixbuf);
      }
      // Reserves the icon's place for entries without one, so that the titles line up.
      gtk_widget_set_size_request(image, kMenuIconSize, kMenuIconSize);
      gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(row), gtk_label_new(e.title->c_str()), FALSE, FALSE, 0);
      gtk_container_add(GTK_CONTAINER(item), row);
      // The item holds a box, not a plain label, so GTK has no label text to give; trace_menu
      // reads the title from here.
      g_object_set_data_full(G_OBJECT(item), "title", g_strdup(e.title->c_str()), g_free);
      if (e.tooltip) gtk_widget_set_tooltip_text(item, e.tooltip->c_str());
      gtk_widget_set_sensitive(item, !(e.state & platform::ECS_DISABLED));
      // An entry with a submenu only opens it; Invoke is wired to the entries without one.
      if (e.flags & platform::ECF_HASSUBCOMMANDS) {
        GtkWidget* sub = gtk_menu_new();
        add_entries(sub, e.children);
        g_signal_connect_swapped(
            sub, "map", G_CALLBACK(+[](GtkWidget* m) {
              auto* self = static_cast<Window*>(g_object_get_data(G_OBJECT(m), "window"));
              self->trace_menu(m);
            }),
            sub);
        // Set before the menu can be shown, since the map handler above reads it.
        g_object_set_data(G_OBJECT(sub), "window", this);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
      } else {
        g_object_set_data(G_OBJECT(item), "entry", const_cast<explorer_host::MenuEntry*>(&e));
        g_object_set_data(G_OBJECT(item), "window", this);
        g_signal_connect(
            item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer) {
              auto* self = static_cast<Window*>(g_object_get_data(G_OBJECT(mi), "window"));
              const auto* entry = static_cast<const explorer_host::MenuEntry*>(
                  g_object_get_data(G_OBJECT(mi), "entry"));
              // Runs over the folders noted when the menu opened, not over the selection at this
              // moment. The title can be dereferenced, as only titled entries get an item.
              const platform::HRESULT hr = explorer_host::invoke_entry(*entry, self->menu_folders_);
              emit({{"event", "invoked"}, {"title", *entry->title}, {"result", hr_text(hr)}});
            }),
            nullptr);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    if (separator_after) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  }
}

void Window::trace_menu(GtkWidget* menu) {
  // Once the entries have their boxes on the screen.
  g_object_set_data(G_OBJECT(menu), "window", this);
  // Low priority comes after GTK's own layout and drawing, so the boxes are in place by then. The
  // reference keeps the menu object alive until the callback has run, even if the menu is
  // destroyed before.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer m) -> gboolean {
        auto* menu = static_cast<GtkWidget*>(m);
        nlohmann::json items = nlohmann::json::array();
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* c = children; c; c = c->next) {
          GtkWidget* item = GTK_WIDGET(c->data);
          if (GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
          const char* title = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "title"));
          if (!title) title = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
          int x = 0, y = 0;
          screen_origin(item, x, y);
          GtkAllocation a;
          gtk_widget_get_allocation(item, &a);
          items.push_back({{"title", title ? title : ""},
                           {"x", x},
                           {"y", y},
                           {"w", a.width},
                           {"h", a.height},
                           {"sensitive", bool(gtk_widget_get_sensitive(item))},
                           {"submenu", gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) != nullptr}});
        }
        g_list_free(children);
        emit({{"event", "menu"}, {"items", items}});
        g_object_unref(menu);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(menu), nullptr);
}

}  // namespace explorer_window
