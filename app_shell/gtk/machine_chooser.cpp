#include "app_shell/gtk/machine_chooser.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_shell/machine_places.h"
#include "platform/build_settings.h"
#include "platform/env.h"
#include "platform/path.h"

namespace app_shell::gtk {

namespace {

using json = nlohmann::json;

constexpr const char* kStateKey = "bc-machine-chooser";
constexpr const char* kFolderKey = "bc-folder";
constexpr const char* kDuplicateKey = "bc-duplicate";
constexpr const char* kWatchedKey = "bc-watched";
// Items of the file list's and the navigation pane's menus that lead to the host: its file
// manager, a host path on the clipboard, a bookmark in the host's GTK bookmarks.
constexpr std::string_view kHostMenuActions[] = {"item.open", "item.copy-location",
                                                 "item.add-shortcut", "row.bookmark"};

// What one open chooser needs to keep the host out of sight.
struct Chooser {
  ~Chooser() {
    if (report_source) g_source_remove(report_source);
  }
  GtkFileChooser* chooser = nullptr;  // the dialog
  Choice kind = Choice::OpenFile;
  std::vector<MachinePlace> places;
  std::vector<std::string> uris;  // of the places, in order
  GtkListBox* sidebar = nullptr;
  GtkWidget* steps = nullptr;  // the address bar's buttons
  guint report_source = 0;
};

Chooser* state_of(GtkWidget* toplevel) {
  return toplevel ? static_cast<Chooser*>(g_object_get_data(G_OBJECT(toplevel), kStateKey))
                  : nullptr;
}

std::string uri_of(const char* host_path) {
  GFile* file = g_file_new_for_path(host_path);
  gchar* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

std::string row_uri(GtkListBoxRow* row) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(row), "uri")) return {};
  gchar* uri = nullptr;
  g_object_get(row, "uri", &uri, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// The place a sidebar row stands for, or -1 for a row of GTK's own (the host's places).
int place_of(const Chooser& c, GtkListBoxRow* row) {
  if (g_object_get_data(G_OBJECT(row), kDuplicateKey)) return -1;
  const std::string uri = row_uri(row);
  for (size_t i = 0; i < c.uris.size(); ++i)
    if (c.uris[i] == uri) return static_cast<int>(i);
  return -1;
}

std::string current_folder(GtkFileChooser* chooser) {
  gchar* host = gtk_file_chooser_get_current_folder(chooser);
  if (!host) return {};
  std::string out = platform::from_host(host);
  g_free(host);
  return out;
}

template <class F>
void for_each_child(GtkWidget* widget, F&& f) {
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer list) {
        *static_cast<GList**>(list) = g_list_prepend(*static_cast<GList**>(list), child);
      },
      &children);
  children = g_list_reverse(children);
  for (GList* l = children; l; l = l->next) f(GTK_WIDGET(l->data));
  g_list_free(children);
}

GtkWidget* find_widget(GtkWidget* root, bool (*match)(GtkWidget*)) {
  if (match(root)) return root;
  GtkWidget* found = nullptr;
  for_each_child(root, [&](GtkWidget* child) {
    if (!found) found = find_widget(child, match);
  });
  return found;
}

bool is_type_named(GtkWidget* w, std::string_view name) {
  return name == G_OBJECT_TYPE_NAME(w);
}

// --- the file list's columns ------------------------------------------------------------------

// GTK's list shows its own forms (its type categories, "2.1 kB" beside "512 字节", dates half in
// the host's language); Windows' dialogs show the Shell's type names, whole kilobytes and one
// date form. The list's model keeps each row's file: its texts are drawn from that.
enum class ListColumn { Size, Type, Modified };

struct RowTexts {
  std::string size, type, modified;
};

// The model column that holds the rows' files, or -1.
int file_column(GtkTreeModel* model) {
  for (int i = 0, n = gtk_tree_model_get_n_columns(model); i < n; ++i)
    if (gtk_tree_model_get_column_type(model, i) == G_TYPE_FILE) return i;
  return -1;
}

