#include "refresh_notifier/notify_helper.h"

#include <chrono>
#include <cstdint>
#include <tuple>

#include <fmt/core.h>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "refresh_notifier/notify_log.h"

namespace refresh_notifier {

namespace {

constexpr uint32_t kPathFlush = platform::kShcnfPathW | platform::kShcnfFlush;          // 0x1005
constexpr uint32_t kDwordNoWait = platform::kShcnfDword | platform::kShcnfFlushNoWait;  // 0x3003
constexpr uint32_t kIdListFlush = platform::kShcnfIdList | platform::kShcnfFlush;       // 0x1000
constexpr std::string_view kVerbatimPrefix = "\\\\?\\";

void notify_folder(const std::string& folder) {
  std::string ini = platform::join(folder, "desktop.ini");
  if (platform::stat_target(ini))
    platform::sh_change_notify(platform::kShcneUpdateItem, kPathFlush, ini);
  platform::sh_change_notify(platform::kShcneUpdateItem, kPathFlush, folder);
  // A drive root (or a bare relative name) has no parent to redraw.
  if (std::string up = platform::parent(folder); !up.empty())
    platform::sh_change_notify(platform::kShcneUpdateDir, kPathFlush, up);
  // The image index -1 travels as a DWORD in the second item.
  platform::sh_change_notify(platform::kShcneUpdateImage, kDwordNoWait, {}, "-1");
}

}  // namespace

std::vector<std::string> folder_list(std::string_view command_line) {
  std::vector<std::string> folders;
  std::vector<std::string> args = platform::crt_split_args(command_line);
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.starts_with(kVerbatimPrefix)) a.remove_prefix(kVerbatimPrefix.size());
    if (!a.empty()) folders.emplace_back(a);
  }
  return folders;
}

int notify_helper_main(std::string_view command_line) {
  try {
    std::vector<std::string> folders = folder_list(command_line);
    if (folders.empty()) return 0;
    notify_helper_log(fmt::format("start: count={}", folders.size()));
    for (const std::string& folder : folders) notify_folder(folder);
    notify_helper_log("item notify done");
    platform::clock().sleep_for(std::chrono::milliseconds(120));
    platform::sh_change_notify(platform::kShcneAssocChanged, kIdListFlush);
    // A window that does not answer in time is skipped, as on Windows.
    std::ignore = platform::broadcast_message(platform::kWmSettingChange, 0, "Environment",
                                              platform::kSmtoAbortIfHung, 2000);
    notify_helper_log("global refresh done");
  } catch (...) {
    // Nothing here is ever reported; the run simply ends.
  }
  return 0;
}

}  // namespace refresh_notifier
