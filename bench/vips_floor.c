// The least a process that uses libvips pays before any work: loading libvips and the libraries
// it links, and with "init", starting libvips as the ICO maker does (no loadable modules).
// For bench/ico_maker.sh.
#include <stdlib.h>
#include <string.h>
#include <vips/vips.h>

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "init") == 0) {
    setenv("VIPSHOME", "/nonexistent", 1);
    return VIPS_INIT(argv[0]) ? 1 : 0;
  }
  return 0;
}
