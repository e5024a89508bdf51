// The test binary doubles as a child process: "--platform-child <action> <args…>" runs one
// action on the machine named by the inherited environment and exits before gtest starts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "test_support.h"

namespace platform::testing {
namespace {

// Lets tests exercise behaviour across processes by starting their own executable again. While
// globals are being initialised, g_child_ran reads the command line from /proc, since no argv is
// available there, and on finding the marker hands the remaining arguments to run_action, whose
// return value becomes the exit status. On the parent side, run_child and start_child build that
// marked command line; results come back as exit status and printed text.
std::vector<std::string> own_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t i = 0;
  while (i < all.size()) {
    size_t j = all.find('\0', i);
    // A last argument without a closing NUL runs to the end; an empty argument between two NULs is
    // kept as "".
    if (j == std::string::npos) j = all.size();
    args.push_back(all.substr(i, j - i));
    i = j + 1;
  }
  return args;
}

int run_action(const std::vector<std::string>& a) {
  const std::string& act = a[0];
  if (act == "echo-args") {
    nlohmann::json j(std::vector<std::string>(a.begin() + 1, a.end()));
    std::printf("%s", j.dump().c_str());
    return 0;
  }
  if (act == "set-attrs")
    return set_attributes(a[1], uint32_t(std::stoul(a[2], nullptr, 16))) ? 0 : 1;
  if (act == "get-attrs") {
    auto r = get_attributes(a[1]);
    if (!r) return 2;
    std::printf("0x%x", *r);
    return 0;
  }
  if (act == "remove-file") {
    auto r = remove_file(a[1]);
    return r ? 0 : int(r.error().code);
  }
  if (act == "reg-set-dword") {
    // Several writes per child, so concurrent children interleave their locked updates.
    int n = std::stoi(a[3]);
    // A count of 3 writes a[2]_0, a[2]_1 and a[2]_2, so children given different prefixes write
    // different values.
    for (int k = 0; k < n; ++k)
      if (!reg_set(Hive::CurrentUser, a[1], a[2] + "_" + std::to_string(k),
                   RegValue::dword(uint32_t(k))))
        return 1;
    return 0;
  }
  if (act == "journal") {
    int n = std::stoi(a[2]);
    for (int k = 0; k < n; ++k) record_shell_call("test", {{"who", a[1]}, {"k", k}});
    return 0;
  }
  return 99;
}

const bool g_child_ran = [] {
  auto args = own_args();
  // Program, marker and action make three, so run_action can rely on a[0].
  if (args.size() >= 3 && args[1] == "--platform-child") {
    std::fflush(stdout);
    int rc = run_action(std::vector<std::string>(args.begin() + 2, args.end()));
    // _Exit does not flush stdio, so buffered results must be pushed out first.
    std::fflush(stdout);
    std::_Exit(rc);
  }
  return false;
}();

std::string child_program() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminator, so its returned length bounds the string.
  map_program("platform-child.exe", std::string(buf, n > 0 ? size_t(n) : 0));
  return "C:\\Tools\\platform-child.exe";
}

}  // namespace

ProcessResult run_child(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {child_program(), "--platform-child"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.wait = true;
  o.capture_output = true;
  auto r = create_process("", join_command_line(argv), o);
  // A failed start becomes a negative exit code, apart from a child's 0 to 255: error 2 gives
  // -1002.
  if (!r) return ProcessResult{0, -1000 - int(r.error().code), "", ""};
  return *r;
}

// Unlike run_child, passes a failed start on as the error itself.
Result<ProcessResult> start_child(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {child_program(), "--platform-child"};
  argv.insert(argv.end(), args.begin(), args.end());
  return create_process("", join_command_line(argv), {});
}

}  // namespace platform::testing
