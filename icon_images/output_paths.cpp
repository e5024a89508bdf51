#include "icon_images/output_paths.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace icon_images {

std::expected<void, std::string> reject_path_traversal(std::string_view path,
                                                       std::string_view label) {
  if (common::trim_white_space(path).empty() || path.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("{}非法", label));
  // The untrimmed text is split: a ".." piece anywhere, first or last, is a climb.
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (path.substr(start, i - start) == "..")
        return std::unexpected(fmt::format("{}包含路径穿越（..），已拒绝", label));
      start = i + 1;
    }
  }
  return {};
}

bool canonical_inside(std::string_view inner, std::string_view outer) {
  auto a = platform::parse_path(inner);
  auto b = platform::parse_path(outer);
  if (a.prefix != b.prefix || a.has_root != b.has_root) return false;
  if (a.parts.size() < b.parts.size()) return false;
  for (size_t i = 0; i < b.parts.size(); ++i)
    if (a.parts[i] != b.parts[i]) return false;
  return true;
}

std::expected<void, std::string> validate_output_dir(std::string_view dir) {
  if (!platform::is_absolute(dir)) return std::unexpected("目标路径必须是绝对路径");
  if (platform::parent(dir).empty()) return std::unexpected("不允许写入盘符根目录");

  // The folder itself may not exist yet: judge its nearest existing ancestor.
  std::string probe(dir);
  while (!platform::stat_target(probe)) {
    probe = platform::parent(probe);
    if (probe.empty()) return std::unexpected("目标目录无效");
  }
  auto target = platform::canonicalize(probe);
  if (!target) return std::unexpected(fmt::format("目标目录无效: {}", target.error().display()));

  for (const char* var :
       {"WINDIR", "SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramData"}) {
    auto value = platform::get_env_text(var);
    if (!value) continue;
    auto folder = platform::canonicalize(*value);
    if (folder && canonical_inside(*target, *folder))
      return std::unexpected("目标路径位于系统目录，已拒绝");
  }

  std::vector<std::string> sensitive;
  if (auto appdata = platform::get_env_text("APPDATA"))
    sensitive.push_back(platform::join(*appdata, "Microsoft/Windows/Start Menu/Programs/Startup"));
  if (auto profile = platform::get_env_text("USERPROFILE")) {
    sensitive.push_back(platform::join(*profile, ".ssh"));
    sensitive.push_back(platform::join(*profile, "AppData/Local/Google/Chrome/User Data"));
    sensitive.push_back(platform::join(*profile, "AppData/Local/Microsoft/Edge/User Data"));
  }
  for (const auto& entry : sensitive) {
    auto folder = platform::canonicalize(entry);
    if (folder && canonical_inside(*target, *folder))
      return std::unexpected("目标路径位于敏感目录，已拒绝");
  }
  return {};
}

}  // namespace icon_images