std::optional<RowTexts> row_texts(GtkTreeModel* model, GtkTreeIter* iter) {
  const int column = file_column(model);
  if (column < 0) return std::nullopt;
  GFile* file = nullptr;
  gtk_tree_model_get(model, iter, column, &file, -1);
  if (!file) return std::nullopt;
  GFileInfo* info = g_file_query_info(file, "standard::type,standard::size,time::modified",
                                      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  gchar* host = g_file_get_path(file);
  std::optional<RowTexts> out;
  if (info && host) {
    const bool folder = g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY;
    out = RowTexts{
        folder ? std::string() : list_size_text(static_cast<unsigned long long>(
                                     std::max<goffset>(0, g_file_info_get_size(info)))),
        list_type_text(host, folder),
        list_date_text(static_cast<long long>(
            g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_TIME_MODIFIED)))};
  }
  g_free(host);
  if (info) g_object_unref(info);
  g_object_unref(file);
  return out;
}

void draw_list_cell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model,
                    GtkTreeIter* iter, gpointer which) {
  auto texts = row_texts(model, iter);
  if (!texts) return;
  switch (static_cast<ListColumn>(GPOINTER_TO_INT(which))) {
    case ListColumn::Size:
      g_object_set(cell, "text", texts->size.c_str(), nullptr);
      break;
    case ListColumn::Type:
      g_object_set(cell, "text", texts->type.c_str(), nullptr);
      break;
    case ListColumn::Modified:
      g_object_set(cell, "text", texts->modified.c_str(), nullptr);
      break;
  }
}

// The column GTK titles for one of ours, by its title in the language GTK speaks here.
std::optional<ListColumn> list_column_of(GtkTreeViewColumn* column) {
  const char* title = gtk_tree_view_column_get_title(column);
  if (!title) return std::nullopt;
  const std::string_view t = title;
  if (t == g_dgettext("gtk30", "Size") || t == "Size") return ListColumn::Size;
  if (t == g_dgettext("gtk30", "Type") || t == "Type") return ListColumn::Type;
  if (t == g_dgettext("gtk30", "Modified") || t == "Modified") return ListColumn::Modified;
  return std::nullopt;
}

void use_windows_columns(GtkWidget* dialog) {
  GtkWidget* view = find_widget(dialog, [](GtkWidget* w) -> bool { return GTK_IS_TREE_VIEW(w); });
  if (!view) return;
  GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(view));
  for (GList* l = columns; l; l = l->next) {
    auto* column = GTK_TREE_VIEW_COLUMN(l->data);
    auto which = list_column_of(column);
    if (!which) continue;
    static constexpr const char* kTitles[] = {"大小", "类型", "修改日期"};
    gtk_tree_view_column_set_title(column, kTitles[static_cast<int>(*which)]);
    // The first text cell shows the whole text; GTK's others (the time beside the date) none.
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    bool first = true;
    for (GList* c = cells; c; c = c->next) {
      if (!GTK_IS_CELL_RENDERER_TEXT(c->data)) continue;
      if (first) {
        gtk_tree_view_column_set_cell_data_func(column, GTK_CELL_RENDERER(c->data), draw_list_cell,
                                                GINT_TO_POINTER(static_cast<int>(*which)),
                                                nullptr);
        first = false;
      } else {
        gtk_tree_view_column_set_cell_data_func(
            column, GTK_CELL_RENDERER(c->data),
            [](GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel*, GtkTreeIter*, gpointer) {
              g_object_set(cell, "visible", FALSE, nullptr);
            },
            nullptr, nullptr);
      }
    }
    g_list_free(cells);
  }
  g_list_free(columns);
}

// --- test report -------------------------------------------------------------------------------

// A test build run with BC_TEST_DIALOG_LOG names a file that gets one JSON line for each state of
// an open chooser: what it shows and where its places are on the screen.
const std::string& report_file() {
  static const std::string file = [] {
    const char* v = platform::release_build() ? nullptr : std::getenv("BC_TEST_DIALOG_LOG");
    return std::string(v ? v : "");
  }();
  return file;
}

