#pragma once
// Files and folders addressed by Windows paths, with Windows' attribute rules.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

enum : uint32_t {
  kAttrReadonly = 0x1,
  kAttrHidden = 0x2,
  kAttrSystem = 0x4,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrNormal = 0x80,
  kAttrReparsePoint = 0x400,
  kAttrOffline = 0x1000,
  kAttrRecallOnOpen = 0x40000,
  kAttrRecallOnDataAccess = 0x400000,
  kInvalidFileAttributes = 0xFFFFFFFF,
};
// Reparse tag of a host symbolic link; its name-surrogate bit (0x20000000) is set.
constexpr uint32_t kReparseTagSymlink = 0xA000000C;
constexpr uint32_t kReparseTagNameSurrogateBit = 0x20000000;

struct FileInfo {
  uint32_t attributes = 0;   // includes kAttrDirectory and kAttrReparsePoint
  uint32_t reparse_tag = 0;  // 0 unless kAttrReparsePoint
  uint64_t size = 0;
  int64_t modified_unix_ms = 0;
  int64_t created_unix_ms = 0;
  bool is_dir() const { return attributes & kAttrDirectory; }
  bool is_link() const { return attributes & kAttrReparsePoint; }
};

struct DirEntryInfo {
  std::string name;  // the name as stored on disk
  FileInfo info;     // of the entry itself (links not followed)
};

// GetFileAttributesW: the attributes of the entry itself (a link is not followed).
[[nodiscard]] Result<uint32_t> get_attributes(std::string_view path);
// SetFileAttributesW: sets READONLY, HIDDEN, SYSTEM, ARCHIVE (NORMAL alone clears them).
// Directory and reparse bits are ignored as on Windows.
[[nodiscard]] Status set_attributes(std::string_view path, uint32_t attributes);
// GetFileAttributesW, then SetFileAttributesW with `bits` added (when they are not all set
// already), finding the entry once; the attributes it had before.
[[nodiscard]] Result<uint32_t> add_attributes(std::string_view path, uint32_t bits);
// Metadata without following a final link (FindFirstFileW-like).
[[nodiscard]] Result<FileInfo> stat_entry(std::string_view path);
// Metadata of what a link points to (CreateFileW + GetFileInformationByHandle).
[[nodiscard]] Result<FileInfo> stat_target(std::string_view path);
bool exists(std::string_view path);        // follows links, like Path::exists
bool is_directory(std::string_view path);  // follows links
bool is_file(std::string_view path);       // follows links

[[nodiscard]] Result<std::vector<DirEntryInfo>> list_dir(std::string_view dir);

[[nodiscard]] Result<std::string> read_file(std::string_view path);
// Creates or truncates; refuses a read-only file with 5.
[[nodiscard]] Status write_file(std::string_view path, std::span<const uint8_t> data);
[[nodiscard]] Status write_file(std::string_view path, std::string_view data);
// Writes a sibling "<path>.tmp", flushes it, renames it over `path` and flushes the folder. The
// target is either untouched or completely replaced; a failure removes the temporary file.
[[nodiscard]] Status write_file_atomic(std::string_view path, std::string_view data);
// The same, telling which step failed, for callers whose messages name it.
enum class AtomicWriteStep { Create, Write, Flush, Replace };
struct AtomicWriteError {
  AtomicWriteStep step;
  OsError error;
};
[[nodiscard]] std::expected<void, AtomicWriteError> write_file_atomic_steps(std::string_view path,
                                                                            std::string_view data);
// A failed write in the caller's words, one text per step: "{0}" stands for the target and "{1}"
// for the system's error text.
struct AtomicWriteTexts {
  std::string_view create, write, flush, replace;
};
// As write_file_atomic_steps, the failure told with `texts`. A half-written temporary file is
// removed too: nothing is left beside the target that a later reader could take for it.
[[nodiscard]] std::expected<void, std::string> write_file_atomic(std::string_view path,
                                                                 std::string_view data,
                                                                 const AtomicWriteTexts& texts);
// As write_file_atomic, through the temporary file `temp_path` (in the same folder as `path`),
// for files whose temporary name is known to others.
[[nodiscard]] Status write_file_atomic_via(std::string_view path, std::string_view temp_path,
                                           std::string_view data);
// Refuses a read-only file with 5.
[[nodiscard]] Status remove_file(std::string_view path);
[[nodiscard]] Status create_dir(std::string_view path);  // 183 when it exists
[[nodiscard]] Status create_dir_all(std::string_view path);
[[nodiscard]] Status remove_dir(std::string_view path);  // 145 when not empty
// Removes a tree; a read-only file inside stops it with 5 (as Rust's remove_dir_all on Windows
// does not clear the bit). Links are removed, never followed.
[[nodiscard]] Status remove_dir_all(std::string_view path);
// MoveFileExW. With replace, an existing file target is replaced atomically (a read-only target
// refuses with 5); a folder target refuses with 5; without replace an existing target gives 183.
[[nodiscard]] Status rename(std::string_view from, std::string_view to, bool replace = true);
// CopyFileW: copies data and attributes; an existing read-only target refuses with 5.
[[nodiscard]] Status copy_file(std::string_view from, std::string_view to,
                               bool fail_if_exists = false);
