#pragma once
// The store of applied folder icons, which the program and the Explorer plug-in both fill: one
// copy per folder and icon content, so that a folder keeps its icon when the file it was applied
// from is moved or cleaned away, and a restore finds a folder's copies whoever made them.
#include <string>
#include <string_view>

namespace common {

// The store's folder inside the per-user data folder.
inline constexpr std::string_view kAppliedIconsFolder = "applied_icons";

// "<short_hash of the canonical folder path, "\\?\" included>_<icon_hash>.ico", `icon_hash`
// being short_hash of the icon's bytes.
std::string applied_icon_name(std::string_view canonical_folder, std::string_view icon_hash);

}  // namespace common
