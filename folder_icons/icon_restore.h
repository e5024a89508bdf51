#pragma once
// Giving folders their default look back.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "folder_icons/batch_apply.h"
#include "folder_icons/icon_apply.h"

namespace folder_icons {

// The body of restore_folder_icon: fails only when the folder path is refused.
[[nodiscard]] std::expected<IconOpResult, std::string> restore_folder_icon(std::string_view folder);
// Restores each folder in order; a refusal becomes a failed row. Never fails.
BatchIconResult batch_restore_icons(const std::vector<std::string>& folders);

}  // namespace folder_icons
