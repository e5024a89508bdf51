#pragma once
// The scripts the shell places in the top frame of every page before the page's own scripts: the
// IPC object `window.__BC_IPC__`, the entry points through which answers and events come back,
// and the handling of clicks on outside links (in the page's world); and the relay that alone
// reaches the native handler (in the bridge's own world).
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace app_shell::gtk {

// The script world that holds the native message handler.
inline constexpr const char* kBridgeWorld = "brindlecove-bridge";
// The document event through which the page's world hands a call to the relay.
inline constexpr const char* kCallEvent = "brindlecove-ipc-call";
// The document event through which the relay hands a direct reply back to the page's world.
inline constexpr const char* kAnswerEvent = "brindlecove-ipc-answer";

// The native handler (bridge world) that hears once per page load that the page has shown its
// first picture.
inline constexpr const char* kPaintedHandler = "bc_painted";

std::string bridge_script(std::string_view window_label);
std::string bridge_relay_script();
// Places both in `ucm`'s top frame: the page's object in the page's world, the relay in the
// bridge's world. The native handler (named "bc_ipc", in kBridgeWorld) is the caller's to register.
void add_bridge_scripts(WebKitUserContentManager* ucm, std::string_view window_label);
// For the bridge's world of the top frame: posts to kPaintedHandler after the page's first two
// animation frames (a hidden window draws none, so it waits until the window is shown).
std::string first_picture_script();

}  // namespace app_shell::gtk
