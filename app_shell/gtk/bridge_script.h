#pragma once
// The script the shell places in every page before the page's own scripts: the IPC object
// `window.__BC_IPC__`, the entry points through which answers and events come back, and the
// handling of clicks on outside links.
#include <string>
#include <string_view>

namespace app_shell::gtk {

std::string bridge_script(std::string_view window_label);

}  // namespace app_shell::gtk