// Makes a link (for tests and for what the host already has).
[[nodiscard]] Status create_symlink(std::string_view target, std::string_view link_path,
                                    bool is_dir);
// Flushes a file's or folder's data to disk (a folder: its entries, so a rename survives a crash).
[[nodiscard]] Status flush_path(std::string_view path);
// Sets the last-write time.
[[nodiscard]] Status set_modified(std::string_view path, int64_t unix_ms);
// Sets the creation time where the host keeps one (else only remembered nowhere: a no-op).
[[nodiscard]] Status set_times(std::string_view path, std::optional<int64_t> created_unix_ms,
                               std::optional<int64_t> accessed_unix_ms,
                               std::optional<int64_t> modified_unix_ms);
// For tests: stores any attribute bits (for example the cloud-file recall bits) except the
// directory and reparse-point bits, which always come from the entry itself.
[[nodiscard]] Status set_attributes_raw(std::string_view path, uint32_t attributes);

namespace detail {
struct FileAccess;  // the platform layer's own ways to a File
}

enum class OpenMode {
  Read,
  Write /* create or truncate */,
  CreateNew /* 80 if exists */,
  Append,
  ReadWrite /* open existing */
};

// An open file. Checks made on an open file hold for what is read from it.
class File {
 public:
  [[nodiscard]] static Result<File> open(std::string_view path, OpenMode mode);
  File() = default;
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  [[nodiscard]] Result<size_t> read(std::span<uint8_t> buf);  // 0 at the end
  [[nodiscard]] Result<size_t> read_at(uint64_t offset, std::span<uint8_t> buf);
  [[nodiscard]] Status read_exact(std::span<uint8_t> buf);  // 38 at an early end
  [[nodiscard]] Status write_all(std::span<const uint8_t> data);
  [[nodiscard]] Status write_all(std::string_view data);
  [[nodiscard]] Status seek(uint64_t offset);
  [[nodiscard]] Result<uint64_t> size() const;
  [[nodiscard]] Result<FileInfo> info() const;  // of the open file
  [[nodiscard]] Status flush();                 // data to disk
  // SetFileInformationByHandle's attributes: set_attributes on the open file, which need not be
  // found by its path again.
  [[nodiscard]] Status set_attributes(uint32_t attributes);
  [[nodiscard]] Status set_len(uint64_t len);
  void close();
  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }

 private:
  File(int fd, std::string host, bool created)
      : fd_(fd), host_(std::move(host)), created_(created) {}
  int fd_ = -1;
  std::string host_;      // for the attributes of info()
  bool created_ = false;  // this handle made the file (CreateNew)
  friend class Folder;
  friend struct detail::FileAccess;
  friend Status copy_open_file(const File& from, const File& to);
};

// CopyFileW's work between two open files, from the start of each: the data, the last-write
// time, and the attributes with ARCHIVE added; the target ends where the data ends.
[[nodiscard]] Status copy_open_file(const File& from, const File& to);

// An open folder (CreateFileW with FILE_FLAG_BACKUP_SEMANTICS): its canonical path, its
// attributes and new files in it through the one handle, without finding its path again for
// each step.
class Folder {
 public:
  // Opens the folder at `path`, links followed. Errors as canonicalize() gives them, and 267
  // for an entry that is no folder.
  [[nodiscard]] static Result<Folder> open(std::string_view path);
  Folder() = default;
  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;
  ~Folder();

  // What canonicalize() gives for the folder.
  const std::string& canonical() const { return canonical_; }
  bool is_open() const { return fd_ >= 0; }
  // add_attributes() on the folder.
  [[nodiscard]] Result<uint32_t> add_attributes(uint32_t bits);
  // File::open(join(canonical(), name), OpenMode::CreateNew): `name` is one component, and an
  // entry in any letter case is already there.
  [[nodiscard]] Result<File> create_new(std::string_view name);
  // What canonicalize() gives for the entry `name` (one component) once replace() has made it:
  // canonical() joined with the name as the folder stores it in whatever letter case, else as
  // Windows would store it (trailing dots and blanks dropped). Empty for an invalid name.
  [[nodiscard]] std::string entry_path(std::string_view name);
  // Opens the entry `name` to replace what it holds, through this handle: created when missing,
  // else emptied. A final link is not followed (1921), so a link put in the name's place leads
  // nowhere; a folder, a device or a read-only file gives 5, an invalid name 123.
  [[nodiscard]] Result<File> replace(std::string_view name);
  void close();

 private:
  Folder(int fd, std::string host, std::string canonical)
      : fd_(fd), host_(std::move(host)), canonical_(std::move(canonical)) {}
  int fd_ = -1;
  std::string host_;
  std::string canonical_;
  bool listed_ = false;  // the handle's listing position has moved
};

// Free bytes for the caller, total bytes and total free bytes (GetDiskFreeSpaceExW), from the
// drive's configured figures when the machine sets them.
struct DiskSpace {
  uint64_t free_to_caller = 0, total = 0, total_free = 0;
};
[[nodiscard]] Result<DiskSpace> disk_free_space(std::string_view path);

// Walks a tree depth-first without following links; the callback returns false to stop.
// `rel` is relative to root with "\" separators.
[[nodiscard]] Status walk(
    std::string_view root,
    const std::function<bool(const std::string& rel, const FileInfo& info)>& visit);

}  // namespace platform
