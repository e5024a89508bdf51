#pragma once
// Helpers of the platform tests: a child process that is this test binary run with
// "--platform-child <action> <args…>" (handled before gtest starts; see child_process.cpp).
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform::testing {

// Starts the child through create_process, waits, and gives its exit code and output.
ProcessResult run_child(const std::vector<std::string>& args);
// Starts the child without waiting.
Result<ProcessResult> start_child(const std::vector<std::string>& args);

}  // namespace platform::testing
