#pragma once
// The Shell: change notifications, folder custom settings, Explorer window refreshes,
// broadcast messages, stock and file icons, ShellExecute. Every call is appended, in call order,
// to the Shell event journal (JSON lines in the machine root) that tests read; calls with a
// documented effect on files also have it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace platform {

// SHChangeNotify event ids and flags.
enum : uint32_t {
  kShcneRenameItem = 0x1,
  kShcneCreate = 0x2,
  kShcneDelete = 0x4,
  kShcneMkdir = 0x8,
  kShcneRmdir = 0x10,
  kShcneAttributes = 0x800,
  kShcneUpdateDir = 0x1000,
  kShcneUpdateItem = 0x2000,
  kShcneUpdateImage = 0x8000,
  kShcneRenameFolder = 0x20000,
  kShcneAssocChanged = 0x08000000,
  kShcneAllEvents = 0x7FFFFFFF,
};
enum : uint32_t {
  kShcnfIdList = 0x0,
  kShcnfPathW = 0x5,
  kShcnfDword = 0x3,
  kShcnfFlush = 0x1000,
  kShcnfFlushNoWait = 0x3000,
};
void sh_change_notify(uint32_t event, uint32_t flags, std::string_view path1 = {},
                      std::string_view path2 = {});

// SHGetSetFolderCustomSettings with FCSM_ICONFILE.
enum : uint32_t { kFcsRead = 0x1, kFcsForceWrite = 0x2, kFcsmIconFile = 0x10, kFcsmLogo = 0x20 };
struct FolderCustomSettings {
  uint32_t mask = kFcsmIconFile;
  std::string icon_file;  // empty with kFcsForceWrite removes the icon setting
  int icon_index = 0;
};
// Returns the HRESULT (0 = S_OK).
int32_t sh_get_set_folder_custom_settings(FolderCustomSettings& settings, std::string_view folder,
                                          uint32_t read_write);

// Asks every open Explorer window showing `folder` (all windows when empty) to refresh.
// Returns how many windows were refreshed.
int refresh_explorer_windows(std::string_view folder = {});

// SendMessageTimeoutW(HWND_BROADCAST, msg, wparam, text lparam, flags, timeout).
constexpr uint32_t kWmSettingChange = 0x001A;
constexpr uint32_t kSmtoAbortIfHung = 0x0002;
[[nodiscard]] bool broadcast_message(uint32_t msg, uint64_t wparam, std::string_view lparam_text,
                                     uint32_t flags, uint32_t timeout_ms);

// SHGetStockIconInfo (SIID_FOLDER = 3 …): the icon's file and index.
struct IconLocation {
  std::string path;
  int index = 0;
};
[[nodiscard]] std::optional<IconLocation> stock_icon(uint32_t siid);
// SHGetFileInfoW(SHGFI_ICONLOCATION) for a file or folder: `shell_icon_location`, recorded.
[[nodiscard]] std::optional<IconLocation> file_icon(std::string_view path);
// The icon Explorer draws for a file or folder, by Explorer's rules, without a journal record
// (Explorer's own look-ups are not the program's calls). A folder shows the icon its desktop.ini
// names (IconResource, else IconFile with IconIndex; quotes removed, %-variables expanded, a
// relative file taken from the folder) only when the folder is read-only or system, else the
// stock folder. A file shows its own picture for .ico, .cur, .ani, .exe and .dll, else the
// DefaultIcon of its registered type ("%1": the file itself), else the stock document. Nothing
// for a missing entry.
[[nodiscard]] std::optional<IconLocation> shell_icon_location(std::string_view path);
// The command line of a file type's verb ("open") from the registered classes (HKCU over HKLM
// Software\Classes), with %1 and %L replaced by the file and %-variables expanded; nothing when
// the type or verb is not registered.
[[nodiscard]] std::optional<std::string> association_command(std::string_view file,
                                                             std::string_view verb = "open");

// The type name Explorer and the file dialogs show for an item (SHGetFileInfoW's SHGFI_TYPENAME):
// "文件夹" for a folder; else the name of the class its extension is registered to; else
// "<EXT> 文件" ("JSON 文件"), or "文件" for a name without an extension.
[[nodiscard]] std::string shell_type_name(std::string_view path, bool folder);

// ShellExecuteW; returns a value above 32 on success, as Windows does. A document of a registered
// type starts its verb's command (`association_command`); other documents are only recorded.
intptr_t shell_execute(std::string_view verb, std::string_view file,
                       std::string_view parameters = {}, std::string_view directory = {},
                       int show = 1);

// A machine whose Shell folder holds a file named "drop_notifications" loses its change
// notifications (SHChangeNotify, Explorer window refreshes, broadcasts): each is still recorded,
// marked "dropped": true, and Explorer windows do not act on it. Tests of a redraw that never
// came use it.
inline constexpr std::string_view kDropNotificationsFile = "drop_notifications";

// Explorer's folder windows. A program that plays them (the stand-in Explorer window) registers
// itself on the machine when it starts, and the window that answers the Shell's folder opens
// holds a claim while it runs. A folder open ("explorer <folder>", "explorer /select,<item>",
// ShellExecute of a folder) is then shown: the claiming window follows the journal's record and
// goes there, or, when none runs, the registered program is started on the folder. A machine
// with no registered program only records the open, as a machine without a desktop would.
void register_folder_window_program(const std::filesystem::path& host_binary);
class FolderWindowClaim {
 public:
  // Takes the claim when no other window holds it; nothing when one does.
  static std::unique_ptr<FolderWindowClaim> take();
  ~FolderWindowClaim();
  FolderWindowClaim(const FolderWindowClaim&) = delete;
  FolderWindowClaim& operator=(const FolderWindowClaim&) = delete;

 private:
  explicit FolderWindowClaim(int fd) : fd_(fd) {}
  int fd_;
};
// Shows `folder` (a Windows path) with `select` (an item's name in it, or empty) in a folder
// window; false when the machine has no folder window program or it could not be started.
bool show_folder_window(std::string_view folder, std::string_view select = {});
// Opens a web address in the host desktop's browser (xdg-open), on a machine with folder windows
// (a desktop); false when there is none, and the open is then only recorded.
bool open_address_on_desktop(std::string_view address);

// The journal: every recorded call as {"seq", "call", "thread", …call fields}.
std::vector<nlohmann::json> shell_journal();
void clear_shell_journal();
// The journal's host file, for readers in other processes that follow it as it grows.
std::filesystem::path shell_journal_file();
// Appends a record of a call the Shell stand-in cannot otherwise see (used by emulated tools).
void record_shell_call(std::string_view call, nlohmann::json fields);

// While one is alive, the calls the creating thread records are kept and appended together, in
// call order, under one hold of the journal's lock: when kMaxPending are kept, at flush() and at
// the end of its scope. Calls of other threads may be numbered between them. A batch made while
// the thread already has one adds nothing: the outer one keeps the records. The thread's own
// reads of the journal see its kept records.
class ShellJournalBatch {
 public:
  static constexpr size_t kMaxPending = 256;
  ShellJournalBatch();
  ~ShellJournalBatch();
  ShellJournalBatch(const ShellJournalBatch&) = delete;
  ShellJournalBatch& operator=(const ShellJournalBatch&) = delete;
  void flush();

 private:
  std::vector<std::pair<std::string, nlohmann::json>> pending_;  // call name, fields
  bool owner_ = false;
};

}  // namespace platform
