#include "background_removal/remove_background.h"

#include <fmt/format.h>

#include "background_removal/classic_removal.h"
#include "background_removal/matting_events.h"
#include "background_removal/model_files.h"
#include "common/try.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace background_removal {

namespace {

[[nodiscard]] std::expected<std::string, std::string> ensure(app_shell::EventEmitter& app,
                                                             const RuntimeFile& file) {
  return ensure_model_file(app, file.name, file.size, file.sha256, file.label);
}

// The AI path. Its error is the warning for the page; anything thrown is the caller's business.
[[nodiscard]] std::expected<std::string, std::string> remove_with_model(
    app_shell::EventEmitter& app, const std::string& input_path, const std::string& output_path,
    app_shell::PickedPaths& picked) {
  BC_TRY(judge_input_path(input_path, picked));
  if (!platform::stat_target(input_path))
    return std::unexpected(fmt::format("源文件不存在: {}", input_path));
  // The output folder is checked and made before anything is downloaded.
  BC_TRY(prepare_output_path(output_path, picked));

  auto runtime = ensure(app, runtime_library_file());
  if (!runtime) return std::unexpected(runtime.error());
  // The matting loads the runtime from this variable; every run sets the same value.
  platform::set_env("ORT_DYLIB_PATH", *runtime);
  auto model = BC_TRY(ensure(app, matting_model_file()));

  auto image = BC_TRY(load_rgba8(input_path, false));

  auto mask =
      run_matting(app, *runtime, model, RgbaImageView{image.width, image.height, image.rgba});
  if (!mask) {
    if (mask.error().engine_fault) return std::unexpected(std::string(kAiEngineFaultText));
    return std::unexpected(mask.error().text);
  }
  // The decoded buffer is not needed afterwards, so it takes the mask in place.
  if (!multiply_mask_into_alpha(image.rgba, image.width, image.height, *mask))
    return std::unexpected(std::string(kAiEngineFaultText));

  BC_TRY(save_rgba8(output_path, image, picked));
  emit_matting_progress(app, "done", 100, "");
  return output_path;
}

}  // namespace

bool multiply_mask_into_alpha(std::span<uint8_t> rgba, uint32_t width, uint32_t height,
                              const MattingMask& mask) {
  const size_t n = static_cast<size_t>(width) * height;
  if (mask.width != width || mask.height != height || mask.data.size() != n || rgba.size() != n * 4)
    return false;
  for (size_t k = 0; k < n; ++k) {
    uint8_t& alpha = rgba[k * 4 + 3];
    alpha = static_cast<uint8_t>(uint32_t{mask.data[k]} * alpha / 255);
  }
  return true;
}

std::expected<std::string, std::string> remove_background_job(app_shell::EventEmitter& app,
                                                              std::string input_path,
                                                              std::string output_path,
                                                              app_shell::PickedPaths& picked) {
  std::string warning;
  try {
    auto done = remove_with_model(app, input_path, output_path, picked);
    if (done) return done;
    warning = std::move(done.error());
  } catch (...) {
    // An internal failure of the AI path only means the classic method takes over.
    warning = kAiEngineFaultText;
  }
  emit_matting_warn(app, warning);
  return remove_background_classic(input_path, output_path, picked);
}

}  // namespace background_removal
