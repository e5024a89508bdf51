#pragma once
// Native open and save dialogs (GtkFileChooserNative). The host paths the dialog gives are
// turned into their Windows form before the page sees them.
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "app_shell/ipc.h"

namespace app_shell::gtk {

// Options: title, directory, multiple, defaultPath, filters [{name, extensions}]. Answers null
// on cancel, a path, or a list of paths when `multiple` is set.
void run_file_dialog(GtkWindow* parent, bool save, const nlohmann::json& options, Responder responder);

}  // namespace app_shell::gtk
