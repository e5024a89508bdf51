// qov-notify: started hidden by the shell extension with the folders to redraw.
#include <string>
#include <vector>

#include "platform/process.h"
#include "refresh_notifier/notify_helper.h"

int main(int argc, char** argv) {
  try {
    // Rebuild the Windows command line so it is split by the C runtime's rules.
    std::vector<std::string> args{"qov-notify.exe"};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return refresh_notifier::notify_helper_main(platform::join_command_line(args));
  } catch (...) {
    return 0;
  }
}