void collect_texts(GtkWidget* w, json& texts) {
  if (!gtk_widget_get_mapped(w)) return;
  const char* text = GTK_IS_LABEL(w)   ? gtk_label_get_text(GTK_LABEL(w))
                     : GTK_IS_ENTRY(w) ? gtk_entry_get_text(GTK_ENTRY(w))
                                       : nullptr;
  if (text && *text) texts.push_back(text);
  for_each_child(w, [&](GtkWidget* child) { collect_texts(child, texts); });
}

json screen_box(GtkWidget* w) {
  GtkWidget* top = gtk_widget_get_toplevel(w);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y);
  if (GdkWindow* gw = gtk_widget_get_window(top)) gdk_window_get_origin(gw, &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  return {{"x", ox + x}, {"y", oy + y}, {"w", a.width}, {"h", a.height}};
}

// The list's visible column titles, and its first rows as drawn: name, then those columns.
json list_columns(GtkWidget* view) {
  json out = json::array();
  if (!view) return out;
  GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(view));
  for (GList* l = columns; l; l = l->next)
    if (gtk_tree_view_column_get_visible(GTK_TREE_VIEW_COLUMN(l->data)))
      if (const char* t = gtk_tree_view_column_get_title(GTK_TREE_VIEW_COLUMN(l->data)))
        out.push_back(t);
  g_list_free(columns);
  return out;
}

json list_rows(GtkWidget* view) {
  json out = json::array();
  GtkTreeModel* model = view ? gtk_tree_view_get_model(GTK_TREE_VIEW(view)) : nullptr;
  GtkTreeIter it;
  if (!model || !gtk_tree_model_get_iter_first(model, &it)) return out;
  int left = 40;
  do {
    const int column = file_column(model);
    GFile* file = nullptr;
    if (column >= 0) gtk_tree_model_get(model, &it, column, &file, -1);
    gchar* name = file ? g_file_get_basename(file) : nullptr;
    if (auto texts = row_texts(model, &it))
      out.push_back({{"name", name ? name : ""},
                     {"size", texts->size},
                     {"type", texts->type},
                     {"modified", texts->modified}});
    g_free(name);
    if (file) g_object_unref(file);
  } while (--left > 0 && gtk_tree_model_iter_next(model, &it));
  return out;
}

void write_report(Chooser& c) {
  GtkWidget* dialog = GTK_WIDGET(c.chooser);
  if (!gtk_widget_get_mapped(dialog)) return;
  json places = json::array();
  for_each_child(GTK_WIDGET(c.sidebar), [&](GtkWidget* row) {
    if (!GTK_IS_LIST_BOX_ROW(row) || !gtk_widget_get_mapped(row)) return;
    gchar* label = nullptr;
    g_object_get(row, "label", &label, nullptr);
    const std::string uri = row_uri(GTK_LIST_BOX_ROW(row));
    gchar* host = uri.empty() ? nullptr : g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    json place = screen_box(row);
    place["label"] = label ? label : "";
    place["path"] = host ? platform::from_host(host) : uri;
    place["selected"] = gtk_list_box_row_is_selected(GTK_LIST_BOX_ROW(row)) != 0;
    places.push_back(std::move(place));
    g_free(label);
    g_free(host);
  });
  json steps = json::array();
  for_each_child(c.steps, [&](GtkWidget* button) {
    if (!gtk_widget_get_mapped(button)) return;
    json step = screen_box(button);
    json label = json::array();
    collect_texts(button, label);
    step["label"] = label.empty() ? json("") : label[0];
    steps.push_back(std::move(step));
  });
  // Every button with a text, where it is: a test presses them as a user does.
  json buttons = json::array();
  std::vector<GtkWidget*> stack{dialog};
  while (!stack.empty()) {
    GtkWidget* w = stack.back();
    stack.pop_back();
    if (!gtk_widget_get_mapped(w)) continue;
    if (GTK_IS_BUTTON(w) && gtk_widget_get_parent(w) != c.steps) {
      json label = json::array();
      collect_texts(w, label);
      if (!label.empty()) {
        json button = screen_box(w);
        button["label"] = label[0];
        buttons.push_back(std::move(button));
      }
      continue;
    }
    for_each_child(w, [&](GtkWidget* child) { stack.push_back(child); });
  }
  GtkWidget* list_view =
      find_widget(dialog, [](GtkWidget* w) -> bool { return GTK_IS_TREE_VIEW(w); });
  json filters = json::array();
  GSList* list = gtk_file_chooser_list_filters(c.chooser);
  for (GSList* f = list; f; f = f->next) {
    const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(f->data));
    filters.push_back(name ? name : "");
  }
  g_slist_free(list);
  json texts = json::array();
  collect_texts(dialog, texts);
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  json line = {{"title", title ? title : ""},
               {"kind", c.kind == Choice::SaveTarget ? "save"
                        : c.kind == Choice::Folder   ? "folder"
                                                     : "open"},
               {"folder", current_folder(c.chooser)},
               {"window", screen_box(dialog)},
               {"places", std::move(places)},
               {"steps", std::move(steps)},
               {"buttons", std::move(buttons)},
               {"list", list_view ? screen_box(list_view) : json()},
               {"columns", list_columns(list_view)},
               {"rows", list_rows(list_view)},
               {"filters", std::move(filters)},
               {"texts", std::move(texts)}};
  if (FILE* out = std::fopen(report_file().c_str(), "a")) {
    std::fputs((line.dump() + "\n").c_str(), out);
    std::fclose(out);
  }
}

