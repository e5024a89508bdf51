#include "folder_icons/shell_menu_config.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "core/app_paths.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace folder_icons {

namespace {

using nlohmann::json;

constexpr size_t kMaxNameChars = 64;
constexpr size_t kMaxIconsPerList = 15;
constexpr size_t kMaxCategories = 10;

[[nodiscard]] std::expected<void, std::string> check_name(const json& v, std::string_view where) {
  if (!v.is_string()) return std::unexpected(fmt::format("菜单配置无效: {} 的名称不是文本", where));
  const auto& s = v.get_ref<const std::string&>();
  // Longer than its first kMaxNameChars characters: too long.
  if (!common::is_valid_utf8(s) || common::utf8_prefix(s, kMaxNameChars).size() != s.size())
    return std::unexpected(fmt::format("菜单配置无效: {} 的名称过长或编码错误", where));
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return std::unexpected(fmt::format("菜单配置无效: {} 的名称含控制字符", where));
  return {};
}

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
[[nodiscard]] std::expected<void, std::string> check_path(const json& v, std::string_view where) {
  if (!v.is_string()) return std::unexpected(fmt::format("菜单配置无效: {} 的路径不是文本", where));
  const auto& p = v.get_ref<const std::string&>();
  const std::string lower = platform::to_lower(p);
  const bool inside = [&] {
    if (!common::is_valid_utf8(p) || !platform::is_absolute(p) || has_parent_step(p)) return false;
    const std::string base = platform::to_lower(shell_menu_config_dir());
    for (const char* store : {"icon_cache", "applied_icons", "uploads"}) {
      const std::string prefix = platform::join(base, store) + "\\";
      if (lower.starts_with(prefix) || lower.starts_with(platform::join(base, store) + "/")) return true;
    }
    return false;
  }();
  if (!inside) return std::unexpected(fmt::format("菜单配置无效: {} 的路径不在程序的图标目录中", where));
  if (!lower.ends_with(".ico") || !platform::is_file(p))
    return std::unexpected(fmt::format("菜单配置无效: {} 的图标文件不存在", where));
  return {};
}

[[nodiscard]] std::expected<void, std::string> check_icons(const json& list,
                                                           std::string_view where) {
  if (!list.is_array() || list.size() > kMaxIconsPerList)
    return std::unexpected(fmt::format("菜单配置无效: {} 不是不超过 {} 项的列表", where, kMaxIconsPerList));
  for (size_t i = 0; i < list.size(); ++i) {
    const json& icon = list[i];
    const std::string at = fmt::format("{}[{}]", where, i);
    if (!icon.is_object() || !icon.contains("name") || !icon.contains("path"))
      return std::unexpected(fmt::format("菜单配置无效: {} 缺少名称或路径", at));
    if (auto r = check_name(icon["name"], at); !r) return r;
    if (auto r = check_path(icon["path"], at); !r) return r;
  }
  return {};
}

}  // namespace

std::string shell_menu_config_dir() {
  return core::app_data_dir_or_cwd();
}

std::expected<void, std::string> check_shell_menu_config(std::string_view config) {
  const json doc = json::parse(config, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected("菜单配置无效: 不是 JSON 对象");
  for (const char* key : {"free", "vip", "custom"}) {
    if (!doc.contains(key)) continue;
    if (auto r = check_icons(doc[key], key); !r) return r;
  }
  if (doc.contains("categories")) {
    const json& cats = doc["categories"];
    if (!cats.is_array() || cats.size() > kMaxCategories)
      return std::unexpected(fmt::format("菜单配置无效: categories 不是不超过 {} 项的列表", kMaxCategories));
    for (size_t i = 0; i < cats.size(); ++i) {
      const std::string at = fmt::format("categories[{}]", i);
      if (!cats[i].is_object()) return std::unexpected(fmt::format("菜单配置无效: {} 不是对象", at));
      if (auto r = check_name(cats[i].value("name", json("")), at); !r) return r;
      if (auto r = check_icons(cats[i].value("icons", json::array()), at + ".icons"); !r) return r;
    }
  }
  return {};
}

std::expected<void, std::string> write_shell_menu_config(std::string_view config) {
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
