// explorer_window: the stand-in for Explorer's folder window on the stand-in machine.
//   explorer_window [<folder>]      (a Windows path; default: the user's Documents)
// Shows the folder's items with the icons Explorer would draw, redraws them only when the Shell
// is told of a change, opens folders and documents on a double-click, and shows the installed
// plug-in's right-click menu for folders. What it shows goes to standard output as JSON lines:
//   {"event":"ready","xid":…}                         the window is on the screen
//   {"event":"view","folder":…,"reason":…,"items":[{"name","icon","x","y","w","h"}]}
//   {"event":"menu","items":[{"title","x","y","w","h","sensitive","submenu"}]}
//   {"event":"invoked","title":…,"result":"0x…"}      a menu entry was chosen
//   {"event":"opened","path":…,"result":…}            a document was opened
// Positions are screen pixels: an item's cell, a menu entry's box.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "platform/env.h"
#include "platform/machine.h"
#include "tools/explorer_window/window.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string folder;
  if (argc > 1) {
    folder = argv[1];
  } else {
    (void)platform::machine();  // the machine's variables name the known folders
    auto docs = platform::known_folder(platform::KnownFolder::Documents);
    folder = docs ? *docs : "C:\\";
  }
  explorer_window::Window window(folder);
  gtk_main();
  return 0;
}
