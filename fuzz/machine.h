#pragma once
// One stand-in machine for the whole fuzzing process, for the parsers that read files.
#include "platform/machine.h"
#include "test_support/test_machine.h"

namespace fuzz {

inline platform::TestMachine& machine() {
  static platform::TestMachine m;
  return m;
}

}  // namespace fuzz
