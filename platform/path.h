#pragma once
// Windows path texts (UTF-8): parsing, joining and canonicalisation, and the only
// translation between Windows paths and host paths.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

enum class PathKind {
  Relative,       // "a\b", "..\x"
  DriveRelative,  // "C:foo" (relative to the drive's current folder)
  RootRelative,   // "\foo" (root of the current drive)
  DriveAbsolute,  // "C:\foo"
  Unc,            // "\\server\share\foo"
  VerbatimDrive,  // "\\?\C:\foo"
  VerbatimUnc,    // "\\?\UNC\server\share\foo"
  Verbatim,       // "\\?\Volume{..}\foo" and other verbatim forms
  Device,         // "\\.\COM1", "\\.\C:"
};

struct ParsedPath {
  PathKind kind = PathKind::Relative;
  std::string prefix;              // "C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share"
  char drive = 0;                  // upper-case drive letter when there is one
  std::string server, share;       // for UNC forms
  std::vector<std::string> parts;  // the components after the prefix and root
  bool has_root = false;           // a separator follows the prefix
};

ParsedPath parse_path(std::string_view path);
PathKind path_kind(std::string_view path);
// Absolute as Windows means it: drive + colon + separator, a UNC share or a verbatim path.
bool is_absolute(std::string_view path);
bool is_separator(char c);  // '\\' or '/'

// Joining follows Windows: an absolute right side replaces the left.
std::string join(std::string_view base, std::string_view rel);
template <class... R>
std::string join(std::string_view base, std::string_view a, R&&... rest) {
  return join(join(base, a), std::forward<R>(rest)...);
}
// Parent folder, or "" when there is none (a root has none).
std::string parent(std::string_view path);
// Last component ("" for a root).
std::string file_name(std::string_view path);
// File name without its last extension.
std::string file_stem(std::string_view path);
// Extension without the dot, as written ("" when none).
std::string extension(std::string_view path);
// Lexical clean-up: "/" becomes "\", repeated separators fold, "." drops, ".." pops (never
// above the root), no trailing separator except on a root. Does not touch the disk. A device
// path's root is "\\.\" alone, as Windows has it: "\\.\C:\..\UNC\s\h" is "\\.\UNC\s\h".
std::string normalize(std::string_view path);
// Without a "\\?\" or "\\?\UNC\" prefix ("\\?\C:\a" -> "C:\a", "\\?\UNC\s\h" -> "\\s\h").
std::string strip_verbatim(std::string_view path);
// Case-insensitive comparison as Windows compares names (ASCII and Unicode simple folding).
bool path_equals(std::string_view a, std::string_view b);
// True when `child` is `ancestor` or lies under it (component-wise, case-insensitive).
bool path_starts_with(std::string_view child, std::string_view ancestor);
std::string to_lower(std::string_view s);  // Unicode-aware lower case for comparisons
std::string to_upper(std::string_view s);
// The drive root of an absolute drive path ("C:\"), or "" when there is none.
std::string drive_root(std::string_view path);

// What CreateFileW + GetFinalPathNameByHandleW give: "\\?\C:\Users\Name\Folder" with the
// letter case stored on disk, links resolved. Fails with the Windows code when the path does not
// exist (2 or 3), or 123 for an invalid name.
[[nodiscard]] Result<std::string> canonicalize(std::string_view path);
// What canonicalize() will give for `path` once its missing tail is made: the canonical form of
// its nearest existing ancestor, followed by the remaining names as Windows would store them
// (trailing dots and blanks dropped). Fails as canonicalize() does when no ancestor exists.
[[nodiscard]] Result<std::string> canonicalize_for_create(std::string_view path);
// Absolute form of a path against the process's current folder, without touching the disk.
std::string absolute(std::string_view path);

// What a path's text alone says about where opening it would lead. Paths that the page or a file
// names are judged by it before anything touches them: on Windows, opening a share connects (and
// authenticates) and a device or pipe answers, before any later check could refuse.
enum class PathForm {
  Relative,  // "a\b", "C:a", "\a": resolved against the current folder
  Local,     // a drive path: "C:\a", "\\?\C:\a" (verbatim without "." or "..")
  Network,   // a share, pipes on other machines included: "\\srv\s\a", "\\?\UNC\srv\s\a"
  Device,    // "\\.\…" (pipes, volumes, ports), other "\\?\" forms, object-manager paths
             // ("\??\UNC\srv\s", "\??\C:\a", which Windows passes on as they stand), or a
             // name that Windows takes for a device in any folder ("NUL", "com1.txt", "CONOUT$")
};
PathForm path_form(std::string_view path);
// A drive's device spelling of a path on it ("\\.\D:\a", no device name in the last place,
// no "." or ".." that could climb out of the drive): a Device by its form that reaches nothing
// but the drive, as "D:\a" does.
bool is_drive_device_path(std::string_view path);
// A name that Windows takes for a device wherever it stands: CON, PRN, AUX, NUL, COM0-9, LPT0-9
// (and COM, LPT with a superscript 1, 2 or 3), CONIN$ and CONOUT$, in any letter case, with any
// extension and blanks before it.
bool is_device_name(std::string_view name);

// Checks a single name component: no reserved characters (<>:"/\|?* and controls), no reserved
// device names (CON, NUL, COM1 …), no trailing space or dot.
bool is_valid_file_name(std::string_view name);

// The only translation between the two worlds. A path on no mapped drive fails with 3.
[[nodiscard]] Result<std::filesystem::path> to_host(std::string_view win_path);
// A host path in its Windows form through the drive map ("/home/u/x" -> "Z:\home\u\x" or the
// more specific drive that maps it).
std::string from_host(const std::filesystem::path& host);

}  // namespace platform
