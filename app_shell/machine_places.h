#pragma once
// The places a file dialog offers and how it names folders: the stand-in machine as Windows'
// own dialogs show it (the user's folders and the drives, named as Explorer names them), so that
// nothing of the host shows through.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace app_shell {

struct MachinePlace {
  std::string label;  // as the navigation pane names it: "桌面", "本地磁盘 (C:)"
  std::string path;   // Windows path
  std::string icon;   // themed icon name
  bool drive = false;
};

// The user's Desktop, Documents, Pictures and Downloads (those that exist), then every drive of
// the machine by letter.
std::vector<MachinePlace> machine_places();

// How Explorer names a drive: its volume label, else its kind, with the letter: "本地磁盘 (C:)".
std::string drive_display_name(const platform::DriveConfig& drive);

// One step of a folder's path as the dialog's address bar shows it.
struct PathStep {
  std::string label;  // the drive by its name, the user's folders by theirs, the rest as stored
  std::string path;   // the folder the step stands for (Windows path)
};
// The steps of a Windows folder path, from its drive down; a path on no drive is one step.
std::vector<PathStep> path_steps(std::string_view folder);

// A location typed into a dialog as a Windows user types it ("C:\Users\...", "D:/x.png" or a
// relative "a\b.png") as the host path the dialog understands, against the folder shown
// (Windows path). Nothing when the text is not such a path (the dialog takes it as it is).
std::optional<std::string> typed_location_host(std::string_view typed,
                                               std::string_view current_folder);

// The texts of a file list's row as Windows' dialogs show them on a Simplified-Chinese system.
// Size: whole kilobytes rounded up, with thousands separators ("0 KB", "1 KB", "2,134 KB"); a
// folder shows none.
std::string list_size_text(unsigned long long bytes);
// Modified: the local date and time, "2025/5/9 14:03".
std::string list_date_text(long long unix_seconds);
// Type: the Shell's type name (platform::shell_type_name) of the item at `host_path`.
std::string list_type_text(std::string_view host_path, bool folder);

}  // namespace app_shell
