/*
 * Checks the event name before emitting and turns a thrown standard exception into an error
 * result; text events take the same path.
 */
#include "core/events.h"

#include <exception>
#include <string>

namespace core {

app_shell::ShellResult emit_json_event(app_shell::EventEmitter& app, std::string_view event,
                                       const nlohmann::json& payload) {
  if (!app_shell::is_valid_event_name(event))
    return std::unexpected("invalid event name `" + std::string(event) + "`");
  try {
    return app.emit(event, payload);
  } catch (const std::exception& e) {
    // Copied because what() points into the exception, which is gone after this block.
    return std::unexpected(std::string(e.what()));
  }
}

app_shell::ShellResult emit_text_event(app_shell::EventEmitter& app, std::string_view event,
                                       std::string_view text) {
  // Empty text goes out as the JSON string "", not as null.
  return emit_json_event(app, event, nlohmann::json(std::string(text)));
}

}  // namespace core
