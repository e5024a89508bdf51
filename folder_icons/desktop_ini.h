#pragma once
// desktop.ini: the file the program writes, the attribute steps around it, the shell request
// that re-reads a folder's settings, and readers for any desktop.ini whatever its encoding.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"

namespace folder_icons {

inline constexpr std::string_view kShellClassInfo = "[.ShellClassInfo]";
// What desktop.ini files and the stored icons carry: the Shell reads them, users don't see them.
inline constexpr uint32_t kSystemHidden = platform::kAttrSystem | platform::kAttrHidden;
// Tries for a write, attribute change or deletion that another program may briefly block.
inline constexpr int kFileAttempts = 3;

// One [section] of a parsed desktop.ini: its trimmed header and its lines as read.
struct IniSection {
  std::string header;
  std::vector<std::string> lines;
};

// Splits at LF (a CR before the LF removed); a last line without LF counts.
std::vector<std::string> split_ini_lines(std::string_view text);
// Sections in file order; lines before the first header are dropped.
std::vector<IniSection> parse_ini_sections(std::string_view text);
// Sections separated by one empty line, each line (empty ones left out) ended by CR LF.
std::string build_ini_text(const std::vector<IniSection>& sections);
// "[.ShellClassInfo]" in any ASCII letter case.
bool is_shell_class_info_header(std::string_view trimmed);
// A line whose trimmed text begins with IconResource=, IconFile= or IconIndex=.
bool is_icon_key_line(std::string_view line);
// FF FE followed by the text in UTF-16LE.
std::string encode_ini_utf16(std::string_view text);

// The text the program writes for an icon: [.ShellClassInfo] and IconResource="path",0.
std::string desktop_ini_text(std::string_view icon_path);
// `old` with its icon lines replaced by the program's IconResource line, other entries kept.
std::string merge_desktop_ini_text(std::string_view old, std::string_view icon_path);

// Writes and flushes a sibling "<path>.tmp" and moves it over `path`; when the move is refused,
// writes the bytes into `path` itself. A failed write of the sibling leaves `path` untouched.
[[nodiscard]] platform::Status replace_file_contents(std::string_view path, std::string_view bytes);

// Writes "<folder>\desktop.ini" naming the icon, system and hidden. The new file is written
// beside the old one and moved over it, so a failed write leaves the old file as it was.
// Error: "写入 desktop.ini 失败: {}".
// `opened`, when given and open, is the folder.
[[nodiscard]] std::expected<void, std::string> write_folder_desktop_ini(
    std::string_view folder, std::string_view icon_path, platform::Folder* opened = nullptr);
// Sets a desktop.ini system and hidden (3 attempts, 100 ms apart).
[[nodiscard]] platform::Status hide_desktop_ini(std::string_view ini_path);
// Adds READONLY to a folder's attributes; `current`, when the caller has just read them.
[[nodiscard]] std::expected<void, std::string> set_folder_readonly(
    std::string_view folder, std::optional<uint32_t> current = std::nullopt);
// Asks the shell to rewrite the folder's custom settings; never fails.
void apply_folder_custom_settings(std::string_view folder);

// The file's text in whatever encoding it was written (UTF-16LE with or without mark, UTF-8
// with or without mark); nothing when unreadable, shorter than 2 bytes or undecodable.
[[nodiscard]] std::optional<std::string> read_text_auto(std::string_view path);
// The icon path of the first IconResource= line of "<folder>\desktop.ini", as written.
[[nodiscard]] std::optional<std::string> read_icon_resource(std::string_view folder);

}  // namespace folder_icons
