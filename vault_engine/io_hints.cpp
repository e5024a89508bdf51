#include "vault_engine/io_hints.h"

#include <fmt/format.h>

namespace vault_engine {

namespace {
constexpr std::string_view kCommon =
    "常见原因：百度网盘 / OneDrive 等网盘正在同步，或文件还是「仅联机」的云端占位符；WPS / Office "
    "/ Adobe / "
    "杀毒软件 / 解压工具 / "
    "资源管理器预览正在使用该文件。请先暂停同步、确认文件已下载到本地、关闭相关程序后重试";
}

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
  return fmt::format("{}。{}", first, kCommon);
}

std::string io_error_with_hint(std::string_view action, std::string_view path,
                               const platform::OsError& error) {
  return fmt::format("{} {}：{}。原因：{}", action, path, error.display(), io_error_hint(error));
}

}  // namespace vault_engine
