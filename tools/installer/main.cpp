// install_program: lays out a build's program on the stand-in machine (BRINDLECOVE_MACHINE, else
// the default one) as its installer would, and prints what it did as JSON:
//   install_program [<bin folder>]      (default: the folder of this program)
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "tools/installer/installer.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path bin = argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path();
  auto done = installer::install(bin);
  if (!done) {
    std::fprintf(stderr, "install_program: %s\n", done.error().c_str());
    return 1;
  }
  auto program = platform::to_host(done->program);
  auto documents = platform::known_folder(platform::KnownFolder::Documents);
  nlohmann::json out = {{"machine", platform::machine_root().string()},
                        {"folder", done->folder},
                        {"program", done->program},
                        {"program_host", program ? program->string() : ""},
                        {"documents", documents ? *documents : ""},
                        {"written", done->written}};
  std::cout << out.dump() << "\n";
  return 0;
}
