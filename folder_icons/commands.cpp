/*
 * Turns IPC requests into calls of the folder-icon operations and their outcomes into JSON. Each
 * handler that takes arguments reads them into locals first, so the operation starts with its full
 * set of inputs. Operations that can fail as a whole hand their std::expected to answer together
 * with a converter for the success value, while the batch restore, the refresh and the menu config
 * build their reply directly.
 */
#include "folder_icons/commands.h"

#include "common/try.h"
#include "folder_icons/batch_apply.h"
#include "folder_icons/explorer_refresh.h"
#include "folder_icons/folder_info.h"
#include "folder_icons/icon_apply.h"
#include "folder_icons/icon_restore.h"
#include "folder_icons/shell_menu_config.h"

namespace folder_icons {
namespace {

using core::answer;
using core::Args;
using core::CommandResult;
using nlohmann::json;

}  // namespace

void bind_folder_icons_commands(core::CommandTable& table) {
  table.add_sync("replace_folder_icon", [](const Args& args) -> CommandResult {
    BC_ARG(folder, args.path("folderPath", core::Shares::Refused));
    BC_ARG(icon, args.path("iconPath", core::Shares::Refused));
    BC_ARG(icon_id, args.text("iconId"));
    return answer(replace_folder_icon(folder, icon, icon_id), icon_result_value);
  });
  table.add_sync("batch_replace_icons", [](const Args& args) -> CommandResult {
    BC_ARG(folders, args.path_list("folderPaths", core::Shares::Refused));
    BC_ARG(icon, args.path("iconPath", core::Shares::Refused));
    BC_ARG(icon_id, args.text("iconId"));
    // The id goes before the icon path here, the reverse of replace_folder_icon. Both parameters
    // are string views, so swapping them would still compile.
    return answer(batch_replace_icons(folders, icon_id, icon), batch_result_value);
  });
  table.add_sync("restore_folder_icon", [](const Args& args) -> CommandResult {
    BC_ARG(folder, args.path("folderPath", core::Shares::Refused));
    return answer(restore_folder_icon(folder), icon_result_value);
  });
  table.add_sync("batch_restore_icons", [](const Args& args) -> CommandResult {
    BC_ARG(folders, args.path_list("folderPaths", core::Shares::Refused));
    // A batch restore has no failure of its own: trouble with single folders shows up in failCount
    // and results.
    return batch_result_value(batch_restore_icons(folders));
  });
  table.add_sync("get_folder_info", [](const Args& args) -> CommandResult {
    BC_ARG(folder, args.path("folderPath", core::Shares::Refused));
    return answer(get_folder_info(folder), folder_info_value);
  });
  table.add_sync("list_subfolders", [](const Args& args) -> CommandResult {
    BC_ARG(folder, args.path("folderPath", core::Shares::Refused));
    return answer(list_subfolders(folder), [](const auto& list) { return json(list); });
  });
  table.add_sync("list_broken_applied_records", [](const Args&) -> CommandResult {
    return answer(list_broken_applied_records(), [](const auto& rows) {
      json arr = json::array();
      // Each row becomes a two-element array, folder first and icon id second, not an object with
      // keys.
      for (const auto& [folder, icon_id] : rows) arr.push_back(json::array({folder, icon_id}));
      return arr;
    });
  });
  table.add_sync("refresh_folder_icons", [](const Args& args) -> CommandResult {
    BC_ARG(paths, args.path_list("paths", core::Shares::Refused));
    // The reply does not wait for Explorer: null means that the refresh was requested, not that it
    // has finished.
    spawn_refresh_folders(std::move(paths));
    return json(nullptr);
  });
  table.add_sync("write_shell_menu_config", [](const Args& args) -> CommandResult {
    BC_ARG(config, args.text("config"));
    BC_TRY(write_shell_menu_config(config));
    return json(nullptr);
  });
}

}  // namespace folder_icons
