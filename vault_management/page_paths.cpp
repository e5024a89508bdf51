#include "vault_management/page_paths.h"

#include "app_shell/picked_paths.h"

namespace vault_management {

namespace {

std::expected<void, std::string> admitted(std::string_view path) {
  if (!app_shell::PickedPaths::global().form_admitted(path))
    return std::unexpected("不能使用网络路径或设备路径: " + std::string(path));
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
