#pragma once
// The two events of background removal: "matting-progress" (the stage of the AI path) and
// "matting-warn" (why the AI path stopped before the classic method took over).
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_shell/ipc.h"

namespace background_removal {

// Payload of "matting-progress".
struct MattingProgress {
  std::string stage;    // "download", "verify", "load", "infer" or "done"
  uint8_t percent = 0;  // 0..100 within the stage
  std::string text;     // a line for the user; may be empty
};
// {"percent", "stage", "text"}
nlohmann::json to_json(const MattingProgress& p);

// Sends "matting-progress"; a failed send is dropped, so this cannot fail.
void emit_matting_progress(app_shell::EventEmitter& app, std::string_view stage, uint8_t percent,
                           std::string_view text);

// Sends "matting-warn" with the reason as a text payload; a failed send is dropped.
void emit_matting_warn(app_shell::EventEmitter& app, std::string_view reason);

}  // namespace background_removal
