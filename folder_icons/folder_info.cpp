/*
 * Answers read-only questions about folders: which icon a folder's desktop.ini names, which
 * recorded folders have lost theirs, and which subfolders lie below a folder. Folders given by the
 * caller are validated first and the work goes on with the canonical path, while folders from the
 * database are checked on disk one by one. Trouble with a single desktop.ini or subfolder does not
 * fail a query; it shows as no icon or as a missing entry.
 */
#include "folder_icons/folder_info.h"

#include <array>

#include "common/text.h"
#include "common/try.h"
#include "core/database.h"
#include "folder_icons/desktop_ini.h"
#include "folder_icons/folder_paths.h"
#include "folder_icons/utf16_text.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace folder_icons {
namespace {

// Counted from 0 for the children of the starting folder, so four levels are listed: below D:\R,
// A\B\C\D appears and A\B\C\D\E does not.
constexpr unsigned kMaxDepth = 3;

bool skipped_folder_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kSkipped = {
      "System Volume Information", "$RECYCLE.BIN", "Windows",    "Program Files",
      "Program Files (x86)",       "ProgramData",  "$WinREAgent"};
  for (auto s : kSkipped) {
    if (common::ascii_iequals(name, s)) return true;
  }
  return name.size() > 1 && name.front() == '.';
}

// The icon line of [.ShellClassInfo] as Explorer's folder view reads it.
[[nodiscard]] std::optional<std::string> shell_class_icon_value(std::string_view text) {
  // Unlike read_icon_resource, lines outside the section are ignored and IconFile= is accepted
  // too. Whichever of the two keys comes first decides.
  bool in_section = false;
  for (const auto& raw : split_ini_lines(text)) {
    const auto line = common::trim_white_space(raw);
    if (line.empty()) continue;
    if (is_shell_class_info_header(line)) {
      in_section = true;
    } else if (line.front() == '[' && line.back() == ']') {
      in_section = false;
    } else if (in_section) {
      if (line.starts_with("IconResource=")) {
        auto v = line.substr(13);
        // "D:\x.ico",0 is cut at the first comma and then loses its quotes, giving D:\x.ico.
        // Without a comma, find returns npos and the whole value is kept.
        v = common::trim_white_space(v.substr(0, v.find(',')));
        while (!v.empty() && v.front() == '"') v.remove_prefix(1);
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        return std::string(common::trim_white_space(v));
      }
      if (line.starts_with("IconFile=")) return std::string(line.substr(9));
    }
  }
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json folder_info_value(const FolderInfo& info) {
  nlohmann::ordered_json j;
  j["path"] = info.path;
  j["name"] = info.name;
  j["hasCustomIcon"] = info.has_custom_icon;
  // The key is present even without an icon, then with null, so the interface can rely on it.
  j["currentIconPath"] =
      info.current_icon_path ? nlohmann::ordered_json(*info.current_icon_path) : nullptr;
  return j;
}

std::expected<FolderInfo, std::string> get_folder_info(std::string_view folder) {
  auto canon = BC_TRY(validate_folder_path(folder));
  FolderInfo info;
  info.name = platform::file_name(canon);
  // A drive root has no last component, so its whole path serves as the name.
  if (info.name.empty()) info.name = canon;
  info.path = std::string(strip_long_prefix(canon));

  const std::string ini = platform::join(canon, "desktop.ini");
  if (!platform::stat_target(ini)) return info;
  auto text = read_text_auto(ini);
  if (!text) return info;
  auto value = shell_class_icon_value(*text);
  // From here on an icon is named; whether that file exists is not checked. The early returns
  // above leave has_custom_icon and the path at their defaults.
  if (!value || value->empty()) return info;
  info.has_custom_icon = true;
  // A relative value is meant from the folder itself, so icon.ico in D:\R is reported as
  // D:\R\icon.ico.
  info.current_icon_path = platform::is_absolute(*value) ? *value : platform::join(canon, *value);
  return info;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string>
list_broken_applied_records() {
  auto db = core::open_db();
  if (!db) return std::unexpected("本地数据库不可用");
  auto stmt = BC_TRY(db->prepare("SELECT folder_path, icon_id FROM applied_records"));
  std::vector<std::pair<std::string, std::string>> broken;
  for (;;) {
    auto row = stmt.step();
    if (!row || !*row) break;
    if (stmt.column_is_null(0) || stmt.column_is_null(1)) continue;
    std::string folder = stmt.column_text(0);
    auto info = platform::stat_target(folder);
    // A folder that is gone or is no directory is not reported: broken means that the folder is
    // there but its icon is not.
    if (!info || !info->is_dir()) continue;
    auto icon = read_icon_resource(folder);
    // Three cases count as broken: no IconResource line, an empty value, and a value whose file
    // cannot be found.
    if (!icon || icon->empty() || !platform::stat_target(*icon)) {
      broken.emplace_back(std::move(folder), stmt.column_text(1));
    }
  }
  return broken;
}

void collect_subfolders(const std::string& folder, std::vector<std::string>& out, unsigned depth) {
  if (depth > kMaxDepth) return;
  auto entries = platform::list_dir(folder);
  // A folder that cannot be listed, for lack of rights for example, adds nothing, and the walk
  // goes on with its siblings.
  if (!entries) return;
  for (const auto& e : *entries) {
    std::string path = platform::join(folder, e.name);
    auto info = platform::stat_target(path);
    if (!info || !info->is_dir()) continue;
    // Skipping happens before the descent, so nothing below such a folder is listed either.
    if (skipped_folder_name(e.name)) continue;
    // The listed text is UTF-8 for the interface; the walk goes on with the name as stored.
    out.push_back(common::sanitize_utf8(path));
    // Descending right after adding the folder puts each parent directly before its own subfolders
    // in the list.
    collect_subfolders(path, out, depth + 1);
  }
}

std::expected<std::vector<std::string>, std::string> list_subfolders(std::string_view folder) {
  auto canon = BC_TRY(validate_folder_path(folder));
  std::vector<std::string> out;
  collect_subfolders(canon, out, 0);
  return out;
}

}  // namespace folder_icons
