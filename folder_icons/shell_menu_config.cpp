/*
 * Checks the text of the Explorer menu configuration and stores it for the plug-in to read. The
 * text is judged twice: first as JSON, for known members, list sizes, names and icon paths, then
 * through the plug-in's own scanner, whose findings must pass the same path check. Both readings
 * are needed because the two can see different things in the same bytes. Writing starts only after
 * both have passed, and the first failure is returned as a message that names the place.
 */
#include "folder_icons/shell_menu_config.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/shell_menu_reader.h"
#include "common/text.h"
#include "common/try.h"
#include "core/app_paths.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace folder_icons {

namespace {

using nlohmann::json;

// Counted in characters, not bytes: 64 Chinese characters take 192 bytes in UTF-8 and still pass.
constexpr size_t kMaxNameChars = 64;
constexpr size_t kMaxIconsPerList = 15;
constexpr size_t kMaxCategories = 10;

// An empty name passes. The `where` text only labels the error message.
[[nodiscard]] std::expected<void, std::string> check_name(const json& v, std::string_view where) {
  if (!v.is_string()) return std::unexpected(fmt::format("菜单配置无效: {} 的名称不是文本", where));
  const auto& s = v.get_ref<const std::string&>();
  // Longer than its first kMaxNameChars characters: too long.
  if (!common::is_valid_utf8(s) || common::utf8_prefix(s, kMaxNameChars).size() != s.size())
    return std::unexpected(fmt::format("菜单配置无效: {} 的名称过长或编码错误", where));
  // The bytes must be read as unsigned: as a signed char, a UTF-8 byte such as 0xE4 would be -28
  // and count as a control character.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F)
      return std::unexpected(fmt::format("菜单配置无效: {} 的名称含控制字符", where));
  return {};
}

// Compares whole steps between either kind of slash: "C:\a\..\b" yields "C:", "a", ".." and is
// caught, while "C:\a..b" is not. When the last step ends at p.size(), start becomes one more than
// that and the loop stops.
bool has_parent_step(std::string_view p) {
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = p.size();
    if (p.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The Explorer plug-in loads whatever these paths name: only icons the program itself stored.
[[nodiscard]] std::expected<void, std::string> check_path(std::string_view p,
                                                          std::string_view where) {
  const std::string lower = platform::to_lower(p);
  const bool inside = [&] {
    // Parent steps have to be ruled out first, since the prefix test below compares text and does
    // not resolve the path.
    if (!common::is_valid_utf8(p) || !platform::is_absolute(p) || has_parent_step(p)) return false;
    const std::string base = platform::to_lower(shell_menu_config_dir());
    for (const std::string_view store : common::kMenuIconFolders) {
      // The closing separator matters: without it a sibling folder whose name merely begins with
      // the store's name would match. Both sides are lowercased, so letter case does not count.
      const std::string prefix = platform::join(base, store) + "\\";
      if (lower.starts_with(prefix) || lower.starts_with(platform::join(base, store) + "/"))
        return true;
    }
    return false;
  }();
  if (!inside)
    return std::unexpected(fmt::format("菜单配置无效: {} 的路径不在程序的图标目录中", where));
  if (!lower.ends_with(".ico") || !platform::is_file(p))
    return std::unexpected(fmt::format("菜单配置无效: {} 的图标文件不存在", where));
  return {};
}

// Only the members the interface writes: the plug-in's scanner finds its keys anywhere in the
// text, so an extra member could hand it a path that the checks below never looked at.
[[nodiscard]] std::expected<void, std::string> check_members(
    const json& object, std::initializer_list<std::string_view> known, std::string_view where) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    // An empty `where` stands for the top level of the document, which has no place name to show.
    if (where.empty())
      return std::unexpected(fmt::format("菜单配置无效: 未知成员 {}", common::debug_quoted(key)));
    return std::unexpected(
        fmt::format("菜单配置无效: {} 含未知成员 {}", where, common::debug_quoted(key)));
  }
  return {};
}

[[nodiscard]] std::expected<void, std::string> check_icons(const json& list,
                                                           std::string_view where) {
  if (!list.is_array() || list.size() > kMaxIconsPerList)
    return std::unexpected(
        fmt::format("菜单配置无效: {} 不是不超过 {} 项的列表", where, kMaxIconsPerList));
  for (size_t i = 0; i < list.size(); ++i) {
    const json& icon = list[i];
    const std::string at = fmt::format("{}[{}]", where, i);
    // The members must be known to exist before they are indexed below, because operator[] on a
    // const json object has no defined result for a missing key.
    if (!icon.is_object() || !icon.contains("name") || !icon.contains("path"))
      return std::unexpected(fmt::format("菜单配置无效: {} 缺少名称或路径", at));
    BC_TRY(check_members(icon, {"name", "path"}, at));
    BC_TRY(check_name(icon["name"], at));
    if (!icon["path"].is_string())
      return std::unexpected(fmt::format("菜单配置无效: {} 的路径不是文本", at));
    BC_TRY(check_path(icon["path"].get_ref<const std::string&>(), at));
  }
  return {};
}

// The document as JSON, each key at most once per object (a parser keeps one of two, the
// plug-in's scanner the other).
[[nodiscard]] std::expected<json, std::string> parse_once(std::string_view config) {
  std::vector<std::set<std::string>> open;
  std::optional<std::string> repeated;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      open.pop_back();
    } else if (event == json::parse_event_t::key && !repeated &&
               !open.back().insert(parsed.get<std::string>()).second) {
      repeated = parsed.get<std::string>();
    }
    return true;
  };
  // With exceptions off, a syntax error gives a discarded value, which the next test turns into an
  // error.
  json doc = json::parse(config, watch, false);
  if (doc.is_discarded() || !doc.is_object())
    return std::unexpected("菜单配置无效: 不是 JSON 对象");
  if (repeated)
    return std::unexpected(
        fmt::format("菜单配置无效: 成员 {} 重复出现", common::debug_quoted(*repeated)));
  return doc;
}

