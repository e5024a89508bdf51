#pragma once
// The two checks every path goes through before the program writes (or reads) a picture or a
// copy there on the interface's behalf.
#include <expected>
#include <string>
#include <string_view>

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

}  // namespace icon_images