// After the dialog has settled (rows come in one by one, a folder loads).
void schedule_report(Chooser* c) {
  if (report_file().empty() || c->report_source) return;
  c->report_source = g_timeout_add(
      250,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Chooser*>(p);
        c->report_source = 0;
        write_report(*c);
        return G_SOURCE_REMOVE;
      },
      c);
}

// --- navigation pane ---------------------------------------------------------------------------

gboolean keep_machine_rows(GtkListBoxRow* row, gpointer data) {
  return place_of(*static_cast<Chooser*>(data), row) >= 0;
}

gint in_place_order(GtkListBoxRow* a, GtkListBoxRow* b, gpointer data) {
  auto* c = static_cast<Chooser*>(data);
  auto order = [&](GtkListBoxRow* r) {
    const int i = place_of(*c, r);
    return i < 0 ? static_cast<int>(c->uris.size()) : i;
  };
  return order(a) - order(b);
}

bool is_drive_row(const Chooser& c, GtkListBoxRow* row) {
  const int i = row ? place_of(c, row) : -1;
  return i >= 0 && c.places[static_cast<size_t>(i)].drive;
}

// A line between the user's folders and the drives, as between Windows' quick access and
// "此电脑".
void drives_apart(GtkListBoxRow* row, GtkListBoxRow* before, gpointer data) {
  auto* c = static_cast<Chooser*>(data);
  const bool first_drive = before && is_drive_row(*c, row) && !is_drive_row(*c, before);
  if (!first_drive) {
    if (gtk_list_box_row_get_header(row)) gtk_list_box_row_set_header(row, nullptr);
    return;
  }
  if (gtk_list_box_row_get_header(row)) return;
  GtkWidget* line = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_widget_set_margin_top(line, 4);
  gtk_widget_set_margin_bottom(line, 4);
  gtk_list_box_row_set_header(row, line);
}

// GTK names a shortcut after its folder and gives its host path as the tip: the machine's names
// and paths replace them, each time the pane fills its rows again.
void on_row_added(GtkContainer* box, GtkWidget* widget, gpointer data) {
  auto* c = static_cast<Chooser*>(data);
  if (!GTK_IS_LIST_BOX_ROW(widget)) return;
  auto* row = GTK_LIST_BOX_ROW(widget);
  const int i = place_of(*c, row);
  if (i < 0) return;
  // A second row for the same folder (a place of GTK's own that the folder also is) stays out.
  bool seen = false;
  for_each_child(GTK_WIDGET(box), [&](GtkWidget* other) {
    if (other != widget && GTK_IS_LIST_BOX_ROW(other) && place_of(*c, GTK_LIST_BOX_ROW(other)) == i)
      seen = true;
  });
  if (seen) {
    g_object_set_data(G_OBJECT(row), kDuplicateKey, GINT_TO_POINTER(1));
    gtk_list_box_invalidate_filter(GTK_LIST_BOX(box));
    return;
  }
  const MachinePlace& place = c->places[static_cast<size_t>(i)];
  GIcon* icon = g_themed_icon_new_with_default_fallbacks(place.icon.c_str());
  g_object_set(row, "label", place.label.c_str(), "tooltip", place.path.c_str(), "start-icon", icon,
               nullptr);
  g_object_unref(icon);
  // GTK marks the row of the folder shown before the row is there: marked now.
  if (auto folder = platform::to_host(current_folder(c->chooser));
      folder && uri_of(folder->c_str()) == c->uris[static_cast<size_t>(i)])
    gtk_list_box_select_row(GTK_LIST_BOX(box), row);
  schedule_report(c);
}

