/*
 * Builds the places, path steps and list texts a file dialog shows in Windows terms, and turns a
 * location typed that way into a host path. machine_places and path_steps give the same folders
 * and drives the same names, because both draw on kUserFolders and drive_display_name. Folders and
 * drives are looked up afresh on each call, so the functions share no changing state and need no
 * order of calls.
 */
#include "app_shell/machine_places.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/shell.h"

namespace app_shell {

namespace {

struct UserFolder {
  platform::KnownFolder folder;
  const char* label;
  const char* icon;
};

// The order and names of Windows' quick-access folders.
constexpr std::array kUserFolders = {
    UserFolder{platform::KnownFolder::Desktop, "桌面", "user-desktop-symbolic"},
    UserFolder{platform::KnownFolder::Documents, "文档", "folder-documents-symbolic"},
    UserFolder{platform::KnownFolder::Pictures, "图片", "folder-pictures-symbolic"},
    UserFolder{platform::KnownFolder::Downloads, "下载", "folder-download-symbolic"},
};

const char* drive_icon(platform::DriveType type) {
  switch (type) {
    case platform::DriveType::Removable:
      return "drive-removable-media-symbolic";
    case platform::DriveType::CdRom:
      return "drive-optical-symbolic";
    case platform::DriveType::Remote:
      return "folder-remote-symbolic";
    default:
      return "drive-harddisk-symbolic";
  }
}

// The name a user folder goes by when `path` is one, else nothing.
const char* user_folder_label(std::string_view path) {
  // A folder the platform cannot resolve is passed over. The result points at a string literal, so
  // it stays valid after the call.
  for (const auto& f : kUserFolders) {
    auto known = platform::known_folder(f.folder);
    if (known && platform::path_equals(*known, path)) return f.label;
  }
  return nullptr;
}

std::string drive_root(char letter) {
  return std::string(1, letter) + ":\\";
}

}  // namespace

// A volume label wins over the kind's name: an unlabelled removable drive E gives "U 盘 (E:)", one
// labelled "DATA" gives "DATA (E:)".
std::string drive_display_name(const platform::DriveConfig& drive) {
  std::string name = drive.label;
  if (name.empty()) {
    switch (drive.type) {
      case platform::DriveType::Removable:
        name = "U 盘";
        break;
      case platform::DriveType::CdRom:
        name = "CD 驱动器";
        break;
      case platform::DriveType::Remote:
        name = "网络驱动器";
        break;
      default:
        name = "本地磁盘";
        break;
    }
  }
  return name + " (" + std::string(1, drive.letter) + ":)";
}

std::vector<MachinePlace> machine_places() {
  std::vector<MachinePlace> places;
  for (const auto& f : kUserFolders) {
    auto path = platform::known_folder(f.folder);
    // A folder that is unknown or not there on disk is left out, so callers must not count on four
    // entries before the drives.
    if (path && platform::is_directory(*path)) places.push_back({f.label, *path, f.icon, false});
  }
  // This is a copy, so sorting it leaves the machine's own drive order alone.
  auto drives = platform::machine().drives;
  std::sort(drives.begin(), drives.end(),
            [](const auto& a, const auto& b) { return a.letter < b.letter; });
  for (const auto& d : drives) {
    // The stand-in's own mapping of the host's root (Z:) lets picked host files be named; a
    // Windows machine has no such drive, so a person is not offered it.
    if (d.host_root == std::filesystem::path("/")) continue;
    places.push_back({drive_display_name(d), drive_root(d.letter), drive_icon(d.type), true});
  }
  return places;
}

std::vector<PathStep> path_steps(std::string_view folder) {
  const std::string plain = platform::normalize(platform::strip_verbatim(folder));
  const platform::ParsedPath parsed = platform::parse_path(plain);
  std::vector<PathStep> steps;
  std::string at;
  if (parsed.kind == platform::PathKind::DriveAbsolute) {
    at = drive_root(parsed.drive);
    // The bare prefix remains the label when the machine has no drive with this letter.
    std::string label = parsed.prefix;
    for (const auto& d : platform::machine().drives)
      if (d.letter == parsed.drive) label = drive_display_name(d);
    steps.push_back({label, at});
  } else if (parsed.kind == platform::PathKind::Unc) {
    at = parsed.prefix;
    steps.push_back({at, at});
  } else {
    // Other kinds of path cannot be split from a root, so the whole normalized text is both label
    // and path.
    return {{plain, plain}};
  }
  // `at` grows by one part per turn: "C:\a\b" yields steps for "C:\", "C:\a" and "C:\a\b". The
  // full path is compared with the user folders, so a folder that merely shares a name with one
  // keeps its stored name.
  for (const auto& part : parsed.parts) {
    at = platform::join(at, part);
    const char* label = user_folder_label(at);
    steps.push_back({label ? label : part, at});
  }
  return steps;
}

std::optional<std::string> typed_location_host(std::string_view typed,
                                               std::string_view current_folder) {
  // A host path ("/home/...", "~/...") or a plain name is the dialog's own business.
  if (typed.empty() || typed.front() == '/' || typed.front() == '~') return std::nullopt;
  const platform::PathKind kind = platform::path_kind(typed);
  std::string path;
  if (kind == platform::PathKind::DriveAbsolute || kind == platform::PathKind::Unc) {
    path = std::string(typed);
  } else if (kind == platform::PathKind::Relative && typed.find('\\') != std::string_view::npos &&
             !current_folder.empty()) {
    // A relative text gets here by holding a backslash: "a\b.png" is joined to the folder shown,
    // while "b.png" and "a/b.png" are left to the dialog.
    path = platform::join(current_folder, typed);
  } else {
    return std::nullopt;
  }
  auto host = platform::to_host(platform::normalize(path));
  if (!host) return std::nullopt;
  std::string out = host->string();
  // "C:\Pictures\" names a folder: the dialog shows it rather than choosing it.
  if (platform::is_separator(typed.back()) && !out.ends_with('/')) out += '/';
  return out;
}

std::string list_size_text(unsigned long long bytes) {
  // Testing the remainder rounds up without an addition that could overflow: 1024 bytes give 1,
  // 1025 give 2, and 0 stays 0.
  std::string digits = std::to_string(bytes / 1024 + (bytes % 1024 ? 1 : 0));
  // Commas go in from the right so that positions further left stay valid: "1234567" becomes
  // "1234,567", then "1,234,567".
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits + " KB";
}

std::string list_date_text(long long unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  // A time that cannot be converted gives an empty text.
  if (!localtime_r(&t, &local)) return {};
  char out[32];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 4 print as 2025/5. Only the minutes are
  // padded to two digits.
  std::snprintf(out, sizeof out, "%d/%d/%d %d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  return out;
}

std::string list_type_text(std::string_view host_path, bool folder) {
  return platform::shell_type_name(platform::from_host(host_path), folder);
}

}  // namespace app_shell
