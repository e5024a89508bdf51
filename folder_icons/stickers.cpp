/*
 * Keeps a per-user folder of sticker pictures together with one JSON file of attributions and
 * deletion marks. Nothing is cached in memory: listing, saving and deleting each resolve the
 * folder and read the JSON afresh, and the latter two write the whole map back after changing it.
 * Parsing is strict and yields a sorted map; writing and listing share one ordered JSON form built
 * from that map. Deleting a picture keeps its entry as a mark, and the listing returns files and
 * marks side by side without filtering one by the other.
 */
#include "folder_icons/stickers.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "common/text.h"
#include "common/try.h"
#include "core/dispatcher.h"
#include "folder_icons/output_folder.h"
#include "icon_images/uploads.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace folder_icons {

namespace {

using nlohmann::json;

// Must stay lowercase: delete_sticker_presets compares it with a lower-cased name.
constexpr std::string_view kMetaFile = "presets_meta.json";

// Names whose repetition makes an entry unreadable. A new field belongs here, in PresetMeta, in
// parse_preset_meta and in preset_meta_json; otherwise the next write drops it, because the file
// is rebuilt from the map alone.
bool is_known_field(std::string_view k) {
  return k == "author" || k == "source" || k == "deleted" || k == "sharedDeleted";
}

// Judges by the text after the last dot, ignoring case: "Cat.v2.PNG" gives "png" and passes, "cat"
// has no dot and fails.
bool is_preset_picture(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;  // ".png" alone has no extension
  const std::string ext = platform::to_lower(name.substr(dot + 1));
  return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "webp" ||
         ext == "bmp";
}

[[nodiscard]] std::expected<std::string, std::string> presets_dir() {
  auto profile = user_profile_dir();
  if (!profile) return std::unexpected(fmt::format("取不到用户目录: {}", profile.error()));
  return platform::join(*profile, "Documents", "Brindlecove", "sticker-presets");
}

// A missing or unreadable file starts from an empty map, and so does an unparsable one; only the
// listing reports the latter.
PresetMetaMap read_meta(const std::string& dir, bool report) {
  auto text = platform::read_file(platform::join(dir, kMetaFile));
  if (!text) return {};
  auto map = parse_preset_meta(*text);
  if (!map) {
    if (report)
      std::fprintf(stderr, "[presets] 解析 presets_meta.json 失败: %s\n", map.error().c_str());
    return {};
  }
  // Moves the map out of the expected object; returning the plain lvalue would copy it.
  return std::move(*map);
}

[[nodiscard]] std::expected<void, std::string> write_meta(const std::string& dir,
                                                          const PresetMetaMap& map) {
  // Serializing comes first, so a map that cannot become JSON leaves the stored file untouched.
  auto text = serialize_preset_meta(map);
  if (!text) return std::unexpected(fmt::format("序列化署名失败: {}", text.error()));
  // Written in place: the interface's other readers expect the file itself, never a sibling.
  if (auto written = platform::write_file(platform::join(dir, kMetaFile), *text); !written)
    return std::unexpected(fmt::format("保存署名失败: {}", written.error().display()));
  return {};
}

}  // namespace

std::expected<PresetMetaMap, std::string> parse_preset_meta(std::string_view text) {
  // The reader takes the last of two equal keys; a field given twice in one entry must fail.
  std::vector<bool> is_object;
  // One set of keys per open container, pushed and popped in step with is_object, so equal keys in
  // sibling entries do not clash.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        is_object.push_back(true);
        seen.emplace_back();
        break;
      case json::parse_event_t::array_start:
        is_object.push_back(false);
        seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        is_object.pop_back();
        seen.pop_back();
        break;
      case json::parse_event_t::key:
        // Depth 2 with objects at both levels is the inside of a picture's entry. In {"author":
        // {"source": "x"}} the outer "author" is a picture name at depth 1 and is not checked;
        // keys nested deeper belong to ignored fields.
        if (is_object.size() == 2 && is_object[0] && is_object[1] && parsed.is_string()) {
          const auto& k = parsed.get_ref<const std::string&>();
          if (is_known_field(k) && !seen.back().insert(k).second && duplicate.empty())
            duplicate = k;
        }
        break;
      default:
        break;
    }
    // Returning false would make the parser discard the value; this callback only observes.
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    return std::unexpected(e.what());
  }
  // Reported before any type check, even when a later entry of the same picture name has replaced
  // the faulty one.
  if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
  namespace jr = core::json_read;
  if (!doc.is_object()) return std::unexpected(jr::invalid_type(doc, "a map"));
  PresetMetaMap map;
  for (const auto& [name, entry] : doc.items()) {
    if (!entry.is_object()) return std::unexpected(jr::invalid_type(entry, "struct PresetMeta"));
    PresetMeta meta;
    // An absent field keeps its default, while an explicit null counts as a wrong type and fails
    // the whole text.
    if (auto it = entry.find("author"); it != entry.end()) {
      if (!it->is_string()) return std::unexpected(jr::invalid_type(*it, "a string"));
      meta.author = it->get<std::string>();
    }
    if (auto it = entry.find("source"); it != entry.end()) {
      if (!it->is_string()) return std::unexpected(jr::invalid_type(*it, "a string"));
      meta.source = it->get<std::string>();
    }
    for (auto [key, flag] :
         {std::pair{"deleted", &meta.deleted}, std::pair{"sharedDeleted", &meta.shared_deleted}}) {
      if (auto it = entry.find(key); it != entry.end()) {
        if (!it->is_boolean()) return std::unexpected(jr::invalid_type(*it, "a boolean"));
        *flag = it->get<bool>();
      }
    }
    map[name] = std::move(meta);
  }
  return map;
}

