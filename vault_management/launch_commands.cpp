/*
 * Answers three synchronous commands around the start of a vault action. One empties a shared slot
 * holding a waiting request, one tests the process arguments, and one describes a lock file. The
 * description is built in steps: the path is checked first, then the file is read and parsed, and
 * the id found in it leads to the container. A failure in any of these steps ends the call with a
 * text.
 */
#include "vault_management/launch_commands.h"

#include <fmt/format.h>

#include "app_shell/picked_paths.h"
#include "common/text.h"
#include "common/try.h"
#include "core/launch_requests.h"
#include "core/startup.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/container_records.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/unlock_folder.h"

namespace vault_management {

namespace {

// A member that is missing, null or of another type gives the fallback, since get<std::string>()
// would throw on a number; an empty string is returned as it stands.
std::string text_member(const nlohmann::json& info, const char* key, std::string_view fallback) {
  if (info.is_object())
    if (auto it = info.find(key); it != info.end() && it->is_string())
      return it->get<std::string>();
  return std::string(fallback);
}

}  // namespace

bool is_vault_launch_args(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--vault-encrypt" || a == "--vault-open") return true;
  return false;
}

std::expected<nlohmann::json, std::string> vault_open_info(std::string_view shell_path) {
  // Byte-exact: "x.ZQLOCK" and a file named only ".zqlock" are not lock files.
  if (platform::extension(shell_path) != "zqlock") return std::unexpected("不是加密文件夹外壳");
  // A share or a device the page names is refused before anything connects to it.
  if (!app_shell::PickedPaths::global().form_admitted(shell_path))
    return std::unexpected("读取外壳失败: 不能读取网络路径或设备路径");
  auto bytes = platform::read_file(shell_path);
  if (!bytes) return std::unexpected(fmt::format("读取外壳失败: {}", bytes.error().display()));
  auto info = BC_TRY(vault_engine::parse_shell_info(*bytes));

  // Only read here, so an empty id is let through; the hex check keeps the id a plain name.
  std::string id = BC_TRY(vault_engine::shell_info_id(info));

  std::string container = vault_engine::locate_container(id, info);
  auto header = platform::stat_target(platform::join(container, vault_engine::kHeaderFile));

  nlohmann::json out = nlohmann::json::object();
  // A missing container is no error: the answer still carries the name and path, with "exists"
  // false. A folder in the header's place counts as missing too.
  out["exists"] = header.has_value() && !header->is_dir();
  out["name"] = text_member(info, "name", "加密文件夹");
  out["originalPath"] = text_member(info, "original_path", "");
  out["vaultId"] = id;
  return out;
}

void bind_launch_commands(core::CommandTable& table) {
  table.add_sync("vault_take_pending", [](const core::Args&) -> core::CommandResult {
    auto access = core::lock_pending_vault_request();
    if (access.poisoned) return std::unexpected("poisoned lock: another task failed inside");
    std::optional<core::PendingVaultRequest> taken = std::move(access.slot);
    // A moved-from optional still holds a value, so without the reset the next call would hand out
    // a hollow request instead of null.
    access.slot.reset();
    if (!taken) return nlohmann::json();
    return nlohmann::json{{"kind", taken->kind}, {"path", taken->path}};
  });

  table.add_sync("is_vault_launch", [](const core::Args&) -> core::CommandResult {
    return is_vault_launch_args(core::collect_args());
  });

  table.add_sync("vault_open_info", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(shell_path, args.path("shellPath", core::Shares::HandedOver));
    return vault_open_info(shell_path);
  });
}

}  // namespace vault_management
