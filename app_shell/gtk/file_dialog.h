#pragma once
// The open, folder and save dialogs, on the stand-in machine (machine_chooser.h). The host paths
// the dialog gives are turned into their Windows form before the page sees them, and recorded as
// chosen this run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_shell/ipc.h"

namespace app_shell::gtk {

// Options: title, buttonLabel (the accept button), directory, multiple, defaultPath, filters
// [{name, extensions}]. Answers null on cancel, a path, or a list of paths when `multiple` is set.
void run_file_dialog(GtkWindow* parent, bool save, const nlohmann::json& options,
                     Responder responder);

// The waiting form of the save dialog, for commands that hold their call open while the user
// chooses: runs a nested main loop on the main thread. Nothing when the user cancels, else the
// chosen Windows path (or why the choice is not a usable path).
[[nodiscard]] std::optional<std::expected<std::string, std::string>> run_save_dialog_waiting(
    std::string_view suggested_name,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& filters);

// The same dialog for a page's file input: the input's accepted types as its filter, starting in
// the user's Pictures; the files chosen go to the page.
void run_page_file_chooser(GtkWindow* parent, WebKitFileChooserRequest* request);

}  // namespace app_shell::gtk
