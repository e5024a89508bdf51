#pragma once
// Shared pieces of the stand-in's implementation; not for use outside platform/.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/machine.h"

namespace platform::detail {

// The current machine: its root and configuration, with host roots made canonical once.
struct MachineState {
  std::filesystem::path root;
  MachineConfig config;
};
std::shared_ptr<const MachineState> machine_state();
// Empties the list `shares_reached` gives (a machine put in use has reached none).
void forget_reached_shares();
// Drops caches that depend on the machine (attribute sidecar, …).
void reset_machine_caches();
// Writes the Windows variables of a machine into the process environment.
void apply_machine_env(const MachineState& st, bool overwrite);

// A file lock on `path` (created when missing), released on destruction.
class FileLock {
 public:
  FileLock(const std::filesystem::path& path, bool exclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes a file through a temporary sibling, fsync and rename (and fsyncs the folder).
[[nodiscard]] Status write_host_atomic(const std::filesystem::path& path, std::string_view data,
                                       mode_t mode = 0644);
// The steps every atomic write ends with: `data` into the temporary file `fd` (open at `tmp`),
// flush and close it, rename it over `path`, flush the folder. `fd` is closed in every case; a
// failure removes the temporary file.
[[nodiscard]] std::expected<void, AtomicWriteError> finish_atomic_write(
    int fd, const std::filesystem::path& tmp, const std::filesystem::path& path,
    std::string_view data);
// Reads a whole host file; nullopt-like error code 2 when missing.
[[nodiscard]] Result<std::string> read_host_file(const std::filesystem::path& path);

// A Windows path resolved to its host path, with what resolving learnt of the final entry, so
// that callers need not ask the host again for what it answered a moment ago.
struct HostEntry {
  std::filesystem::path path;
  std::optional<struct stat> lstat;  // the entry itself (links not followed), when it was there
  bool absent = false;               // its folder is there and holds the name in no letter case
};
// `likely_new`: the final name is about to be made (mostly there in no letter case).
[[nodiscard]] Result<HostEntry> resolve_host(std::string_view win_path, bool likely_new = false);
// Whether the entry, links followed, is a folder: stat_target(path)->is_dir() with its errors,
// without reading attributes.
[[nodiscard]] Result<bool> target_is_directory(std::string_view win_path);

// A folder opened for listing (links followed): its descriptor, final host path and what
// canonicalize() gives for it. Errors as canonicalize() gives them, 267 for a file.
struct OpenedFolder {
  int fd = -1;
  std::string host;
  std::string canonical;
};
[[nodiscard]] Result<OpenedFolder> open_folder(std::string_view win_path);
// Whether the open folder holds `name` in any letter case (nullopt: it cannot be listed).
// `rewind` lists from the start again after an earlier listing.
[[nodiscard]] std::optional<bool> folder_holds(int dir_fd, std::string_view name, bool rewind);
// The name as the open folder stores it when it holds `name` in some letter case: nullopt when it
// cannot be listed, an empty text when the name is not there.
[[nodiscard]] std::optional<std::string> folder_stored_name(int dir_fd, std::string_view name,
                                                            bool rewind);

// What canonicalize() gives for the file open as `fd`, read from the handle itself; nothing when
// the host cannot tell (no /proc, or the entry was removed meanwhile).
[[nodiscard]] std::optional<std::string> canonical_of_open(int fd);
// The host path with every link resolved (realpath), or nullopt with errno set.
[[nodiscard]] std::optional<std::string> final_host_path(const std::filesystem::path& host);

// The free bytes set for the drive that holds the host path (tests set them in machine.json),
// none when that drive has none set or no drive holds the path.
[[nodiscard]] std::optional<uint64_t> host_drive_free_bytes(const std::string& host);

// 2 when the parent folder exists, else 3: the code Windows gives for a missing path.
uint32_t not_found_code(const std::filesystem::path& host);
// The Windows code for the current errno, with ENOENT split into 2/3 for `host`.
OsError errno_error(const std::filesystem::path& host);

// UTF-8 helpers.
char32_t fold_lower(char32_t c);
char32_t fold_upper(char32_t c);
std::string host_lower(std::string_view s);  // = to_lower

// fsync, skipped while a machine is held (hold_machine): a throw-away machine needs no durability
// and every flush costs tens of milliseconds on some disks.
[[nodiscard]] int sync_fd(int fd);
void set_sync_enabled(bool on);

// Random bytes from the system.
void random_bytes(void* buf, size_t n);

// Called before each change to files (file_change_hook.h): counts it, and stops or holds the
// process there when a test run asks for it.
void note_file_change(std::string_view kind, std::string_view path);

// A File made from a descriptor the platform layer opened itself (`host` names it for the
// attributes), and the host path a File keeps.
struct FileAccess {
  static File adopt(int fd, std::string host) { return File(fd, std::move(host), false); }
  static const std::string& host(const File& f) { return f.host_; }
};

// A host program's argument vector for posix_spawn: the program's own path first, then `args`,
// null-terminated. The texts live as long as the object.
class HostArgv {
 public:
  HostArgv(const std::filesystem::path& program, const std::vector<std::string>& args);
  HostArgv(const HostArgv&) = delete;
  HostArgv& operator=(const HostArgv&) = delete;
  char* const* get() { return ptrs_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> ptrs_;
};

// Waits for a child nobody waits for, so it leaves no zombie. Without a thread to do it the
// child stays a zombie until this process ends, which is harmless.
void reap_later(pid_t pid);

}  // namespace platform::detail
