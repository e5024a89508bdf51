#pragma once
// Sticker presets: pictures in USERPROFILE\Documents\Brindlecove\sticker-presets with their
// attribution file "presets_meta.json".
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace folder_icons {

struct PresetMeta {
  std::string author;
  std::string source;
  // The local picture of this name was deleted here (its shared namesake is hidden as well).
  bool deleted = false;
  // Only the shared picture of this name was deleted here; a local picture of the name stays.
  bool shared_deleted = false;
};
using PresetMetaMap = std::map<std::string, PresetMeta>;

// Reads an attribution map; the error is the parser's text. Unknown fields are ignored; a known
// field given twice in one entry or of the wrong type makes the whole text unreadable.
[[nodiscard]] std::expected<PresetMetaMap, std::string> parse_preset_meta(std::string_view text);
// Pretty-printed, two spaces per level, fields in the order author, source, deleted, then
// sharedDeleted only where it is set.
[[nodiscard]] std::expected<std::string, std::string> serialize_preset_meta(
    const PresetMetaMap& map);
nlohmann::ordered_json preset_meta_json(const PresetMetaMap& map);

[[nodiscard]] std::expected<nlohmann::json, std::string> list_sticker_presets();
[[nodiscard]] std::expected<void, std::string> save_sticker_preset_meta(
    const std::string& file_name, const std::string& author, const std::string& source);
// Deletes the local pictures `file_names` and marks their names deleted; marks `shared_names`
// (pictures of the shared library) deleted on this computer without touching any file. The
// answer lists the marked names of each ("deleted", and "sharedDeleted" when shared names were
// given) and the refused or failed local names.
[[nodiscard]] std::expected<nlohmann::json, std::string> delete_sticker_presets(
    const std::vector<std::string>& file_names,
    const std::optional<std::vector<std::string>>& shared_names = std::nullopt);

}  // namespace folder_icons
