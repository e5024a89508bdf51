#pragma once
// The application context compiled into the program: configuration and embedded web assets.
#include "app_shell/config.h"

namespace web_ui {

// Builds the whole context from data compiled in; has no error result. Library bc_web_ui.
app_shell::AppContext generate_app_context();

}  // namespace web_ui
