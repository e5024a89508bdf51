/*
 * Judges folder and entry paths by their parsed form and brings the accepted spellings of a folder
 * down to one that can be compared. is_safe_folder_path is the base check: is_drive_folder_path
 * narrows it to drives, and plain_folder_path runs its rewritten result through it again.
 * same_folder_path applies the drive check to both sides before comparing their plain forms.
 * remove_tree stands apart and deletes what a path names without checking the path, so callers
 * must do that first.
 */
#include "vault_engine/path_rules.h"

#include "platform/fs.h"
#include "platform/path.h"

namespace vault_engine {

namespace {
[[nodiscard]] bool bad_component(std::string_view c) {
  // "." is not refused here because the callers differ: is_safe_relative skips it,
  // is_safe_folder_path rejects it.
  if (c.empty() || c == "..") return true;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
  // characters.
  for (unsigned char ch : c)
    if (ch < 0x20 || ch == ':') return true;
  return false;
}

// "\\.\D:\..." names a drive's folder; "\\.\PIPE\..." and the like name no folder.
[[nodiscard]] bool is_drive_device(const platform::ParsedPath& p) {
  return p.prefix.size() == 6 && p.prefix[5] == ':' &&
         ((p.prefix[4] >= 'A' && p.prefix[4] <= 'Z') ||
          (p.prefix[4] >= 'a' && p.prefix[4] <= 'z')) &&
         p.has_root;
}

void clear_readonly(const std::string& dir) {
  auto list = platform::list_dir(dir);
  if (!list) return;
  for (const auto& e : *list) {
    std::string p = platform::join(dir, e.name);
    // Tested before is_dir, or a link to a folder would lead the recursion to files outside the
    // tree.
    if (e.info.is_link()) continue;
    if (e.info.is_dir())
      clear_readonly(p);
    else if (e.info.attributes & platform::kAttrReadonly)
      (void)platform::set_attributes(p, platform::kAttrNormal);
  }
}
}  // namespace

bool is_safe_relative(std::string_view rel) {
  if (rel.empty() || platform::path_kind(rel) != platform::PathKind::Relative) return false;
  bool named = false;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = start;
    while (end < rel.size() && !platform::is_separator(rel[end])) ++end;
    std::string_view c = rel.substr(start, end - start);
    // Steps past the separator; at the end of the text this makes start size + 1, which ends the
    // loop.
    start = end + 1;
    if (c.empty() || c == ".") continue;  // repeated separators and "." stay where they are
    if (bad_component(c)) return false;
    named = true;
  }
  // A path such as "./." has no named component and would mean the base folder itself, so it is
  // refused.
  return named;
}

bool is_safe_folder_path(std::string_view path) {
  auto parsed = platform::parse_path(path);
  switch (parsed.kind) {
    case platform::PathKind::DriveAbsolute:
    case platform::PathKind::Unc:
    case platform::PathKind::VerbatimDrive:
    case platform::PathKind::VerbatimUnc:
    case platform::PathKind::Verbatim:
      break;
    case platform::PathKind::Device:
      // Earlier builds locked "\\.\D:\..." as given; such a container must still open.
      if (!is_drive_device(parsed)) return false;
      break;
    default:
      return false;
  }
  if (parsed.parts.empty()) return false;
  for (const auto& c : parsed.parts)
    if (c == "." || bad_component(c)) return false;
  return !platform::parent(path).empty() && !platform::file_name(path).empty();
}

bool is_drive_folder_path(std::string_view path) {
  // A device path passes the folder check only when it names a drive.
  switch (platform::path_kind(path)) {
    case platform::PathKind::DriveAbsolute:
    case platform::PathKind::VerbatimDrive:
    case platform::PathKind::Device:
      return is_safe_folder_path(path);
    default:
      return false;
  }
}

bool same_folder_path(std::string_view a, std::string_view b) {
  if (!is_drive_folder_path(a) || !is_drive_folder_path(b)) return false;
  auto pa = plain_folder_path(a), pb = plain_folder_path(b);
  // A side without a plain form makes the answer false, even when both texts are identical.
  return pa && pb && platform::path_equals(*pa, *pb);
}

std::optional<std::string> plain_folder_path(std::string_view path) {
  auto parsed = platform::parse_path(path);
  std::string text;
  switch (parsed.kind) {
    case platform::PathKind::DriveAbsolute:
    case platform::PathKind::Unc:
      text = path;
      break;
    case platform::PathKind::VerbatimDrive:
    case platform::PathKind::VerbatimUnc:
      text = platform::strip_verbatim(path);
      break;
    case platform::PathKind::Device: {
      // Read as Windows reads it, with "\\.\" alone as the root: "\\.\D:\..\UNC\…" is no
      // folder on D.
      const std::string device = platform::normalize(path);
      if (!platform::is_drive_device_path(device)) return std::nullopt;
      // "\\.\d:\a" gives "D" from index 4, then ":" and the rest from index 6: "D:\a".
      text = std::string(1, platform::to_upper(device.substr(4, 1))[0]) + ":" + device.substr(6);
      break;
    }
    case platform::PathKind::Verbatim: {
      auto host = platform::to_host(path);
      if (!host) return std::nullopt;
      text = platform::from_host(*host);
      break;
    }
    default:
      return std::nullopt;
  }
  auto kind = platform::path_kind(text);
  if (kind != platform::PathKind::DriveAbsolute && kind != platform::PathKind::Unc)
    return std::nullopt;
  text = platform::normalize(text);
  // Checked after normalizing, which can shorten the path to a root: "D:\a\.." becomes "D:\" and
  // is refused.
  if (!is_safe_folder_path(text)) return std::nullopt;
  return text;
}

bool remove_tree(std::string_view path) {
  auto info = platform::stat_entry(path);
  if (!info) return true;
  // clear_readonly tests the entries it lists, not the folder it is given, so a link must be kept
  // from it here.
  if (info->is_dir() && !info->is_link()) {
    clear_readonly(std::string(path));
    (void)platform::remove_dir_all(path);
  } else {
    if (info->attributes & platform::kAttrReadonly)
      (void)platform::set_attributes(path, platform::kAttrNormal);
    (void)platform::remove_file(path);
  }
  // The results of the steps above are dropped; this second look alone decides success.
  return !platform::stat_entry(path).has_value();
}

}  // namespace vault_engine
