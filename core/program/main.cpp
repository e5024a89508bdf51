/*
 * Hands the command line to core::run; returning from it means exit code 0.
 */
#include "core/startup.h"

int main(int argc, char** argv) {
  core::run(argc, argv);
  return 0;
}
