#include "app_shell/gtk/file_dialog.h"

#include "app_shell/gtk/machine_chooser.h"
#include "app_shell/picked_paths.h"
#include "common/text.h"
#include "platform/env.h"
#include "platform/path.h"

namespace app_shell::gtk {

namespace {

using json = nlohmann::json;

struct Pending {
  Responder responder;
  Choice kind = Choice::OpenFile;
  bool multiple = false;
};

// "png" -> "*.[pP][nN][gG]": Windows matches extensions without regard to case.
std::string case_free_pattern(const std::string& ext) {
  std::string p = "*.";
  for (char c : ext) {
    if (common::ascii_lower(c) != common::ascii_upper(c)) {  // an ASCII letter
      p += '[';
      p += common::ascii_lower(c);
      p += common::ascii_upper(c);
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '?';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

std::string str(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// A chooser of this kind for the options (title, buttonLabel, defaultPath, filters, multiple):
// it opens in the folder the page names, else where the last choice of this kind was made, else
// in the user's Documents; never in GTK's recent files, where a typed path leads nowhere.
GtkFileChooser* make_chooser(GtkWindow* parent, Choice kind, const json& options) {
  GtkFileChooser* chooser =
      new_machine_chooser(parent, kind, str(options, "title"), str(options, "buttonLabel"));
  if (kind == Choice::SaveTarget) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  // Opening, the default is a folder to start in; saving, a file name, perhaps with its folder.
  const std::string def = str(options, "defaultPath");
  std::string requested = def, name;
  if (kind == Choice::SaveTarget) {
    const bool has_folder = def.find_first_of("\\/") != std::string::npos;
    name = has_folder ? platform::file_name(def) : def;
    requested = has_folder ? platform::parent(def) : std::string();
  }
  show_machine_folder(chooser, PickedPaths::global().start_folder(kind, requested));
  if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());

  if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, str(f, "name").c_str());
      if (auto ex = f.find("extensions"); ex != f.end() && ex->is_array()) {
        for (const auto& e : *ex)
          if (e.is_string())
            gtk_file_filter_add_pattern(filter, case_free_pattern(e.get<std::string>()).c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  return chooser;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json list = json::array();
    for (GSList* f = files; f; f = f->next) {
      std::string path = platform::from_host(static_cast<char*>(f->data));
      // What the user chose joins the page's reach for this run.
      PickedPaths::global().record(pending->kind, path);
      list.push_back(std::move(path));
      g_free(f->data);
    }
    g_slist_free(files);
    if (pending->multiple)
      answer = list;
    else if (!list.empty())
      answer = list[0];
  }
  pending->responder.resolve(std::move(answer));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void run_file_dialog(GtkWindow* parent, bool save, const json& options, Responder responder) {
  const Choice kind = save                         ? Choice::SaveTarget
                      : flag(options, "directory") ? Choice::Folder
                                                   : Choice::OpenFile;
  const bool multiple = !save && flag(options, "multiple");
  GtkFileChooser* chooser = make_chooser(parent, kind, options);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  auto* pending = new Pending{std::move(responder), kind, multiple};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_window_present(GTK_WINDOW(chooser));
}

std::optional<std::expected<std::string, std::string>> run_save_dialog_waiting(
    std::string_view suggested_name,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& filters) {
  json options = {{"defaultPath", std::string(suggested_name)}, {"filters", json::array()}};
  for (const auto& [name, extensions] : filters)
    options["filters"].push_back({{"name", name}, {"extensions", extensions}});
  GtkFileChooser* chooser = make_chooser(nullptr, Choice::SaveTarget, options);
  const gint response = gtk_dialog_run(GTK_DIALOG(chooser));
  std::optional<std::expected<std::string, std::string>> result;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* host = gtk_file_chooser_get_filename(chooser);
    if (host) {
      std::string path = platform::from_host(host);
      g_free(host);
      PickedPaths::global().record(Choice::SaveTarget, path);
      result = std::move(path);
    } else {
      // A location without a local path (a remote URI) cannot be written as a file.
      result = std::unexpected(std::string("所选位置不是本地文件"));
    }
  }
  gtk_widget_destroy(GTK_WIDGET(chooser));
  return result;
}

void run_page_file_chooser(GtkWindow* parent, WebKitFileChooserRequest* request) {
  // What the page reads from the file it is handed stays in the page: the file joins nothing
  // the page may name in a command, unlike a file picked through the program's own dialog.
  GtkFileChooser* chooser = new_machine_chooser(parent, Choice::OpenFile, {}, {});
  gtk_file_chooser_set_select_multiple(chooser,
                                       webkit_file_chooser_request_get_select_multiple(request));
  // The input's accept list: its types as the filter shown first, named as Windows names
  // pictures, then all files, as Windows offers them beside it. (WebKit hands over the types
  // alone, not the extensions the list may also name: a ".svg" is reached through all files.)
  if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
      types && *types) {
    GtkFileFilter* filter = gtk_file_filter_new();
    bool pictures = true;
    for (auto* t = types; *t; ++t) {
      gtk_file_filter_add_mime_type(filter, *t);
      pictures = pictures && std::string_view(*t).starts_with("image/");
    }
    gtk_file_filter_set_name(filter, pictures ? "图片文件" : "支持的文件");
    gtk_file_chooser_add_filter(chooser, filter);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_filter_set_name(all, "所有文件");
    gtk_file_chooser_add_filter(chooser, all);
  }
  if (auto pictures = platform::known_folder(platform::KnownFolder::Pictures))
    show_machine_folder(chooser, *pictures);
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* request = static_cast<WebKitFileChooserRequest*>(data);
        GSList* files = response == GTK_RESPONSE_ACCEPT
                            ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog))
                            : nullptr;
        std::vector<const gchar*> chosen;
        for (GSList* f = files; f; f = f->next) chosen.push_back(static_cast<gchar*>(f->data));
        chosen.push_back(nullptr);
        if (chosen.size() > 1)
          webkit_file_chooser_request_select_files(request, chosen.data());
        else
          webkit_file_chooser_request_cancel(request);
        g_slist_free_full(files, g_free);
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      g_object_ref(request), [](gpointer data, GClosure*) { g_object_unref(data); },
      GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(chooser));
}

}  // namespace app_shell::gtk