void confine_sidebar(Chooser& c) {
  GtkWidget* dialog = GTK_WIDGET(c.chooser);
  GtkWidget* sidebar =
      find_widget(dialog, [](GtkWidget* w) -> bool { return GTK_IS_PLACES_SIDEBAR(w); });
  GtkWidget* list =
      sidebar ? find_widget(sidebar, [](GtkWidget* w) -> bool { return GTK_IS_LIST_BOX(w); })
              : nullptr;
  if (!list) return;
  c.sidebar = GTK_LIST_BOX(list);
  gtk_list_box_set_filter_func(c.sidebar, keep_machine_rows, &c, nullptr);
  gtk_list_box_set_sort_func(c.sidebar, in_place_order, &c, nullptr);
  gtk_list_box_set_header_func(c.sidebar, drives_apart, &c, nullptr);
  g_signal_connect_after(list, "add", G_CALLBACK(on_row_added), &c);
  // A folder dropped on the pane would become a bookmark of the host's.
  gtk_drag_dest_unset(list);
  std::vector<MachinePlace> shown;
  for (auto& place : c.places) {
    auto host = platform::to_host(place.path);
    if (!host) continue;
    c.uris.push_back(uri_of(host->c_str()));
    gtk_file_chooser_add_shortcut_folder(c.chooser, host->c_str(), nullptr);
    shown.push_back(std::move(place));
  }
  c.places = std::move(shown);
}

// --- address bar -------------------------------------------------------------------------------

void show_steps(Chooser& c) {
  for_each_child(c.steps, [](GtkWidget* child) { gtk_widget_destroy(child); });
  const auto steps = path_steps(current_folder(c.chooser));
  for (size_t i = 0; i < steps.size(); ++i) {
    GtkWidget* label = gtk_label_new(nullptr);
    if (i + 1 == steps.size()) {
      gchar* markup = g_markup_printf_escaped("<b>%s</b>", steps[i].label.c_str());
      gtk_label_set_markup(GTK_LABEL(label), markup);
      g_free(markup);
    } else {
      gtk_label_set_text(GTK_LABEL(label), steps[i].label.c_str());
    }
    GtkWidget* button = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(button), label);
    gtk_widget_set_tooltip_text(button, steps[i].path.c_str());
    g_object_set_data_full(G_OBJECT(button), kFolderKey, g_strdup(steps[i].path.c_str()), g_free);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                       auto* c = static_cast<Chooser*>(data);
                       show_machine_folder(c->chooser, static_cast<const char*>(g_object_get_data(
                                                           G_OBJECT(b), kFolderKey)));
                     }),
                     &c);
    gtk_container_add(GTK_CONTAINER(c.steps), button);
  }
  gtk_widget_show_all(c.steps);
}

