/*
 * Clamps the signed platform clock at zero, because a negative value would wrap in the unsigned
 * cast.
 */
#include "icon_images/time_util.h"

#include "platform/clock.h"

namespace folder_icons {

uint64_t now_millis() {
  const int64_t ms = platform::clock().now_unix_ms();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace folder_icons
