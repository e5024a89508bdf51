#pragma once
// The blocking job of the `remove_background` command: the AI path first, then, whatever stops
// it, a "matting-warn" event and the classic border-colour method on the same paths.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "app_shell/ipc.h"
#include "app_shell/picked_paths.h"
#include "background_removal/matting.h"

namespace background_removal {

// The warning that replaces an internal failure of the AI path.
inline constexpr const char* kAiEngineFaultText = "AI 引擎异常，已用快速算法处理";

// Multiplies the mask into the alpha channel of `rgba` (width * height RGBA pixels):
// alpha = mask * alpha / 255, truncated; colours stay. False, and nothing changed, when the mask
// does not have the picture's size.
[[nodiscard]] bool multiply_mask_into_alpha(std::span<uint8_t> rgba, uint32_t width,
                                            uint32_t height, const MattingMask& mask);

// Answers `output_path` exactly as passed once a picture is written there, or the classic
// method's message when the fallback fails too. Blocking: run it on the blocking pool.
// Both methods judge the paths by the one rule for the page's writes (`picked`: what the user
// handed over this run).
[[nodiscard]] std::expected<std::string, std::string> remove_background_job(
    app_shell::EventEmitter& app, std::string input_path, std::string output_path,
    app_shell::PickedPaths& picked = app_shell::PickedPaths::global());

}  // namespace background_removal
