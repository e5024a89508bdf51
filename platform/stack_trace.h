#pragma once
// The calling thread's stack (CaptureStackBackTrace with symbol names), for crash reports.
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// The frames of the calling thread, innermost first and starting with the caller's own frame,
// after leaving out `skip` more. One line per frame as the host prints it
// ("module(symbol+0x1a) [0x...]"), with C++ names demangled. Empty when nothing can be had.
std::vector<std::string> stack_trace(size_t skip = 0);

}  // namespace platform
