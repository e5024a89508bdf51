#pragma once
// The checks every folder-icon command makes on the folder and icon texts it is given.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace folder_icons {

// The canonical folder path ("\\?\D:\Photos"), or "路径解析失败", "不允许操作系统目录",
// "指定的路径不是文件夹". A share or a device form is refused ("不允许操作系统目录") by its text,
// before anything looks it up.
[[nodiscard]] std::expected<std::string, std::string> validate_folder_path(std::string_view folder);
// The same, leaving the folder open in `opened` where it could be opened as a folder (else
// `opened` stays closed and the answer is the one above).
[[nodiscard]] std::expected<std::string, std::string> validate_folder_path(
    std::string_view folder, platform::Folder& opened);
// The icon file's canonical path without "\\?\", or one of the icon refusals. Only a drive path
// is looked up ("图标路径必须是本机磁盘上的完整路径"), and only a file copy_file would hand out is
// accepted ("图标文件不在允许使用的范围内: {}").
[[nodiscard]] std::expected<std::string, std::string> validate_icon_path(std::string_view icon);
// True under SystemRoot, ProgramFiles, ProgramFiles(x86) or ProgramData (plain text prefix,
// any letter case), for device-style "\\" paths other than "\\?\", and for a share in its
// canonical "\\?\UNC\" form.
bool is_protected_system_path(std::string_view path);
// GetFileAttributesW, or "获取文件属性失败".
[[nodiscard]] std::expected<uint32_t, std::string> get_file_attributes(std::string_view path);

}  // namespace folder_icons
