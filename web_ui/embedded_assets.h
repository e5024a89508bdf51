#pragma once
// The page's files as built, compressed and compiled in (generated at build time).
#include "app_shell/config.h"

namespace web_ui {

app_shell::AssetTable embedded_assets();

}  // namespace web_ui
