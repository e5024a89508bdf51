#pragma once
// Read-only looks at folders: a folder's current icon, recorded folders whose icon broke, and
// the sub-folders offered for a batch.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace folder_icons {

struct FolderInfo {
  std::string path;  // canonical, without "\\?\"
  std::string name;
  bool has_custom_icon = false;
  std::optional<std::string> current_icon_path;
};
// {"path","name","hasCustomIcon","currentIconPath"} in this order.
nlohmann::ordered_json folder_info_value(const FolderInfo& info);

[[nodiscard]] std::expected<FolderInfo, std::string> get_folder_info(std::string_view folder);

// [folder_path, icon_id] of every recorded folder that exists but whose icon no longer works;
// or "本地数据库不可用" / the database's error text.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, std::string>
list_broken_applied_records();

// Sub-folders to depth 3 below the folder, depth first in listing order, each with "\\?\".
[[nodiscard]] std::expected<std::vector<std::string>, std::string> list_subfolders(
    std::string_view folder);
void collect_subfolders(const std::string& folder, std::vector<std::string>& out, unsigned depth);

}  // namespace folder_icons
