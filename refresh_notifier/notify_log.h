#pragma once
// The notifier's lines in the shell extension's "dll_debug.log".
#include <string>
#include <string_view>

namespace refresh_notifier {

// "<LOCALAPPDATA>\com.brindlecove.app\dll_debug.log"; relative to the current folder when
// LOCALAPPDATA is unset or not valid text.
std::string log_file_path();

// Appends "[<unix ms>] [qov-notify] <message>\n". Never creates the folder; any failure loses
// the line silently.
void notify_helper_log(std::string_view message);

}  // namespace refresh_notifier