// Every icon the plug-in's own scanner finds in these bytes, whatever the JSON reading saw.
[[nodiscard]] std::expected<void, std::string> check_what_the_menu_reads(std::string_view config) {
  // Only paths are checked again here; names and list sizes were judged in the JSON reading.
  const auto check_list = [](const std::vector<common::ShellMenuIcon>& icons,
                             std::string_view where) -> std::expected<void, std::string> {
    for (size_t i = 0; i < icons.size(); ++i)
      BC_TRY(check_path(icons[i].path, fmt::format("{}[{}]", where, i)));
    return {};
  };
  const common::ShellMenuConfig lists = common::read_menu_lists(config);
  BC_TRY(check_list(lists.free, "free"));
  BC_TRY(check_list(lists.vip, "vip"));
  BC_TRY(check_list(lists.custom, "custom"));
  const auto cats = common::read_menu_categories(config);
  for (size_t i = 0; i < cats.size(); ++i)
    BC_TRY(check_list(cats[i].icons, fmt::format("categories[{}].icons", i)));
  return {};
}

}  // namespace

// Serves both as the root that icon paths must lie under and as the folder the configuration is
// written to.
std::string shell_menu_config_dir() {
  return core::app_data_dir_or_cwd();
}

std::expected<void, std::string> check_shell_menu_config(std::string_view config) {
  const json doc = BC_TRY(parse_once(config));
  BC_TRY(check_members(doc, {"free", "vip", "custom", "categories"}, ""));
  for (const char* key : {"free", "vip", "custom"}) {
    // Each list may be absent, so {} passes the JSON checks.
    if (!doc.contains(key)) continue;
    BC_TRY(check_icons(doc[key], key));
  }
  if (doc.contains("categories")) {
    const json& cats = doc["categories"];
    if (!cats.is_array() || cats.size() > kMaxCategories)
      return std::unexpected(
          fmt::format("菜单配置无效: categories 不是不超过 {} 项的列表", kMaxCategories));
    for (size_t i = 0; i < cats.size(); ++i) {
      const std::string at = fmt::format("categories[{}]", i);
      if (!cats[i].is_object())
        return std::unexpected(fmt::format("菜单配置无效: {} 不是对象", at));
      BC_TRY(check_members(cats[i], {"name", "icons"}, at));
      // A missing name is judged as empty text and a missing icon list as an empty one, so both
      // pass; a member present with the wrong type does not.
      BC_TRY(check_name(cats[i].value("name", json("")), at));
      BC_TRY(check_icons(cats[i].value("icons", json::array()), at + ".icons"));
    }
  }
  // Takes the original text, not the parsed document, because those bytes are what gets written.
  return check_what_the_menu_reads(config);
}

std::expected<void, std::string> write_shell_menu_config(std::string_view config) {
  // Nothing on disk is touched, not even the folder, until the whole text has passed.
  if (auto ok = check_shell_menu_config(config); !ok) return ok;
  const std::string dir = shell_menu_config_dir();
  if (auto st = platform::create_dir_all(dir); !st) {
    return std::unexpected(fmt::format("创建目录失败: {}", st.error().display()));
  }
  // Explorer's menu reads this file at any moment: it sees the old text or the new, never half.
  if (auto st = platform::write_file_atomic(platform::join(dir, "shell_menu_config.json"), config);
      !st) {
    return std::unexpected(fmt::format("写入菜单配置失败: {}", st.error().display()));
  }
  return {};
}

}  // namespace folder_icons