// GTK's path bar shows the host path: our own bar, where it was, shows the machine path.
void replace_path_bar(Chooser& c) {
  GtkWidget* bar = find_widget(GTK_WIDGET(c.chooser),
                               [](GtkWidget* w) { return is_type_named(w, "GtkPathBar"); });
  GtkWidget* holder = bar ? gtk_widget_get_parent(bar) : nullptr;
  if (!holder || !GTK_IS_BOX(holder)) return;
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_widget_hide(bar);
  c.steps = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(c.steps), GTK_STYLE_CLASS_LINKED);
  // A deep folder scrolls its first steps out of sight, as the path bar does.
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_EXTERNAL,
                                 GTK_POLICY_NEVER);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(scroller), c.steps);
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(scroller)); GTK_IS_VIEWPORT(viewport))
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  g_signal_connect(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller)), "changed",
                   G_CALLBACK(+[](GtkAdjustment* a, gpointer) {
                     gtk_adjustment_set_value(
                         a, gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a));
                   }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(holder), scroller, TRUE, TRUE, 0);
  gtk_box_reorder_child(GTK_BOX(holder), scroller, 0);
  gtk_widget_show_all(scroller);
  g_signal_connect(c.chooser, "current-folder-changed",
                   G_CALLBACK(+[](GtkFileChooser*, gpointer data) {
                     auto* c = static_cast<Chooser*>(data);
                     show_steps(*c);
                     schedule_report(c);
                   }),
                   &c);
}

// --- typed locations and keys ------------------------------------------------------------------

// A Windows path in GTK's location or name field becomes the host path GTK understands, just
// before GTK reads the field.
void take_typed_locations(Chooser& c) {
  const std::string folder = current_folder(c.chooser);
  std::vector<GtkWidget*> entries;
  std::vector<GtkWidget*> stack{GTK_WIDGET(c.chooser)};
  while (!stack.empty()) {
    GtkWidget* w = stack.back();
    stack.pop_back();
    if (is_type_named(w, "GtkFileChooserEntry") && gtk_widget_get_mapped(w)) entries.push_back(w);
    for_each_child(w, [&](GtkWidget* child) { stack.push_back(child); });
  }
  for (GtkWidget* w : entries) {
    auto host = typed_location_host(gtk_entry_get_text(GTK_ENTRY(w)), folder);
    if (!host) continue;
    gtk_entry_set_text(GTK_ENTRY(w), host->c_str());
    gtk_editable_set_position(GTK_EDITABLE(w), -1);
  }
}

void show_known(Chooser& c, platform::KnownFolder which) {
  if (auto folder = platform::known_folder(which)) show_machine_folder(c.chooser, *folder);
}

// GTK's own keys for the host's home, desktop, recent files and bookmarks lead to the machine's
// folders instead (or nowhere); Enter takes a typed Windows path.
gboolean on_key(GtkWidget* dialog, GdkEventKey* event, gpointer data) {
  auto* c = static_cast<Chooser*>(data);
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods == GDK_MOD1_MASK) {
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (key == GDK_KEY_Home || key == GDK_KEY_KP_Home) {
      show_known(*c, platform::KnownFolder::Profile);
      return TRUE;
    }
    if (key == GDK_KEY_d) {
      show_known(*c, platform::KnownFolder::Desktop);
      return TRUE;
    }
    if (key == GDK_KEY_r) return TRUE;
    if (key >= GDK_KEY_0 && key <= GDK_KEY_9) {
      const size_t n = key == GDK_KEY_0 ? 9 : key - GDK_KEY_1;
      if (n < c->places.size()) show_machine_folder(c->chooser, c->places[n].path);
      return TRUE;
    }
  }
  if (mods == 0 && (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                    event->keyval == GDK_KEY_ISO_Enter)) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (focus && is_type_named(focus, "GtkFileChooserEntry")) take_typed_locations(*c);
  }
  return FALSE;
}

// GTK builds its menus on first use: their items that lead to the host are hidden each time one
// opens, and a separator with nothing above it goes with them.
void trim_menu(GtkWidget* popover) {
  std::vector<GtkWidget*> stack{popover};
  while (!stack.empty()) {
    GtkWidget* w = stack.back();
    stack.pop_back();
    if (GTK_IS_BOX(w)) {
      // A separator shows only between items that show.
      bool item_above = false;
      GtkWidget* line = nullptr;
      for_each_child(w, [&](GtkWidget* child) {
        if (GTK_IS_SEPARATOR(child)) {
          gtk_widget_hide(child);
          if (item_above) line = child;
          return;
        }
        if (GTK_IS_MODEL_BUTTON(child)) {
          const char* action = gtk_actionable_get_action_name(GTK_ACTIONABLE(child));
          for (auto host_only : kHostMenuActions)
            if (action && host_only == action) {
              gtk_widget_set_no_show_all(child, TRUE);
              gtk_widget_hide(child);
            }
        }
        if (!gtk_widget_get_visible(child)) return;
        if (line) gtk_widget_show(line);
        line = nullptr;
        item_above = true;
      });
    }
    for_each_child(w, [&](GtkWidget* child) { stack.push_back(child); });
  }
}

