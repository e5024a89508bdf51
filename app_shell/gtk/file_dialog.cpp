#include "app_shell/gtk/file_dialog.h"

#include "common/text.h"
#include "platform/path.h"

namespace app_shell::gtk {

namespace {

using json = nlohmann::json;

struct Pending {
  Responder responder;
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

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json list = json::array();
    for (GSList* f = files; f; f = f->next) {
      list.push_back(platform::from_host(static_cast<char*>(f->data)));
      g_free(f->data);
    }
    g_slist_free(files);
    if (pending->multiple)
      answer = list;
    else if (!list.empty())
      answer = list[0];
  }
  pending->responder.resolve(std::move(answer));
  g_object_unref(dialog);
}

}  // namespace

void run_file_dialog(GtkWindow* parent, bool save, const json& options, Responder responder) {
  const bool directory = !save && flag(options, "directory");
  const bool multiple = !save && flag(options, "multiple");
  std::string title = str(options, "title");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  if (std::string def = str(options, "defaultPath"); !def.empty()) {
    // A folder to start in, or (saving) a file name, possibly with its folder.
    std::string folder = def, name;
    if (save) {
      auto host_dir = platform::to_host(platform::parent(def));
      name = platform::is_absolute(def) || def.find_first_of("\\/") != std::string::npos
                 ? platform::file_name(def)
                 : def;
      folder = host_dir ? platform::parent(def) : std::string();
    }
    if (!folder.empty()) {
      if (auto host = platform::to_host(folder))
        gtk_file_chooser_set_current_folder(chooser, host->c_str());
    }
    if (save && !name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  }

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

  auto* pending = new Pending{std::move(responder), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::optional<std::expected<std::string, std::string>> run_save_dialog_waiting(
    std::string_view suggested_name,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& filters) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!suggested_name.empty())
    gtk_file_chooser_set_current_name(chooser, std::string(suggested_name).c_str());
  for (const auto& [name, extensions] : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto& e : extensions)
      gtk_file_filter_add_pattern(filter, case_free_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  std::optional<std::expected<std::string, std::string>> result;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* host = gtk_file_chooser_get_filename(chooser);
    if (host) {
      result = platform::from_host(host);
      g_free(host);
    } else {
      // A location without a local path (a remote URI) cannot be written as a file.
      result = std::unexpected(std::string("所选位置不是本地文件"));
    }
  }
  g_object_unref(dialog);
  return result;
}

}  // namespace app_shell::gtk
