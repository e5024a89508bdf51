#include "vault_engine/io_hints.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/path.h"

namespace vault_engine {

namespace {
constexpr std::string_view kCommon =
    "常见原因：百度网盘 / OneDrive 等网盘正在同步，或文件还是「仅联机」的云端占位符；WPS / Office "
    "/ Adobe / "
    "杀毒软件 / 解压工具 / "
    "资源管理器预览正在使用该文件。请先暂停同步、确认文件已下载到本地、关闭相关程序后重试";
constexpr std::string_view kFreeRoom = "请先清理该盘、腾出足够的空间后重试";

uint64_t sat_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
uint64_t sat_mul(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// The lock's margin on the library's drive: the records written beside the container and room
// for the file system to go on working.
constexpr uint64_t kLockMargin = 268'435'456;  // 256 MiB
// A restored file or folder takes at least one cluster of the usual 4 KiB, whatever it holds.
constexpr uint64_t kClusterBytes = 4096;
// The restore's margin: 1/32 of what it writes (the file system's own records grow with it), and
// never less than 1 MiB.
constexpr uint64_t kRestoreMarginShare = 32;
constexpr uint64_t kRestoreMarginFloor = 1'048'576;

// An amount as the unlock's refusal shows it: in GB from 1 GiB up, else in MB.
std::string amount_text(double bytes, bool in_gb) {
  return in_gb ? fmt::format("{:.1f} GB", bytes / 1073741824.0)
               : fmt::format("{:.1f} MB", bytes / 1048576.0);
}
}  // namespace

std::string io_error_hint(std::optional<platform::OsError> error) {
  std::string_view first;
  if (error) {
    switch (error->code) {
      case 2:
      case 3:
        first = "遍历过程中文件被移动、重命名或删除";
        break;
      case 32:
      case 33:
        first = "文件正被其它程序占用或锁定";
        break;
      case 5:
        first = "没有访问权限（只读 / 系统属性 / 权限不足，或被高权限程序独占）";
        break;
      case 112:
        first = "磁盘剩余空间不足";
        break;
      default:
        break;
    }
  }
  if (first.empty()) return std::string(kCommon);
  // Sync, placeholders and programs holding files do not fill a disk: only room helps.
  if (error && error->code == 112) return fmt::format("{}。{}", first, kFreeRoom);
  return fmt::format("{}。{}", first, kCommon);
}

std::string io_error_with_hint(std::string_view action, std::string_view path,
                               const platform::OsError& error) {
  return fmt::format("{} {}：{}。原因：{}", action, path, error.display(), io_error_hint(error));
}

uint64_t room_needed(uint64_t bytes, uint64_t files) {
  return sat_add(sat_add(bytes, sat_mul(files, 64)), kLockMargin);
}

uint64_t restore_room_needed(uint64_t bytes, uint64_t files, uint64_t dirs) {
  const uint64_t written = sat_add(bytes, sat_mul(sat_add(files, dirs), kClusterBytes));
  return sat_add(written, std::max(written / kRestoreMarginShare, kRestoreMarginFloor));
}

std::optional<std::string> short_of_space(std::string_view path, uint64_t needed, SpaceFor job) {
  auto space = platform::disk_free_space(path);
  if (!space || space->free_to_caller >= needed) return std::nullopt;
  auto drive = platform::drive_root(platform::absolute(path));
  std::string where = drive.empty()
                          ? std::string(job == SpaceFor::Lock ? "容器所在盘" : "目标所在盘")
                          : fmt::format("{} 盘", drive);
  const double need_gb = double(needed) / 1073741824.0;
  const double free_gb = double(space->free_to_caller) / 1073741824.0;
  if (job == SpaceFor::Lock)
    return fmt::format(
        "磁盘空间不足：加密容器需要约 {:.1f} GB，{}只剩 {:.1f} "
        "GB。请先清理该盘或在设置里换一个磁盘再加密（原文件夹不会被改动）",
        need_gb, where, free_gb);
  // A small folder's need reads "0.0 GB": below 1 GiB both amounts are shown in MB.
  const bool in_gb = needed >= 1073741824;
  return fmt::format(
      "磁盘空间不足：解锁还原需要约 {}，{}只剩 {}。请先清理该盘再解锁（加密容器不会被改动）",
      amount_text(double(needed), in_gb), where, amount_text(double(space->free_to_caller), in_gb));
}

}  // namespace vault_engine
