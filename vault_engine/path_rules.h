#pragma once
// Checks on paths that come from records on disk before they are used to create, rename or
// delete anything: the header and journal are plain JSON anyone can edit.
#include <optional>
#include <string>
#include <string_view>

namespace vault_engine {

// A manifest entry's path: relative, not empty, no drive, no root, no ".." component, no ':'
// (a stream name) and no control character, so that joined to a folder it stays inside it.
[[nodiscard]] bool is_safe_relative(std::string_view rel);
// A folder path to restore to or roll back: absolute (drive, share, "\\?\" or a drive's
// "\\.\X:" form), with a parent and a name, and no "." or ".." component.
[[nodiscard]] bool is_safe_folder_path(std::string_view path);
// A folder path on one of this machine's drives that `is_safe_folder_path` accepts: "D:\a",
// "\\?\D:\a" or "\\.\D:\a". A share ("\\server\share", "\\?\UNC\…") or another verbatim or
// device form is not one; opening such a path reaches another machine or a device before
// anything can be checked, so what records on disk name is judged by this first.
[[nodiscard]] bool is_drive_folder_path(std::string_view path);
// Two folder paths, each in one of the forms above, that name one folder.
[[nodiscard]] bool same_folder_path(std::string_view a, std::string_view b);
// The one form a folder is locked under: a drive or share path without "\\?\" or "\\.\"
// prefix, trailing separator or "." component ("\\.\D:\a\." -> "D:\a"); a verbatim path
// of the host is written through the drive that maps it. None when the folder has no such form
// (a relative path, a root, a device other than a drive), so that nothing is locked under a
// path its restore would refuse.
[[nodiscard]] std::optional<std::string> plain_folder_path(std::string_view path);
// Removes a tree without following links, clearing read-only bits of files first (a read-only
// file cannot be deleted otherwise). Failures are ignored; true when the path is gone.
[[nodiscard]] bool remove_tree(std::string_view path);

}  // namespace vault_engine
