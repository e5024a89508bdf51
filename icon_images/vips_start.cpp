#include "icon_images/vips_start.h"

#include <gmodule.h>
#include <libintl.h>
#include <vips/vips.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/env.h"

namespace icon_images {

namespace {

const std::string kVersion =
    std::to_string(VIPS_MAJOR_VERSION) + "." + std::to_string(VIPS_MINOR_VERSION);

// libvips looks for its modules below its prefix: under one that does not exist it finds none.
constexpr const char* kNoModulesPrefix = "/nonexistent";

bool exists(const char* p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

}  // namespace

void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A plain start loads every installed module (HEIF, JPEG XL, ImageMagick, PDF, OpenSlide) and
    // with them a hundred more libraries to map and relocate, longer than an ICO takes to make.
    // Nothing here reads those formats except BMP and ICO, whose loader comes in on first use.
    // libvips takes its prefix from VIPSHOME and writes the one it guessed back there, so
    // pointing it elsewhere for the start and then writing the real prefix leaves the
    // environment as a plain start would (a VIPSHOME set by the user is left alone).
    const bool moved = !platform::get_env("VIPSHOME") && !exists(kNoModulesPrefix);
    if (moved) platform::set_env("VIPSHOME", kNoModulesPrefix);
    VIPS_INIT("brindlecove");
    if (moved) {
      platform::set_env("VIPSHOME", BC_VIPS_PREFIX);
      // The message catalogues are under the real prefix too.
      bindtextdomain(("vips" + kVersion).c_str(), BC_VIPS_PREFIX "/share/locale");
    }
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
  });
}

bool load_magick_loaders() {
  start_vips();
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] {
    if (vips_type_find("VipsOperation", "magickload_buffer")) {
      loaded = true;  // started with every module (VIPSHOME set by the user)
      return;
    }
    // Opened through GModule, as libvips opens its own modules: the module registers its
    // operations from GModule's load hook and keeps itself resident.
    const std::string path =
        std::string(BC_VIPS_LIBDIR) + "/vips-modules-" + kVersion + "/vips-magick." G_MODULE_SUFFIX;
    loaded = g_module_open(path.c_str(), G_MODULE_BIND_LAZY) != nullptr;
  });
  return loaded;
}

}  // namespace icon_images
