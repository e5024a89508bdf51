#include "refresh_notifier/notify_log.h"

#include <algorithm>
#include <cstdint>

#include <fmt/core.h>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace refresh_notifier {

namespace {

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string log_file_path() {
  std::string base;
  try {
    if (auto v = platform::get_env("LOCALAPPDATA"); v && is_valid_utf8(*v)) base = *v;
  } catch (...) {
  }
  return platform::join(platform::join(base, "com.brindlecove.app"), "dll_debug.log");
}

void notify_helper_log(std::string_view message) {
  try {
    auto file = platform::File::open(log_file_path(), platform::OpenMode::Append);
    if (!file) return;
    int64_t ms = std::max<int64_t>(0, platform::clock().now_unix_ms());
    (void)file->write_all(fmt::format("[{}] [qov-notify] {}\n", ms, message));
    file->close();
  } catch (...) {
    // The log is best effort; a lost line is all that happens.
  }
}

}  // namespace refresh_notifier