gboolean on_any_show(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* shown = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (!GTK_IS_POPOVER(shown)) return TRUE;
  GtkWidget* near = gtk_popover_get_relative_to(GTK_POPOVER(shown));
  Chooser* c = near ? state_of(gtk_widget_get_toplevel(near)) : nullptr;
  if (!c) return TRUE;
  trim_menu(GTK_WIDGET(shown));
  schedule_report(c);
  // Closed (hidden, or destroyed as the pane does with its menus), it leaves the dialog as it
  // was: reported too.
  if (!g_object_get_data(shown, kWatchedKey)) {
    g_object_set_data(shown, kWatchedKey, c);
    g_signal_connect(shown, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       schedule_report(static_cast<Chooser*>(data));
                     }),
                     c);
  }
  return TRUE;
}

// The title and accept button of Windows' own dialog of the kind.
struct KindTexts {
  const char* title;
  const char* accept;
};
KindTexts windows_texts(Choice kind) {
  switch (kind) {
    case Choice::SaveTarget:
      return {"另存为", "保存"};
    case Choice::Folder:
      return {"选择文件夹", "选择文件夹"};
    default:
      return {"打开", "打开"};
  }
}

}  // namespace

void use_machine_conventions() {
  // GTK's texts follow the message language; a "C" message locale ignores LANGUAGE, C.UTF-8
  // does not.
  g_setenv("LANGUAGE", "zh_CN", TRUE);
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  if (!messages || std::string_view(messages) == "C" || std::string_view(messages) == "POSIX")
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  // The host's list of recent files is neither offered nor added to.
  g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
}

GtkFileChooser* new_machine_chooser(GtkWindow* parent, Choice kind, const std::string& title,
                                    const std::string& accept_label) {
  static const bool menu_hook = [] {
    g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, on_any_show, nullptr,
                               nullptr);
    return true;
  }();
  (void)menu_hook;
  const GtkFileChooserAction action = kind == Choice::SaveTarget ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : kind == Choice::Folder
                                          ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = GTK_WIDGET(g_object_new(
      GTK_TYPE_FILE_CHOOSER_DIALOG, "title",
      title.empty() ? windows_texts(kind).title : title.c_str(), "action", action, "modal", TRUE,
      "destroy-with-parent", TRUE, "transient-for", parent, "local-only", TRUE, nullptr));
  auto* c = new Chooser;
  c->chooser = GTK_FILE_CHOOSER(dialog);
  c->kind = kind;
  c->places = machine_places();
  g_object_set_data_full(G_OBJECT(dialog), kStateKey, c,
                         [](gpointer p) { delete static_cast<Chooser*>(p); });

  gtk_dialog_add_button(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL);
  // The accept button reads a typed Windows path before the dialog does: ours runs first.
  GtkWidget* accept = gtk_button_new_with_mnemonic(accept_label.empty() ? windows_texts(kind).accept
                                                                        : accept_label.c_str());
  gtk_widget_set_can_default(accept, TRUE);
  g_signal_connect(accept, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     take_typed_locations(*static_cast<Chooser*>(data));
                   }),
                   c);
  gtk_widget_show(accept);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), accept, GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

  confine_sidebar(*c);
  replace_path_bar(*c);
  use_windows_columns(dialog);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_key), c);
  g_signal_connect_after(dialog, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                           schedule_report(static_cast<Chooser*>(data));
                         }),
                         c);
  return c->chooser;
}

bool show_machine_folder(GtkFileChooser* chooser, const std::string& folder) {
  auto host = platform::to_host(folder);
  return host && gtk_file_chooser_set_current_folder(chooser, host->c_str());
}

}  // namespace app_shell::gtk
