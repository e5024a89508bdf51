#pragma once
// Processes started from Windows command lines. Our own programs map to their built binaries
// (a registered name, the file at the path when it is an installed copy of one, or the build
// folder's binary of that name); system tools (taskkill, reg, explorer, …) are emulated against the
// stand-in and never touch a host process.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// CommandLineToArgvW's splitting (argv[0] taken up to the next space or closing quote).
std::vector<std::string> command_line_to_argv(std::string_view cmdline);
// The C runtime's splitting of the arguments ("" inside quotes is a literal quote).
std::vector<std::string> crt_split_args(std::string_view cmdline);
// Quotes one argument so that both splitters give it back unchanged.
std::string quote_arg(std::string_view arg);
std::string join_command_line(const std::vector<std::string>& argv);

struct ProcessOptions {
  std::string current_dir;      // Windows path; empty: inherit
  bool wait = false;            // wait for the exit
  bool capture_output = false;  // with wait: collect stdout and stderr
  bool no_window = true;        // CREATE_NO_WINDOW
  std::optional<std::chrono::milliseconds> timeout;
};

struct ProcessResult {
  uint32_t pid = 0;
  std::optional<int> exit_code;  // set when waited
  std::string out, err;
};

// CreateProcessW with an application (may be empty: taken from the command line) and the full
// command line. Fails with 2 when the program is not found. A program file on the machine that
// is a host executable (an installed copy of one of our binaries) runs itself.
[[nodiscard]] Result<ProcessResult> create_process(std::string_view application,
                                                   std::string_view command_line,
                                                   const ProcessOptions& options = {});

// Registers a host binary for a Windows program name ("Brindlecove.exe"), so that a start of
// that name, by any path, runs it. The built binaries register themselves from the build folder.
void map_program(std::string_view exe_name, const std::string& host_binary);

// Current process id.
uint32_t current_pid();
// When the current process started, in Unix milliseconds (0 when the system does not say): with
// the process id, it tells this process from a later one that got the same id.
int64_t current_process_start_unix_ms();

// Starts `file` (one of our programs or an emulated system tool) with a parameter text, not
// waiting: what ShellExecuteW does for a program. Fails with 2 for anything else.
[[nodiscard]] Result<ProcessResult> start_mapped_program(std::string_view file,
                                                         std::string_view parameters,
                                                         std::string_view directory = {});

}  // namespace platform
