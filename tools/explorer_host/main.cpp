// explorer_host: plays Explorer for a folder-menu plug-in.
//   explorer_host <library> menu <folder>...            the menu as JSON (all classes)
//   explorer_host <library> invoke <clsid> [--sub <title>] <folder>...
// Folders are Windows paths on the stand-in machine.
#include <cstdio>
#include <iostream>

#include "platform/com.h"
#include "platform/path.h"
#include "tools/explorer_host/explorer_host.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: explorer_host <library> menu|invoke ...\n");
    return 2;
  }
  // The host path is put into the Windows form that load_plugin takes. Loading comes before the
  // command word is looked at, so even an unknown command first needs a library that loads.
  auto plugin = explorer_host::load_plugin(platform::from_host(argv[1]));
  if (!plugin) {
    std::fprintf(stderr, "%s\n", plugin.error().c_str());
    return 1;
  }
  std::string verb = argv[2];
  if (verb == "menu") {
    // With no folder named, argc is 3, both ends of the range are equal and the selection is
    // empty.
    std::vector<std::string> folders(argv + 3, argv + argc);
    auto menu = explorer_host::walk_menu(*plugin, explorer_host::plugin_class_ids(), folders);
    if (!menu) {
      std::fprintf(stderr, "%s\n", menu.error().c_str());
      return 1;
    }
    nlohmann::json out = nlohmann::json::array();
    auto ids = explorer_host::plugin_class_ids();
    // walk_menu describes the classes in the order it was given them, so entry i belongs to
    // ids[i].
    for (size_t i = 0; i < menu->size(); ++i) {
      auto j = explorer_host::to_json((*menu)[i]);
      j["clsid"] = platform::guid_text(ids[i]);
      out.push_back(j);
    }
    std::cout << out.dump() << "\n";
    return 0;
  }
  if (verb == "invoke" && argc >= 4) {
    auto clsid = platform::parse_guid(argv[3]);
    if (!clsid) {
      std::fprintf(stderr, "not a class identifier: %s\n", argv[3]);
      return 2;
    }
    int at = 4;
    std::optional<std::string> sub;
    // Counts as the option only right after the class and with a title behind it; otherwise the
    // word is taken as a folder.
    if (at + 1 < argc && std::string(argv[at]) == "--sub") {
      sub = argv[at + 1];
      at += 2;
    }
    std::vector<std::string> folders(argv + at, argv + argc);
    auto hr = explorer_host::invoke(*plugin, *clsid, sub, folders);
    if (!hr) {
      std::fprintf(stderr, "%s\n", hr.error().c_str());
      return 1;
    }
    // A failing HRESULT is printed too and still exits with 0; 1 means that invoke gave no HRESULT
    // at all.
    std::printf("0x%08X\n", unsigned(*hr));
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", verb.c_str());
  return 2;
}
