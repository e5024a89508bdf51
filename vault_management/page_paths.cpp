#include "vault_management/page_paths.h"

#include "app_shell/picked_paths.h"
#include "common/text.h"
#include "platform/path.h"

namespace vault_management {

namespace {

std::expected<void, std::string> admitted(std::string_view path) {
  // "\\.\D:\…" is a way of writing a folder on a drive of this machine: it reaches nothing but
  // the drive, and the vault's own rules judge it like "D:\…".
  const platform::ParsedPath parsed = platform::parse_path(path);
  const std::string_view device =
      parsed.prefix.size() > 4 ? std::string_view(parsed.prefix).substr(4) : std::string_view();
  const bool drive_device = parsed.kind == platform::PathKind::Device && device.size() == 2 &&
                            common::is_ascii_letter(device[0]) && device[1] == ':';
  const bool admitted = app_shell::PickedPaths::global().form_admitted(path) ||
                        (drive_device && !platform::is_device_name(platform::file_name(path)));
  if (!admitted) return std::unexpected("不能使用网络路径或设备路径: " + std::string(path));
  return {};
}

}  // namespace

std::expected<std::string, std::string> page_path(const core::Args& args, std::string_view key) {
  auto path = BC_TRY(args.text(key));
  BC_TRY(admitted(path));
  return path;
}

std::expected<std::optional<std::string>, std::string> opt_page_path(const core::Args& args,
                                                                     std::string_view key) {
  auto path = BC_TRY(args.opt_text(key));
  if (path) BC_TRY(admitted(*path));
  return path;
}

}  // namespace vault_management
