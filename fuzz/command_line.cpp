// Both command-line splitters: any arguments joined by the program split back unchanged, and
// any text splits without fault.
#include "fuzz/fuzz_check.h"
#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  (void)platform::command_line_to_argv(in);
  (void)platform::crt_split_args(in);
  // The input as NUL-separated arguments, the first being the program.
  std::vector<std::string> argv;
  size_t start = 0;
  while (start <= in.size() && argv.size() < 64) {
    const size_t end = in.find('\0', start);
    argv.emplace_back(in.substr(start, end == std::string_view::npos ? in.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (argv[0].empty() || argv[0].find_first_of(" \t\"") != std::string::npos) argv[0] = "prog.exe";
  const std::string line = platform::join_command_line(argv);
  FUZZ_CHECK(platform::command_line_to_argv(line) == argv);
  auto crt = platform::crt_split_args(line);
  FUZZ_CHECK(crt.size() == argv.size());
  FUZZ_CHECK(std::equal(argv.begin() + 1, argv.end(), crt.begin() + 1));
  return 0;
}
