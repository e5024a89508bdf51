// install_program: lays out a build's program on the stand-in machine (BRINDLECOVE_MACHINE, else
// the default one) as its installer would, and prints what it did as JSON:
//   install_program [<bin folder>] [--version <version>]
// The bin folder defaults to the folder of this program. With --version the installed program is
// marked with that version (what an update's installer does: the stand-in's update packages run
// this).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "tools/installer/installer.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  std::string version;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version" && i + 1 < argc)
      version = argv[++i];
    else
      bin = fs::path(arg);
  }
  auto done = installer::install(bin, version);
  if (!done) {
    std::fprintf(stderr, "install_program: %s\n", done.error().c_str());
    return 1;
  }
  auto program = platform::to_host(done->program);
  nlohmann::json out = {{"machine", platform::machine_root().string()},
                        {"folder", done->folder},
                        {"program", done->program},
                        {"program_host", program ? program->string() : ""},
                        {"written", done->written},
                        {"version", version}};
  // The user's folders, also as host paths for the run tool's sample files.
  for (auto [name, which] : {std::pair{"documents", platform::KnownFolder::Documents},
                             std::pair{"pictures", platform::KnownFolder::Pictures}}) {
    std::string win, host;
    if (auto folder = platform::known_folder(which)) {
      win = *folder;
      if (auto h = platform::to_host(win)) host = h->string();
    }
    out[name] = win;
    out[std::string(name) + "_host"] = host;
  }
  std::cout << out.dump() << "\n";
  return 0;
}
