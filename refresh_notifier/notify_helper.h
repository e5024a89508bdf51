#pragma once
// qov-notify: tells Explorer to redraw the folders named on the command line.
#include <string>
#include <string_view>
#include <vector>

namespace refresh_notifier {

// The folders of a Windows command line (C runtime splitting, program name skipped), each
// without one leading "\\?\", empty ones dropped.
std::vector<std::string> folder_list(std::string_view command_line);

// One run: per-folder change notifications, a 120 ms pause, the global refresh and the
// settings broadcast. Always returns the exit code 0.
[[nodiscard]] int notify_helper_main(std::string_view command_line);

}  // namespace refresh_notifier
