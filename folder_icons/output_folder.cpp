#include "folder_icons/output_folder.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "common/text.h"
#include "common/try.h"
#include "folder_icons/icon_cache.h"
#include "icon_images/image_sniff.h"
#include "icon_images/output_paths.h"
#include "icon_images/uploads.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/fs_extra.h"
#include "platform/path.h"
#include "platform/process.h"

namespace folder_icons {

namespace {

// `canonical` lies inside one of the folders (which need not exist yet).
bool inside_any(std::string_view canonical, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    auto root = platform::canonicalize_for_create(folder);
    if (root && platform::path_starts_with(canonical, *root)) return true;
  }
  return false;
}

// What the program itself made or keeps, which a page may copy out.
std::vector<std::string> own_folders() {
  std::vector<std::string> folders = {icon_images::uploads_dir(), icon_images::temp_icon_dir(),
                                      icon_images::drop_cache_dir(), web_icon_cache_dir()};
  if (auto root = output_root()) folders.push_back(std::move(*root));
  return folders;
}

// An ".ico" file that begins as an icon does, or a ".png" one that begins as a PNG: what the
// tools make, not bytes the page put there under such a name.
bool is_result_picture(platform::File& file, std::string_view name) {
  const std::string ext = common::ascii_lower(platform::extension(name));
  if (ext != "ico" && ext != "png") return false;
  std::array<uint8_t, 8> head{};
  auto got = file.read_at(0, head);
  if (!got) return false;
  const std::string_view mime =
      icon_images::sniff_image_mime(std::span<const uint8_t>(head.data(), *got));
  return mime == (ext == "ico" ? "image/x-icon" : "image/png");
}

}  // namespace

std::expected<std::string, std::string> get_output_dir(const std::optional<std::string>& kind) {
  const std::string name = kind.value_or("输出");
  const bool bad = common::trim_white_space(name).empty() ||
                   name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos ||
                   name == "." || name == "..";
  if (bad) return std::unexpected("输出目录名称非法");
  const std::string dir = platform::join(BC_TRY(output_root()), name);
  if (auto made = platform::create_dir_all(dir); !made)
    return std::unexpected(fmt::format("创建输出目录失败: {}", made.error().display()));
  return dir;
}

std::expected<void, std::string> reveal_path(std::string_view path) {
  // A share or a device is refused by its text, before anything connects to it.
  if (!app_shell::PickedPaths::global().form_admitted(path))
    return std::unexpected("路径不能是网络路径或设备路径");
  auto info = platform::stat_target(path);
  if (!info) return std::unexpected(fmt::format("路径不存在: {}", path));
  const bool folder = info->is_dir();
  const std::string arg = folder ? std::string(path) : fmt::format("/select,{}", path);
  platform::ProcessOptions options;
  options.no_window = false;  // Explorer starts as the user would start it
  auto started =
      platform::create_process("", platform::join_command_line({"explorer", arg}), options);
  if (!started)
    return std::unexpected(std::string(folder ? "打开文件夹失败: " : "定位文件失败: ") +
                           started.error().display());
  return {};
}

bool copyable_source(std::string_view canonical, const app_shell::PickedPaths& picked) {
  return inside_any(canonical, own_folders()) || picked.may_read(canonical);
}

std::expected<std::string, std::string> copy_file(const std::string& from, const std::string& to,
                                                  app_shell::PickedPaths& picked) {
  BC_TRY(icon_images::reject_path_traversal(from, "源路径"));
  BC_TRY(icon_images::reject_path_traversal(to, "目标路径"));
  // A share or a device is refused by its text, before anything connects to it.
  const bool network = platform::path_form(from) == platform::PathForm::Network;
  if (!picked.form_admitted(from)) return std::unexpected("源路径不能是网络路径或设备路径");
  if (!platform::stat_target(from)) return std::unexpected(fmt::format("源文件不存在: {}", from));
  // Only what the program made, or what the user handed over, leaves through here: never a key
  // or a lock file named by a page. The file opened is judged, not the path as written, and it is
  // opened once, so a link put in its place (before or during the copy) leads nowhere.
  std::string opened;  // the canonical path of the file opened
  auto source = platform::open_admitted_file(
      from,
      [&](std::string_view canonical) {
        opened = canonical;
        return copyable_source(canonical, picked);
      },
      network ? platform::NetworkPaths::Admitted : platform::NetworkPaths::Refused);
  using Refusal = platform::ReadRefusal;
  if (!source &&
      (source.error().kind == Refusal::NotAdmitted || source.error().kind == Refusal::Link))
    return std::unexpected(fmt::format("源文件不在允许复制的范围内: {}", from));

  // One of the tools' results may also go, under its own name, into a folder picked to save a
  // batch of them: an icon or a picture among the results that is what its name says.
  std::string result_name;
  if (source && is_result_picture(*source, opened)) {
    auto root = output_root();
    if (root && inside_any(opened, {*root})) result_name = platform::file_name(opened);
  }
  const icon_images::OutputRule rule{"目标路径",           "",           "",
                                     "创建目标目录失败: ", "复制失败: ", result_name};
  if (!source) {
    // A folder or an unreadable file fails as the copy would, once the target was judged.
    BC_TRY(icon_images::prepare_output_target(to, rule, picked));
    const platform::OsError error = source.error().kind == Refusal::NotFile
                                        ? platform::OsError{platform::kErrorAccessDenied}
                                        : source.error().os;
    return std::unexpected(fmt::format("复制失败: {}", error.display()));
  }
  auto target = BC_TRY(icon_images::open_output_target(to, rule, picked));
  if (auto copied = platform::copy_open_file(*source, target); !copied)
    return std::unexpected(fmt::format("复制失败: {}", copied.error().display()));
  return to;
}

}  // namespace folder_icons