nlohmann::ordered_json preset_meta_json(const PresetMetaMap& map) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, meta] : map) {
    out[name] = nlohmann::ordered_json{
        {"author", meta.author}, {"source", meta.source}, {"deleted", meta.deleted}};
    // Added after the three fixed fields, which the ordered JSON type keeps in insertion order.
    if (meta.shared_deleted) out[name]["sharedDeleted"] = true;
  }
  return out;
}

std::expected<std::string, std::string> serialize_preset_meta(const PresetMetaMap& map) {
  // The dump throws on strings that are not valid UTF-8, which callers can pass in as names or
  // attribution; here that becomes an error value.
  try {
    return preset_meta_json(map).dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(e.what());
  }
}

std::expected<nlohmann::json, std::string> list_sticker_presets() {
  auto dir = presets_dir();
  if (!dir) return std::unexpected(dir.error());
  if (auto made = platform::create_dir_all(*dir); !made)
    return std::unexpected(fmt::format("创建预选图目录失败: {}", made.error().display()));
  const PresetMetaMap meta = read_meta(*dir, true);

  std::vector<std::string> files;
  if (auto entries = platform::list_dir(*dir)) {
    for (const auto& e : *entries) {
      if (!is_preset_picture(e.name)) continue;
      const std::string path = platform::join(*dir, e.name);
      // A link is judged by what it points to, so one whose target is missing or is a folder is
      // left out.
      auto target = e.info.is_link() ? platform::stat_target(path)
                                     : platform::Result<platform::FileInfo>(e.info);
      if (target && !target->is_dir()) files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  nlohmann::json out = nlohmann::json::object();
  out["dir"] = *dir;
  out["files"] = files;
  // Goes through text to turn the ordered JSON into the plain type of the answer, whose keys are
  // sorted. The strings came from parsed JSON, so they are valid UTF-8 and the dump does not throw
  // on them.
  out["meta"] = nlohmann::json::parse(preset_meta_json(meta).dump());
  return out;
}

std::expected<void, std::string> save_sticker_preset_meta(const std::string& file_name,
                                                          const std::string& author,
                                                          const std::string& source) {
  auto dir = BC_TRY(presets_dir());
  if (auto made = platform::create_dir_all(dir); !made)
    return std::unexpected(fmt::format("创建预选图目录失败: {}", made.error().display()));
  PresetMetaMap meta = read_meta(dir, false);
  // Creates the entry when the name is new; an existing one keeps its deletion flags, as only
  // author and source are replaced.
  PresetMeta& entry = meta[file_name];
  entry.author = author;
  entry.source = source;
  return write_meta(dir, meta);
}

std::expected<nlohmann::json, std::string> delete_sticker_presets(
    const std::vector<std::string>& file_names,
    const std::optional<std::vector<std::string>>& shared_names) {
  auto dir = BC_TRY(presets_dir());
  PresetMetaMap meta = read_meta(dir, false);

  // A shared picture has no file here: its mark must not hide or delete a local namesake.
  nlohmann::json shared_marked = nlohmann::json::array();
  for (const auto& name : shared_names.value_or(std::vector<std::string>{})) {
    if (name.empty()) continue;
    meta[name].shared_deleted = true;
    shared_marked.push_back(name);
  }

  nlohmann::json deleted = nlohmann::json::array();
  nlohmann::json failed = nlohmann::json::array();
  for (const auto& name : file_names) {
    // Only a bare name inside the folder is accepted, and the attribution file is refused in any
    // letter case, for example "Presets_Meta.JSON". A refused name does not stop the rest.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
        name == ".." || common::ascii_lower(name) == kMetaFile) {
      // Appends a two-element array, [name, reason], not an object.
      failed.push_back({name, "非法文件名，已跳过"});
      continue;
    }
    const std::string path = platform::join(dir, name);
    auto target = platform::stat_target(path);
    // A name with no file behind it skips the removal but is still marked and reported as deleted.
    if (target && !target->is_dir()) {
      // Windows refuses to delete a read-only file, so the attributes go first.
      icon_images::clear_file_attributes(path);
      if (auto removed = platform::remove_file(path); !removed) {
        failed.push_back({name, fmt::format("删除失败: {}", removed.error().display())});
        continue;
      }
    }
    // Reached only when no removal failed, so a picture that could not be removed stays unmarked.
    meta[name].deleted = true;
    deleted.push_back(name);
  }
  // With nothing newly marked, the attribution file is not rewritten.
  if (!deleted.empty() || !shared_marked.empty()) {
    BC_TRY(write_meta(dir, meta));
  }
  nlohmann::json out{{"deleted", deleted}, {"failed", failed}};
  // Depends on the argument being given, not on its content: an empty list still yields an empty
  // "sharedDeleted" array.
  if (shared_names) out["sharedDeleted"] = shared_marked;
  return out;
}

}  // namespace folder_icons
