#pragma once
// Sticker presets: pictures in USERPROFILE\Documents\Brindlecove\sticker-presets with their
// attribution file "presets_meta.json".
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace folder_icons {

struct PresetMeta {
  std::string author;
  std::string source;
  bool deleted = false;
};
using PresetMetaMap = std::map<std::string, PresetMeta>;

// Reads an attribution map; the error is the parser's text. Unknown fields are ignored; a known
// field given twice in one entry or of the wrong type makes the whole text unreadable.
[[nodiscard]] std::expected<PresetMetaMap, std::string> parse_preset_meta(std::string_view text);
// Pretty-printed, two spaces per level, fields in the order author, source, deleted.
[[nodiscard]] std::expected<std::string, std::string> serialize_preset_meta(
    const PresetMetaMap& map);
nlohmann::ordered_json preset_meta_json(const PresetMetaMap& map);

[[nodiscard]] std::expected<nlohmann::json, std::string> list_sticker_presets();
[[nodiscard]] std::expected<void, std::string> save_sticker_preset_meta(
    const std::string& file_name, const std::string& author, const std::string& source);
[[nodiscard]] std::expected<nlohmann::json, std::string> delete_sticker_presets(
    const std::vector<std::string>& file_names);

}  // namespace folder_icons
