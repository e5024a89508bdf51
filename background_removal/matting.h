#pragma once
// AI matting: a picture's foreground mask from the segmentation model on ONNX Runtime (CPU).
// The inference session is cached process-wide and dropped again by an idle watcher.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_shell {
class EventEmitter;
}

namespace background_removal {

// An 8-bit RGBA picture, row by row (R, G, B, A); borrowed for the call.
struct RgbaImageView {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> rgba;  // width * height * 4 bytes
};

// One byte per pixel, 255 for the subject and 0 for background, row by row.
struct MattingMask {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;
};

// Why run_matting gave no mask. A message (engine_fault false) is shown to the user as it
// stands. An engine fault is an internal failure of the runtime binding (the library cannot be
// loaded, a run returned no outputs …); the caller replaces it with its own generic warning, and
// `text` only describes it.
struct MattingError {
  bool engine_fault = false;
  std::string text;
};

// The mask of `image` from the model at `model_path`, with the runtime library at
// `runtime_path` (both Windows paths). The library actually loaded first is the one the
// environment variable "ORT_DYLIB_PATH" names, which the caller sets to the same path. Sends
// "matting-progress" events ("infer", and "load" when the model is loaded). Blocking; safe to
// call from several threads at once (the run itself is one at a time).
[[nodiscard]] std::expected<MattingMask, MattingError> run_matting(app_shell::EventEmitter& app,
                                                                   std::string_view runtime_path,
                                                                   std::string_view model_path,
                                                                   const RgbaImageView& image);

// The idle watcher's body: sleeps 90 s on platform::clock(), then drops the cached session when
// no call is running and the last one finished at least 90 s ago. Checks once.
void unload_idle_session();

// Process-wide bookkeeping of the cached session.
extern std::atomic<int64_t> MATTING_ACTIVE;               // calls holding the session
extern std::atomic<uint64_t> MATTING_LAST_USED_MS;        // when the last call finished with it
extern std::atomic<uint64_t> MATTING_WATCHER_SPAWNED_MS;  // when the last watcher was started

// True while a session is cached (for tests and diagnostics).
bool matting_session_loaded();

// Starts the idle watcher's body; by default on a detached thread. Tests install their own to
// run the body when they choose (an empty function restores the default).
using WatcherSpawner = std::function<void(std::function<void()> body)>;
void set_matting_watcher_spawner(WatcherSpawner spawner);

}  // namespace background_removal
