#pragma once
// The checks every path goes through before the program writes (or reads) a picture or a copy
// there on the interface's behalf, and the one rule for where such a write may go.
#include <expected>
#include <string>
#include <string_view>

#include "app_shell/picked_paths.h"
#include "platform/fs.h"

namespace icon_images {

// Refuses a blank text, a NUL character, or a ".." component (either separator). `label` names
// the path in the message ("输出路径", "源路径", "目标路径", "图片路径").
[[nodiscard]] std::expected<void, std::string> reject_path_traversal(std::string_view path,
                                                                     std::string_view label);

// Refuses a folder that is relative, a bare root, absent all the way up, or inside a system
// folder (WINDIR, SystemRoot, ProgramFiles, ProgramFiles(x86), ProgramData) or a sensitive one
// (Startup, .ssh, browser profiles). Reads the environment and the disk afresh on every call.
[[nodiscard]] std::expected<void, std::string> validate_output_dir(std::string_view dir);

// True when canonical path `inner` is `outer` or lies below it, compared name by name exactly.
bool canonical_inside(std::string_view inner, std::string_view outer);

// USERPROFILE, or the reason it cannot be used ("environment variable not found", ...).
[[nodiscard]] std::expected<std::string, std::string> user_profile_dir();
// USERPROFILE\Documents\Brindlecove: the tools' output folders lie inside it.
[[nodiscard]] std::expected<std::string, std::string> output_root();

// A file the page asks the program to write: a made icon, a cut-out picture, a copy of a result.
struct OutputRule {
  std::string_view label;            // names the path in messages: "输出路径", "目标路径"
  std::string_view extension;        // the name must end in "." and this, any letter case ("" any)
  std::string_view wrong_extension;  // the answer when it does not
  std::string_view folder_failed;    // starts the message when its folder cannot be made
  std::string_view write_failed;     // starts the message when the file cannot be opened
  // A copy of one of the tools' own results under its own name: besides the places below, a
  // folder picked this run takes it as a new file (saving a batch of results into a chosen folder).
  std::string_view result_name = {};
};

// The one rule for such writes, in this order; the first refusal is the answer, and nothing is
// touched on disk before the form is judged: reject_path_traversal; absolute; a plain drive path
// (shares, "\\?\" and "\\.\" forms and device names refused by their text); the extension;
// every name on the way a valid file name (platform::is_valid_file_name: no stream, no reserved
// character or device name, no trailing dot or blank); validate_output_dir on its folder; then
// where it leads (links resolved): a path a save dialog returned this run (`picked`), any name,
// replaced if there; inside output_root(); or, for `result_name`, a folder picked this run, where
// only a new file is made. Outside a save dialog's choice only the kinds the tools make (".ico",
// ".png") are written. The folder is then made.
[[nodiscard]] std::expected<void, std::string> prepare_output_target(
    std::string_view path, const OutputRule& rule, const app_shell::PickedPaths& picked);
// prepare_output_target, then the folder is opened and the file's place in the opened folder is
// judged again, and the file opened through it, emptied (or made new in a picked folder), without
// following a final link: what was checked is what is written, whatever is swapped into the path
// meanwhile. The file is recorded in `picked` as written by the program, so the page may read it.
[[nodiscard]] std::expected<platform::File, std::string> open_output_target(
    std::string_view path, const OutputRule& rule, app_shell::PickedPaths& picked);

}  // namespace icon_images
