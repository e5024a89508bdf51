#pragma once
// Environment variables and known folders as the program sees them on the machine.
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

[[nodiscard]] std::optional<std::string> get_env(std::string_view name);  // case-insensitive names
// The value when it is set and is text (valid UTF-8), as a wide-character API would give it;
// a value in another encoding counts as unset.
[[nodiscard]] std::optional<std::string> get_env_text(std::string_view name);
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);
// ExpandEnvironmentStringsW: "%SystemRoot%\x" -> "C:\Windows\x"; unknown names stay as written.
std::string expand_env(std::string_view text);

enum class KnownFolder {
  LocalAppData,
  RoamingAppData,
  Documents,
  Pictures,
  Desktop,
  Downloads,
  Profile,
  Windows,
  System,
  ProgramFiles,
  ProgramFilesX86,
  ProgramData,
  Temp
};
// SHGetKnownFolderPath through the environment ("LOCALAPPDATA" …); fails with 2 when unset.
[[nodiscard]] Result<std::string> known_folder(KnownFolder folder);
// GetTempPathW without the trailing separator: the per-user temporary folder.
std::string temp_dir();
std::string user_name();
std::string computer_name();
// The current process's folder and file (Windows form).
std::string current_exe();
std::string current_dir();
// SetCurrentDirectoryW.
[[nodiscard]] Status set_current_dir(std::string_view path);

}  // namespace platform
