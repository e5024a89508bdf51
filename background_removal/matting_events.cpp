#include "background_removal/matting_events.h"

#include <tuple>

#include "core/events.h"

namespace background_removal {

nlohmann::json to_json(const MattingProgress& p) {
  return nlohmann::json{{"percent", p.percent}, {"stage", p.stage}, {"text", p.text}};
}

void emit_matting_progress(app_shell::EventEmitter& app, std::string_view stage, uint8_t percent,
                           std::string_view text) {
  try {
    // Progress is informative only: a step the page misses changes nothing the work does.
    std::ignore = core::emit_json_event(
        app, "matting-progress",
        to_json(MattingProgress{std::string(stage), percent, std::string(text)}));
  } catch (...) {
    // Progress is informative only; the work goes on without it.
  }
}

void emit_matting_warn(app_shell::EventEmitter& app, std::string_view reason) {
  try {
    // Progress events are advisory; the job's answer carries the result.
    std::ignore = core::emit_text_event(app, "matting-warn", reason);
  } catch (...) {
  }
}

}  // namespace background_removal
