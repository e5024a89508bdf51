#include "background_removal/matting.h"

namespace background_removal {

std::atomic<int64_t> MATTING_ACTIVE{0};
std::atomic<uint64_t> MATTING_LAST_USED_MS{0};
std::atomic<uint64_t> MATTING_WATCHER_SPAWNED_MS{0};

std::expected<MattingMask, MattingError> run_matting(app_shell::EventEmitter&, std::string_view,
                                                     std::string_view, const RgbaImageView& image) {
  if (image.width == 0 || image.height == 0)
    return std::unexpected(MattingError{false, "图片尺寸异常"});
  return std::unexpected(MattingError{true, "not built yet"});
}

void unload_idle_session() {}

bool matting_session_loaded() {
  return false;
}

void set_matting_watcher_spawner(WatcherSpawner) {}

}  // namespace background_removal
