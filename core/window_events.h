#pragma once
// What closing each window does. The vault window only hides; the main window ends the program
// unless a vault job runs or the vault window is on screen, in which case it hides.
#include <string_view>

#include "app_shell/ipc.h"

namespace core {

// Sent to the main window's page when a close only hid the window.
inline constexpr std::string_view kMainWindowClosedEvent = "main-window-closed";

void on_window_event(app_shell::AppHandle& app, app_shell::Window& window,
                     app_shell::WindowEvent& event);

}  // namespace core
