#pragma once
// GTK's file chooser dialog, made to show the stand-in machine as Windows' own dialogs do: the
// navigation pane holds the user's Desktop, Documents, Pictures and Downloads and the machine's
// drives, under their Windows names, and nothing of the host (no host home, recent files, host
// bookmarks or other locations); the address bar reads the folder as a machine path; a Windows
// path typed into it is understood; the texts are in the machine's language.
#include <gtk/gtk.h>

#include <string>

#include "app_shell/picked_paths.h"

namespace app_shell::gtk {

// Once, right after GTK has started and before any window: GTK's own texts (the dialogs'
// columns, messages and buttons) in Simplified Chinese, as on the Windows this program runs on,
// and no host "recent files" read or written.
void use_machine_conventions();

// A new chooser of the kind (open, folder or save) with the title and accept button, modal over
// `parent`: the caller sets its folder and filters, shows it and destroys it when answered.
// An empty title or button text is Windows' own for the kind ("打开", "另存为", "选择文件夹").
GtkFileChooser* new_machine_chooser(GtkWindow* parent, Choice kind, const std::string& title,
                                    const std::string& accept_label);

// Shows the folder (Windows path); false when it is not on the machine.
bool show_machine_folder(GtkFileChooser* chooser, const std::string& folder);

}  // namespace app_shell::gtk
