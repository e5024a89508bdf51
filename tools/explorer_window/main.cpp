// explorer_window: the stand-in for Explorer's folder window on the stand-in machine.
//   explorer_window [<folder> [--select <name>]]   (a Windows path; default: the user's Documents)
// Shows the folder's items with the icons Explorer would draw, redraws them only when the Shell
// is told of a change, opens folders and documents on a double-click, and shows the installed
// plug-in's right-click menu for folders. It is the machine's Explorer: the Shell's folder opens
// (the program's "open the folder", Explorer started on a folder) show in it, or in a new one
// when it has been closed. What it shows goes to standard output as JSON lines:
//   {"event":"ready","xid":…}                         the window is on the screen
//   {"event":"view","folder":…,"reason":…,"items":[{"name","icon","x","y","w","h"}]}
//   {"event":"menu","items":[{"title","x","y","w","h","sensitive","submenu"}]}
//   {"event":"invoked","title":…,"result":"0x…"}      a menu entry was chosen
//   {"event":"opened","path":…,"result":…}            a document was opened
// Positions are screen pixels: an item's cell, a menu entry's box.
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/machine.h"
#include "platform/shell.h"
#include "tools/explorer_window/window.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string folder, select;
  if (argc > 1) {
    folder = argv[1];
    if (argc > 3 && std::string_view(argv[2]) == "--select") select = argv[3];
  } else {
    (void)platform::machine();  // the machine's variables name the known folders
    auto docs = platform::known_folder(platform::KnownFolder::Documents);
    folder = docs ? *docs : "C:\\";
  }
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) platform::register_folder_window_program(self);
  explorer_window::Window window(folder, select);
  gtk_main();
  return 0;
}
