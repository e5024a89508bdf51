#pragma once
// A test seam of the stand-in: every change a program makes to files (a file written, created,
// renamed or removed, a folder made or removed, attributes or times set, a lock file taken) is
// counted, and a test run's variables can stop or hold the program at one of them, before it is
// made. A release build ignores the variables; unset, a change costs one test of a flag.
//
//   BC_FS_STOP_AT=<n>       the process ends at once at its n-th change (exit code 86, no
//                           unwinding), as a kill or a power cut ends it there
//   BC_FS_HOLD_AT=<n>       the process stops itself (SIGSTOP) at its n-th change and makes it
//                           when it is continued (SIGCONT): another program can act meanwhile
//   BC_FS_CHANGES_UNDER=<t> only changes to paths holding the text t (ASCII letters in any
//                           case) are counted
//   BC_FS_CHANGE_LOG=<file> each counted change is appended to the host file as one line,
//                           "<n> <kind> <path>", so that a test can learn how many there are
#include <string_view>

namespace platform {

inline constexpr std::string_view kFsStopAtVariable = "BC_FS_STOP_AT";
inline constexpr std::string_view kFsHoldAtVariable = "BC_FS_HOLD_AT";
inline constexpr std::string_view kFsChangesUnderVariable = "BC_FS_CHANGES_UNDER";
inline constexpr std::string_view kFsChangeLogVariable = "BC_FS_CHANGE_LOG";
// The exit code of a process the seam stopped.
inline constexpr int kFsStoppedExitCode = 86;

}  // namespace platform
