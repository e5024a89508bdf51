#include "icon_images/output_paths.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "common/try.h"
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

std::expected<std::string, std::string> user_profile_dir() {
  auto profile = platform::get_env("USERPROFILE");
  if (!profile) return std::unexpected("environment variable not found");
  if (!common::is_valid_utf8(*profile))
    return std::unexpected("environment variable was not valid unicode");
  return *profile;
}

std::expected<std::string, std::string> output_root() {
  auto profile = user_profile_dir();
  if (!profile) return std::unexpected(fmt::format("取不到用户目录: {}", profile.error()));
  return platform::join(*profile, "Documents", "Brindlecove");
}

namespace {

// Where a write leads.
enum class Place {
  Outside,
  Chosen,   // a path a save dialog returned this run: the user chose that very file
  Results,  // among the tools' results
  Picked,   // a result under its own name, new in a folder picked this run
};

// Where a write may lead (`canonical`, links resolved): to a place a save dialog returned this
// run, among the tools' results, or, for a result copied under its own name, into a folder picked
// this run.
Place target_place(std::string_view canonical, const OutputRule& rule,
                   const app_shell::PickedPaths& picked) {
  if (picked.may_write(canonical)) return Place::Chosen;
  if (auto root = output_root()) {
    auto resolved = platform::canonicalize_for_create(*root);
    if (resolved && platform::path_starts_with(canonical, *resolved) &&
        !platform::path_equals(canonical, *resolved))
      return Place::Results;
  }
  if (!rule.result_name.empty() &&
      platform::path_equals(platform::file_name(canonical), rule.result_name) &&
      picked.picked_folder(platform::parent(canonical)))
    return Place::Picked;
  return Place::Outside;
}

// The kinds of file the tools make: icons and pictures. Only these go where the user did not
// choose the very file (a desktop.ini, a shortcut or a script never does).
bool tool_kind(std::string_view name) {
  const std::string ext = common::ascii_lower(platform::extension(name));
  return ext == "ico" || ext == "png";
}

// The place of a write, or its refusal: outside the places above, or a kind the tools do not
// make where the user did not choose the file.
std::expected<Place, std::string> judge_target(std::string_view canonical, std::string_view path,
                                               const OutputRule& rule,
                                               const app_shell::PickedPaths& picked) {
  const Place place = target_place(canonical, rule, picked);
  if (place == Place::Outside)
    return std::unexpected(fmt::format("{}不在允许写入的范围内: {}", rule.label, path));
  if (place != Place::Chosen && !tool_kind(canonical))
    return std::unexpected(fmt::format("{}只能是 .ico 或 .png 文件: {}", rule.label, path));
  return place;
}

std::unexpected<std::string> already_there(std::string_view path, const OutputRule& rule) {
  return std::unexpected(fmt::format("{}已有同名文件，未覆盖: {}", rule.label, path));
}

}  // namespace

std::expected<void, std::string> prepare_output_target(std::string_view path,
                                                       const OutputRule& rule,
                                                       const app_shell::PickedPaths& picked) {
  BC_TRY(reject_path_traversal(path, rule.label));
  if (!platform::is_absolute(path))
    return std::unexpected(fmt::format("{}必须是绝对路径", rule.label));
  // Judged by its text alone: on Windows, opening a share connects and authenticates, and a
  // device answers, before any later check could refuse.
  if (platform::path_kind(path) != platform::PathKind::DriveAbsolute ||
      platform::path_form(path) != platform::PathForm::Local)
    return std::unexpected(fmt::format("{}不能是网络路径或设备路径", rule.label));
  if (!rule.extension.empty() &&
      common::ascii_lower(platform::extension(path)) != common::ascii_lower(rule.extension))
    return std::unexpected(std::string(rule.wrong_extension));
  // Every name on the way is one Windows keeps as written: a ':' makes or extends a stream of the
  // file before it ("desktop.ini:x.ico"), and a reserved character, a device name or a trailing
  // dot or blank names something other than what the page named.
  for (const auto& name : platform::parse_path(path).parts)
    if (!platform::is_valid_file_name(name))
      return std::unexpected(fmt::format("{}包含无效的名称: {}", rule.label, path));
  const std::string dir = platform::parent(path);
  if (dir.empty()) return std::unexpected(fmt::format("{}无效", rule.label));
  BC_TRY(validate_output_dir(dir));
  // Before any folder is made for it.
  auto target = platform::canonicalize_for_create(path);
  if (!target) return std::unexpected(fmt::format("{}不在允许写入的范围内: {}", rule.label, path));
  // In a picked folder nothing of the user's is replaced: only a save dialog chooses a file.
  if (BC_TRY(judge_target(*target, path, rule, picked)) == Place::Picked &&
      platform::stat_entry(*target))
    return already_there(path, rule);
  if (auto made = platform::create_dir_all(dir); !made)
    return std::unexpected(fmt::format("{}{}", rule.folder_failed, made.error().display()));
  return {};
}

std::expected<platform::File, std::string> open_output_target(std::string_view path,
                                                              const OutputRule& rule,
                                                              app_shell::PickedPaths& picked) {
  BC_TRY(prepare_output_target(path, rule, picked));
  auto failed = [&](const platform::OsError& e) {
    return std::unexpected(fmt::format("{}{}", rule.write_failed, e.display()));
  };
  auto folder = platform::Folder::open(platform::parent(path));
  if (!folder) return failed(folder.error());
  // The place in the folder actually opened, not the path as written, is what is judged.
  const std::string name = platform::file_name(path);
  const std::string target = folder->entry_path(name);
  if (target.empty())
    return std::unexpected(fmt::format("{}不在允许写入的范围内: {}", rule.label, path));
  const Place place = BC_TRY(judge_target(target, path, rule, picked));
  auto file = place == Place::Picked ? folder->create_new(name) : folder->replace(name);
  if (!file && place == Place::Picked && file.error().code == platform::kErrorFileExists)
    return already_there(path, rule);
  if (!file) return failed(file.error());
  picked.record_written(target);
  return std::move(*file);
}

}  // namespace icon_images
