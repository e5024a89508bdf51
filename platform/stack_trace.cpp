#include "platform/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// "module(mangled+0x1a) [0x...]" -> the same line with the symbol demangled.
std::string render_frame(const char* raw) {
  std::string line = raw;
  const auto open = line.find('(');
  const auto plus = line.find_first_of("+)", open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return line;
  const std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !demangled) return line;
  return line.substr(0, open + 1) + demangled.get() + line.substr(plus);
}

}  // namespace

// Not inlined: its own frame is the one left out below.
[[gnu::noinline]] std::vector<std::string> stack_trace(size_t skip) {
  std::vector<std::string> out;
  try {
    void* frames[128];
    const int n = ::backtrace(frames, 128);
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n),
                                                         &std::free);
    // Frame 0 is this function.
    for (size_t i = 1 + skip; i < static_cast<size_t>(n); ++i)
      out.push_back(symbols ? render_frame(symbols.get()[i]) : "?");
  } catch (...) {
    out.clear();
  }
  return out;
}

}  // namespace platform
