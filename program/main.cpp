/*
 * Hands the command line to program::run and exits with status 0 once that returns.
 */
#include "program/run.h"

int main(int argc, char** argv) {
  program::run(argc, argv);
  return 0;
}
