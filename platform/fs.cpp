// Files and folders by Windows path, with Windows' rules for read-only files.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <tuple>

#include <algorithm>
#include <cstring>

#include "common/try.h"
#include "platform/attributes_internal.h"
#include "platform/internal.h"
#include "platform/path.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

using detail::errno_error;
using detail::info_of;

// The bits a caller may store. The setters mask with this, so bits that follow from the kind of
// entry, such as the directory bit, are dropped without an error.
constexpr uint32_t kSettable = kAttrReadonly | kAttrHidden | kAttrSystem | kAttrArchive |
                               0x100 /*temporary*/ | kAttrOffline | 0x2000 /*not content indexed*/ |
                               0x80000 /*pinned*/ | 0x100000 /*unpinned*/;

// Returns from the enclosing function on failure, so that function must return a type built from
// std::unexpected. `var` refers into `var_r`, which lives to the end of the scope. It expands to
// several statements and so cannot be the body of an if without braces.
#define TRY_HOST(var, winpath)                           \
  auto var##_r = to_host(winpath);                       \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  const fs::path& var = *var##_r

// The same, keeping what resolving learnt of the entry.
#define TRY_ENTRY(var, winpath)                          \
  auto var##_r = detail::resolve_host(winpath);          \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  const detail::HostEntry& var = *var##_r

// The entry's own attributes when it exists (links not followed).
[[nodiscard]] std::optional<FileInfo> entry_info(const fs::path& host) {
  // statx rather than lstat, because it can also report the birth time.
  struct statx sx;
  if (::statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
      0)
    return std::nullopt;
  return detail::info_from_statx(host, sx);
}

// The entry's lstat: the one resolving took, else asked now.
[[nodiscard]] bool entry_lstat(const detail::HostEntry& e, struct stat& st) {
  if (e.lstat) {
    st = *e.lstat;
    return true;
  }
  // errno is set as a failing lstat would set it, so callers build their error from errno in
  // either case.
  if (e.absent) {
    errno = ENOENT;
    return false;
  }
  return ::lstat(e.path.c_str(), &st) == 0;
}

// The read-only bit on a folder does not count: it refuses neither writes nor removal here.
bool is_readonly_file(const FileInfo& fi) {
  return (fi.attributes & kAttrReadonly) && !(fi.attributes & kAttrDirectory);
}

// write may take fewer bytes than asked. With 10 bytes to go and 4 taken, the next round starts 4
// further on with 6 left; a call interrupted by a signal is repeated.
[[nodiscard]] Status write_fd_all(int fd, const void* data, size_t n) {
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    p += w;
    n -= size_t(w);
  }
  return {};
}

// A drive whose free bytes a test set takes no write of more than that (nothing is counted:
// 0 makes it full), so that a full disk can be had on demand.
[[nodiscard]] Status room_for(const std::string& host, uint64_t n) {
  // An empty write passes even on a drive set to 0 free bytes. With 100 free, 100 bytes pass and
  // 101 are refused.
  if (n == 0) return {};
  if (auto free = detail::host_drive_free_bytes(host); free && n > *free)
    return os_error(kErrorDiskFull);
  return {};
}

// Opens for writing with Windows' refusals: a folder or a read-only file gives 5. A name that
// resolving found absent is created exclusively, so that one made meanwhile still gets checked.
[[nodiscard]] Result<int> open_for_write(const fs::path& host, int flags,
                                         const detail::HostEntry* hint = nullptr) {
  // Exclusive creation proves that the name was still free, so no attribute check is needed. If
  // somebody made it in between, the hint is out of date: it is dropped and the checks below look
  // at the entry afresh.
  if (hint && hint->absent && (flags & O_CREAT)) {
    int fd = ::open(host.c_str(), flags | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return std::unexpected(errno_error(host));
    hint = nullptr;
  }
  // A link is left to the branch below, since there the target's kind and attributes decide.
  if (hint && hint->lstat && !S_ISLNK(hint->lstat->st_mode)) {
    if (S_ISDIR(hint->lstat->st_mode)) return os_error(kErrorAccessDenied);
    // This comes before the O_EXCL test, so creating over an existing read-only file reports
    // access denied, not that the file exists.
    if (detail::entry_attributes(host, hint->lstat->st_mode) & kAttrReadonly)
      return os_error(kErrorAccessDenied);
    if (flags & O_EXCL) return os_error(kErrorFileExists);
  } else if (auto fi = entry_info(host)) {
    if (fi->is_dir()) return os_error(kErrorAccessDenied);
    if (fi->is_link()) {
      // When the target cannot be looked up, as with a dangling link, nothing is refused here and
      // the open below decides.
      if (auto t = info_of(host, true)) {
        if (t->is_dir()) return os_error(kErrorAccessDenied);
        if (is_readonly_file(*t)) return os_error(kErrorAccessDenied);
      }
    } else if (is_readonly_file(*fi)) {
      return os_error(kErrorAccessDenied);
    }
    if (flags & O_EXCL) return os_error(kErrorFileExists);
  }
  // The checks above and this open are separate steps, so the entry can change between them; an
  // O_EXCL open can still meet EEXIST.
  int fd = ::open(host.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return os_error(kErrorFileExists);
    return std::unexpected(errno_error(host));
  }
  return fd;
}

// The data of `in` from its position to its end, written at `out`'s position, then `in`'s times
// given to `out`.
[[nodiscard]] Status copy_fd_data(int in, int out) {
  Status st;
  for (;;) {
    // Null offsets make the call use and advance both descriptors' own positions. Each round asks
    // for up to 1 GiB and continues where the last stopped; 0 means the end of the source.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) break;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Fall back to plain reads and writes (cross-device on older kernels, special files).
    char buf[1 << 16];
    // The positions stand after whatever was already copied, so this loop continues from there
    // instead of starting over.
    for (;;) {
      ssize_t r = ::read(in, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        st = std::unexpected(last_os_error());
        break;
      }
      if (r == 0) break;
      if (auto w = write_fd_all(out, buf, size_t(r)); !w) {
        st = w;
        break;
      }
    }
    // Reached when the fallback has met the end of the input or an error; both finish the copy.
    break;
  }
  struct stat sst;
  // Times are set after the data because writing changes the modification time. Skipped when the
  // copy failed; a failure to set them does not fail the copy.
  if (st && ::fstat(in, &sst) == 0) {
    timespec times[2] = {sst.st_atim, sst.st_mtim};
    ::futimens(out, times);
  }
  return st;
}

// The attributes a copy gets: the source's, with ARCHIVE.
detail::DosRecord copied_record(const std::optional<detail::DosRecord>& src_rec) {
  // A source without a record gives ARCHIVE alone. The source's creation time is not taken over.
  detail::DosRecord rec;
  rec.bits = (src_rec ? src_rec->bits : kAttrArchive) | kAttrArchive;
  return rec;
}

// Negative times need a borrow, as tv_nsec must lie in 0..999'999'999. For -1 ms the division
// gives 0 s and -1'000'000 ns, which become -1 s and 999'000'000 ns.
timespec ms_timespec(int64_t ms) {
  timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000;
  if (t.tv_nsec < 0) {
    t.tv_sec -= 1;
    t.tv_nsec += 1000000000;
  }
  return t;
}

}  // namespace

// Works from the lstat, so a link answers for itself and not for its target.
Result<uint32_t> get_attributes(std::string_view path) {
  TRY_ENTRY(e, path);
  struct stat st;
  if (!entry_lstat(e, st)) return std::unexpected(errno_error(e.path));
  return detail::entry_attributes(e.path, st.st_mode);
}

// Replaces the settable bits as a whole rather than adding to them. The record is built anew, so
// the stored creation time has to be carried over from the old one.
Status set_attributes(std::string_view path, uint32_t attributes) {
  detail::note_file_change("attributes", path);
  TRY_ENTRY(e, path);
  const fs::path& host = e.path;
  struct stat st;
  if (!entry_lstat(e, st)) return std::unexpected(errno_error(host));
  detail::DosRecord rec;
  if (auto old = detail::read_dos_record(host, S_ISLNK(st.st_mode)))
    rec.created_ms = old->created_ms;
  rec.bits = attributes & kSettable;
  return detail::write_dos_record(host, rec, S_ISLNK(st.st_mode));
}

// Returns the attributes from before the change, so a caller can tell which bits were new. Adding
// HIDDEN to a file that has ARCHIVE stores both and returns ARCHIVE without HIDDEN.
Result<uint32_t> add_attributes(std::string_view path, uint32_t bits) {
  detail::note_file_change("attributes", path);
  TRY_ENTRY(e, path);
  const fs::path& host = e.path;
  struct stat st;
  if (!entry_lstat(e, st)) return std::unexpected(errno_error(host));
  const bool link = S_ISLNK(st.st_mode);
  const auto old = detail::read_dos_record(host, link);
  const uint32_t before = detail::entry_attributes(host, st.st_mode, old);
  detail::DosRecord rec;
  if (old) rec.created_ms = old->created_ms;
  rec.bits = (before | bits) & kSettable;
  // Without a record one is written even if the bits come out the same.
  if (old && old->bits == rec.bits) return before;  // what set_attributes would store anyway
  BC_TRY(detail::write_dos_record(host, rec, link));
  return before;
}

// Unlike set_attributes, stores any bit except the two masked out below, and does not report a
// file change. Those two depend on what the entry is.
Status set_attributes_raw(std::string_view path, uint32_t attributes) {
  TRY_HOST(host, path);
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return std::unexpected(errno_error(host));
  detail::DosRecord rec;
  if (auto old = detail::read_dos_record(host, S_ISLNK(st.st_mode)))
    rec.created_ms = old->created_ms;
  rec.bits = attributes & ~(kAttrDirectory | kAttrReparsePoint);
  return detail::write_dos_record(host, rec, S_ISLNK(st.st_mode));
}

Result<FileInfo> stat_entry(std::string_view path) {
  TRY_HOST(host, path);
  return info_of(host, false);
}

Result<FileInfo> stat_target(std::string_view path) {
  TRY_ENTRY(e, path);
  const fs::path& host = e.path;
  // Resolving already found the name missing, so no further system call is needed.
  if (e.absent) return os_error(kErrorFileNotFound);  // its folder is there
  // An entry that is no link is its own target; its path needs resolving only for attributes
  // kept in the sidecar.
  if (e.lstat && !S_ISLNK(e.lstat->st_mode)) {
    struct statx sx;
    if (::statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &sx) == 0) {
      // No answer here falls through to the full resolution below.
      if (auto fi = detail::info_from_xattr(host, sx)) return *fi;
    }
  }
  // Reached for links and for entries the short way could not answer. The path is final by now, so
  // info_of is asked not to follow links.
  auto real = detail::final_host_path(host);
  if (!real) return std::unexpected(errno_error(host));
  return info_of(*real, false);
}

namespace {

// stat of the entry (links followed), from what resolving saw where that is the answer.
[[nodiscard]] bool target_stat(std::string_view path, struct stat& st) {
  // Any failure gives false, so the predicates below cannot tell a missing entry from one that
  // could not be looked up.
  auto e = detail::resolve_host(path);
  if (!e || e->absent) return false;
  if (e->lstat && !S_ISLNK(e->lstat->st_mode)) {
    st = *e->lstat;
    return true;
  }
  return ::stat(e->path.c_str(), &st) == 0;
}

}  // namespace

// Differs from is_directory in that a missing or unreachable entry is an error and not just false.
Result<bool> detail::target_is_directory(std::string_view path) {
  TRY_ENTRY(e, path);
  if (e.absent) return os_error(kErrorFileNotFound);  // its folder is there
  if (e.lstat && !S_ISLNK(e.lstat->st_mode)) return S_ISDIR(e.lstat->st_mode);
  struct stat st;
  if (::stat(e.path.c_str(), &st) != 0) return std::unexpected(errno_error(e.path));
  return S_ISDIR(st.st_mode);
}

// Links are followed, so a link whose target is gone does not exist by this test.
bool exists(std::string_view path) {
  struct stat st;
  return target_stat(path, st);
}

bool is_directory(std::string_view path) {
  struct stat st;
  return target_stat(path, st) && S_ISDIR(st.st_mode);
}

// Anything that is there and is not a folder counts, devices and pipes included.
bool is_file(std::string_view path) {
  struct stat st;
  return target_stat(path, st) && !S_ISDIR(st.st_mode);
}

namespace {

// The entries of the open host folder `d` (at `host`), links not followed; an entry that
// vanishes meanwhile is left out. Closes `d`.
std::vector<DirEntryInfo> read_entries(DIR* d, const fs::path& host) {
  std::vector<DirEntryInfo> out;
  int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    struct statx sx;
    // Asked relative to the open folder, so the lookup still works if the folder is renamed during
    // the listing; `host` just builds the path passed on. An entry that cannot be examined is
    // skipped rather than failing the list.
    if (::statx(dfd, e->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
      continue;
    out.push_back({std::string(n), detail::info_from_statx(host / e->d_name, sx)});
  }
  ::closedir(d);
  return out;
}

}  // namespace

Result<std::vector<DirEntryInfo>> list_dir(std::string_view dir) {
  TRY_HOST(host, dir);
  DIR* d = ::opendir(host.c_str());
  if (!d) {
    // FindFirstFileW on "<dir>\*": a missing folder is a missing path; a file is not a folder.
    if (errno == ENOENT) return os_error(kErrorPathNotFound);
    if (errno == ENOTDIR) return os_error(kErrorDirectory);
    return std::unexpected(last_os_error());
  }
  return read_entries(d, host);
}

Result<std::string> read_file(std::string_view path) {
  TRY_HOST(host, path);
  struct stat st;
  // Linux lets a folder be opened for reading and fails at the read, so the refusal Windows gives
  // is made here.
  if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return os_error(kErrorAccessDenied);
  return detail::read_host_file(host);
}

Status write_file(std::string_view path, std::span<const uint8_t> data) {
  return write_file(path,
                    std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Status write_file(std::string_view path, std::string_view data) {
  detail::note_file_change("write", path);
  TRY_ENTRY(e, path);
  // O_TRUNC empties the file at the open, before the room check and the write. A failure after
  // this point does not bring the old content back; the atomic writers below go through a second
  // file instead.
  auto fd = BC_TRY(open_for_write(e.path, O_WRONLY | O_CREAT | O_TRUNC, &e));
  auto st = room_for(e.path.string(), data.size());
  if (st) st = write_fd_all(fd, data.data(), data.size());
  // Some file systems report a failed write as late as close. An earlier error takes precedence
  // over this one.
  if (::close(fd) != 0 && st) return std::unexpected(last_os_error());
  return st;
}

namespace {

// `temp_path` empty: the sibling "<path>.tmp".
[[nodiscard]] std::expected<void, AtomicWriteError> write_atomic_through(std::string_view path,
                                                                         std::string_view temp_path,
                                                                         std::string_view data) {
  using Step = AtomicWriteStep;
  // Pairs the error with the step it happened in, which the caller needs to choose its message.
  auto fail = [](Step step, OsError e) { return std::unexpected(AtomicWriteError{step, e}); };
  auto host_r = to_host(path);
  if (!host_r) return fail(Step::Create, host_r.error());
  const fs::path& host = *host_r;
  if (auto fi = entry_info(host)) {
    // Checked before a temporary file is made, because a POSIX rename replaces a read-only file
    // without complaint. A link to a folder passes this test.
    if ((fi->is_dir() && !fi->is_link()) || is_readonly_file(*fi))
      return fail(Step::Replace, OsError{kErrorAccessDenied});
  }
  fs::path tmp = host;
  if (temp_path.empty()) {
    tmp += ".tmp";
  } else {
    auto tmp_r = to_host(temp_path);
    if (!tmp_r) return fail(Step::Create, tmp_r.error());
    tmp = *tmp_r;
  }
  auto fd = open_for_write(tmp, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return fail(Step::Create, fd.error());
  // The temporary file is already there at this point, so it is closed and deleted before the
  // refusal is returned.
  if (auto room = room_for(tmp.string(), data.size()); !room) {
    ::close(*fd);
    ::unlink(tmp.c_str());
    return fail(Step::Write, room.error());
  }
  // The descriptor is not closed here after this call: finish_atomic_write takes over from this
  // point, with the temporary and the final path.
  return detail::finish_atomic_write(*fd, tmp, host, data);
}

}  // namespace

std::expected<void, AtomicWriteError> write_file_atomic_steps(std::string_view path,
                                                              std::string_view data) {
  detail::note_file_change("write", path);
  return write_atomic_through(path, {}, data);
}

// Same as write_file_atomic but with a temporary name the caller chooses; the failing step is
// dropped and the error kept.
Status write_file_atomic_via(std::string_view path, std::string_view temp_path,
                             std::string_view data) {
  detail::note_file_change("write", path);
  auto done = write_atomic_through(path, temp_path, data);
  if (!done) return std::unexpected(done.error().error);
  return {};
}

// The change is noted inside write_file_atomic_steps, so it is not noted again here.
Status write_file_atomic(std::string_view path, std::string_view data) {
  auto done = write_file_atomic_steps(path, data);
  if (!done) return std::unexpected(done.error().error);
  return {};
}

// Returns finished text instead of an error code: the step that failed picks the pattern, and {0}
// and {1} in it become the path and the error.
std::expected<void, std::string> write_file_atomic(std::string_view path, std::string_view data,
                                                   const AtomicWriteTexts& texts) {
  auto done = write_file_atomic_steps(path, data);
  if (done) return {};
  // The Replace text is the starting value, so its case below has nothing to set.
  std::string_view pattern = texts.replace;
  switch (done.error().step) {
    case AtomicWriteStep::Create:
      pattern = texts.create;
      break;
    case AtomicWriteStep::Write:
      pattern = texts.write;
      break;
    case AtomicWriteStep::Flush:
      pattern = texts.flush;
      break;
    case AtomicWriteStep::Replace:
      break;
  }
  const std::string error = done.error().error.display();
  std::string text;
  // The loop scans the pattern and not the text it builds, so a path that itself contains "{1}" is
  // copied as it is. Adding 2 here plus the loop's own increment skips the three characters of a
  // placeholder; an unknown one such as "{2}" is copied literally.
  for (size_t i = 0; i < pattern.size(); ++i) {
    std::string_view rest = pattern.substr(i);
    if (rest.starts_with("{0}")) {
      text += path;
      i += 2;
    } else if (rest.starts_with("{1}")) {
      text += error;
      i += 2;
    } else {
      text += pattern[i];
    }
  }
  return std::unexpected(text);
}

Status remove_file(std::string_view path) {
  detail::note_file_change("remove", path);
  TRY_ENTRY(e, path);
  const fs::path& host = e.path;
  struct stat st;
  if (!entry_lstat(e, st)) return std::unexpected(errno_error(host));
  const bool link = S_ISLNK(st.st_mode);
  if (S_ISDIR(st.st_mode)) return os_error(kErrorAccessDenied);
  // unlink looks at the folder's permissions and not at this attribute, so without this test a
  // read-only file would be deleted.
  if (detail::entry_attributes(host, st.st_mode) & kAttrReadonly)
    return os_error(kErrorAccessDenied);
  if (::unlink(host.c_str()) != 0) {
    // A directory link is removed with RemoveDirectoryW on Windows, but DeleteFileW refuses it.
    return std::unexpected(errno_error(host));
  }
  // After the unlink, so that a failed removal leaves the link's attributes in place.
  if (link) detail::forget_dos_record(host);
  return {};
}

Status create_dir(std::string_view path) {
  detail::note_file_change("mkdir", path);
  TRY_HOST(host, path);
  if (::mkdir(host.c_str(), 0755) != 0) {
    // For mkdir, ENOENT means that a parent is missing, which Windows reports as a missing path.
    if (errno == ENOENT) return os_error(kErrorPathNotFound);
    return std::unexpected(errno_error(host));
  }
  return {};
}

// Succeeds when the folder is already there, and then creates nothing. stat follows links, so a
// link to a folder is enough; any other existing entry is refused.
Status create_dir_all(std::string_view path) {
  detail::note_file_change("mkdir", path);
  TRY_HOST(host, path);
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return os_error(kErrorAlreadyExists);
  }
  std::error_code ec;
  fs::create_directories(host, ec);
  if (ec) {
    // Something on the way is a file and not a folder, so the path as a whole cannot exist.
    if (ec.value() == ENOTDIR || ec.value() == EEXIST) return os_error(kErrorPathNotFound);
    return os_error(win_error_from_errno(ec.value()));
  }
  return {};
}

Status remove_dir(std::string_view path) {
  detail::note_file_change("rmdir", path);
  TRY_HOST(host, path);
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return std::unexpected(errno_error(host));
  // A link to a folder is removed as an entry of its own and the folder behind it stays. A link to
  // a file, or one whose target is gone, is refused as not being a folder.
  if (S_ISLNK(st.st_mode)) {
    struct stat t;
    if (::stat(host.c_str(), &t) != 0 || !S_ISDIR(t.st_mode)) return os_error(kErrorDirectory);
    if (::unlink(host.c_str()) != 0) return std::unexpected(errno_error(host));
    detail::forget_dos_record(host);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return os_error(kErrorDirectory);
  if (::rmdir(host.c_str()) != 0) {
    // POSIX allows either code for a folder that still has entries.
    if (errno == ENOTEMPTY || errno == EEXIST) return os_error(kErrorDirNotEmpty);
    return std::unexpected(errno_error(host));
  }
  return {};
}

namespace {

// Deletes depth first and stops at the first error; what was removed before it stays removed.
// lstat keeps it from descending through links: a link inside the tree is unlinked and its target
// left alone.
[[nodiscard]] Status remove_tree_host(const fs::path& host) {
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return std::unexpected(errno_error(host));
  if (!S_ISDIR(st.st_mode)) {
    auto fi = info_of(host, false);
    // A read-only file inside the tree stops the whole removal, while a link's own read-only bit
    // does not.
    if (fi && (fi->attributes & kAttrReadonly) && !S_ISLNK(st.st_mode))
      return os_error(kErrorAccessDenied);
    if (::unlink(host.c_str()) != 0) return std::unexpected(errno_error(host));
    if (S_ISLNK(st.st_mode)) detail::forget_dos_record(host);
    return {};
  }
  DIR* d = ::opendir(host.c_str());
  if (!d) return std::unexpected(errno_error(host));
  // The names are gathered and the folder closed before anything is deleted. The listing is then
  // not disturbed by the removals, and a deep tree does not hold one open descriptor per level.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (auto& n : names)
    if (auto r = remove_tree_host(host / n); !r) return r;
  if (::rmdir(host.c_str()) != 0) return std::unexpected(errno_error(host));
  return {};
}

}  // namespace

Status remove_dir_all(std::string_view path) {
  detail::note_file_change("rmtree", path);
  TRY_HOST(host, path);
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return std::unexpected(errno_error(host));
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return os_error(kErrorDirectory);
  // Just the link goes; the tree it points to is not touched.
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(host.c_str()) != 0) return std::unexpected(errno_error(host));
    detail::forget_dos_record(host);
    return {};
  }
  return remove_tree_host(host);
}

Status rename(std::string_view from, std::string_view to, bool replace) {
  detail::note_file_change("rename", from);
  TRY_HOST(src, from);
  TRY_HOST(dst0, to);
  fs::path dst = dst0;
  struct stat ss;
  if (::lstat(src.c_str(), &ss) != 0) return std::unexpected(errno_error(src));
  struct stat ds;
  // lstat on both sides, so links are compared as entries and not by what they point to.
  if (::lstat(dst.c_str(), &ds) == 0) {
    if (ds.st_dev == ss.st_dev && ds.st_ino == ss.st_ino) {
      // Same entry under another letter case: a rename to the spelling given.
      std::string name = file_name(normalize(to));
      // Without the new spelling both paths could name the same entry, and rename does nothing
      // then. Renaming a.txt to A.txt keeps the parent folder and takes A.txt from `to`.
      dst = dst.parent_path() / name;
    } else {
      // The order of the tests decides the answer: without `replace`, an existing folder is
      // reported as already existing and not as access denied.
      if (!replace) return os_error(kErrorAlreadyExists);
      if (S_ISDIR(ds.st_mode)) return os_error(kErrorAccessDenied);
      if (S_ISDIR(ss.st_mode)) return os_error(kErrorAccessDenied);
      auto fi = info_of(dst, false);
      // The system's rename would replace a read-only file, so the refusal has to be made here.
      if (fi && (fi->attributes & kAttrReadonly)) return os_error(kErrorAccessDenied);
    }
  }
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    int e = errno;
    // The source was seen a moment ago, so the missing part is most likely the destination's
    // folder.
    if (e == ENOENT) return os_error(kErrorPathNotFound);
    if (e == EINVAL) return os_error(kErrorSharingViolation);  // into its own subtree
    return os_error(win_error_from_errno(e));
  }
  // Attributes follow the entry once the rename has succeeded; a failed rename leaves them with
  // the source.
  detail::move_dos_record(src, dst);
  return {};
}

Status copy_file(std::string_view from, std::string_view to, bool fail_if_exists) {
  detail::note_file_change("copy", to);
  TRY_HOST(src, from);
  TRY_HOST(dst, to);
  auto sfi = BC_TRY(info_of(src, true));
  if (sfi.is_dir()) return os_error(kErrorAccessDenied);
  auto src_rec = detail::read_dos_record(src, false);
  struct stat ds;
  if (::stat(dst.c_str(), &ds) == 0) {
    // Tested before the folder check, so with fail_if_exists a folder in the way is reported as an
    // existing file.
    if (fail_if_exists) return os_error(kErrorFileExists);
    if (S_ISDIR(ds.st_mode)) return os_error(kErrorAccessDenied);
  }
  // The source is opened first, so one that cannot be read fails before the destination is
  // emptied.
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno_error(src));
  auto out = open_for_write(dst, O_WRONLY | O_CREAT | O_TRUNC);
  if (!out) {
    ::close(in);
    return std::unexpected(out.error());
  }
  Status st = room_for(dst.string(), sfi.size);
  if (st) st = copy_fd_data(in, *out);
  ::close(in);
  // Closed whatever happened before, but its error counts only if the copy itself went well.
  if (::close(*out) != 0 && st) st = std::unexpected(last_os_error());
  if (!st) return st;
  // The record carries the source's read-only bit over. A second copy onto a read-only copy is
  // therefore refused by open_for_write.
  return detail::write_dos_record(dst, copied_record(src_rec), false);
}

// Copies whole files whatever the two positions were, and leaves both positions at the end of the
// copied data. Both handles must be open, `from` for reading and `to` for writing.
Status copy_open_file(const File& from, const File& to) {
  if (from.fd_ < 0 || to.fd_ < 0) return os_error(kErrorInvalidHandle);
  if (::lseek(from.fd_, 0, SEEK_SET) < 0 || ::lseek(to.fd_, 0, SEEK_SET) < 0)
    return std::unexpected(last_os_error());
  BC_TRY(copy_fd_data(from.fd_, to.fd_));
  // What was there before and reached further is cut off.
  const off_t end = ::lseek(to.fd_, 0, SEEK_CUR);
  // If 60 bytes were copied over a file of 100, the position is 60 and the last 40 bytes are
  // dropped.
  if (end < 0 || ::ftruncate(to.fd_, end) != 0) return std::unexpected(last_os_error());
  const auto src_rec = detail::read_dos_record_fd(from.fd_, from.host_);
  return detail::write_dos_record_fd(to.fd_, to.host_, copied_record(src_rec));
}

Status create_symlink(std::string_view target, std::string_view link_path, bool /*is_dir*/) {
  detail::note_file_change("link", link_path);
  TRY_HOST(link, link_path);
  std::string host_target;
  // An absolute target is translated to its host path now, so the link keeps that path. A relative
  // one just has its separators turned, ..\data to ../data, and is resolved from the link's
  // folder. The target is not checked for existence.
  if (is_absolute(target)) {
    auto t = BC_TRY(to_host(target));
    host_target = t.string();
  } else {
    host_target = std::string(target);
    std::replace(host_target.begin(), host_target.end(), '\\', '/');
  }
  if (::symlink(host_target.c_str(), link.c_str()) != 0) {
    if (errno == EEXIST) return os_error(kErrorAlreadyExists);
    return std::unexpected(errno_error(link));
  }
  return {};
}

Status flush_path(std::string_view path) {
  TRY_HOST(host, path);
  // Read access is enough to sync, and it lets a folder be opened as well.
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error(host));
  int r = detail::sync_fd(fd);
  // Saved before close, which may overwrite errno; it is returned just when the sync failed.
  OsError e = last_os_error();
  ::close(fd);
  if (r != 0) return std::unexpected(e);
  return {};
}

Status set_modified(std::string_view path, int64_t unix_ms) {
  detail::note_file_change("times", path);
  return set_times(path, std::nullopt, std::nullopt, unix_ms);
}

Status set_times(std::string_view path, std::optional<int64_t> created,
                 std::optional<int64_t> accessed, std::optional<int64_t> modified) {
  detail::note_file_change("times", path);
  TRY_HOST(host, path);
  timespec times[2];
  // UTIME_OMIT tells utimensat to leave that time as it is, so a caller may set one without
  // knowing the other.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (accessed) times[0] = ms_timespec(*accessed);
  if (modified) times[1] = ms_timespec(*modified);
  // Skipped when neither time is given. Flags of 0 make it follow links, so the target is stamped.
  if ((accessed || modified) && ::utimensat(AT_FDCWD, host.c_str(), times, 0) != 0)
    return std::unexpected(errno_error(host));
  // Linux has no call to set a file's birth time, so the creation time goes into the attribute
  // record.
  if (created) {
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return std::unexpected(errno_error(host));
    detail::DosRecord rec;
    auto old = detail::read_dos_record(host, false);
    // A new record also fixes the attribute bits, so it starts with ARCHIVE for a file and none
    // for a folder. An existing record keeps its bits and just gets the new time.
    if (old)
      rec = *old;
    else
      rec.bits = S_ISDIR(st.st_mode) ? 0u : uint32_t(kAttrArchive);
    rec.created_ms = *created;
    return detail::write_dos_record(host, rec, false);
  }
  return {};
}

// Starts from what the host file system reports and lets the drive's configured figures replace it
// one by one. With a configured total but no configured free bytes, the free figures remain the
// host's.
Result<DiskSpace> disk_free_space(std::string_view path) {
  TRY_HOST(host, path);
  ParsedPath p = parse_path(absolute(path));
  // Points into the configuration held by `st`, so `st` has to stay in scope while it is used.
  const DriveConfig* drive = nullptr;
  auto st = detail::machine_state();
  if (p.drive)
    for (auto& d : st->config.drives)
      if (d.letter == p.drive) drive = &d;
  struct stat sb;
  if (::stat(host.c_str(), &sb) != 0) return std::unexpected(errno_error(host));
  DiskSpace ds;
  struct statvfs v;
  bool have_vfs = ::statvfs(host.c_str(), &v) == 0;
  if (have_vfs) {
    // f_bavail leaves out blocks reserved for the superuser and f_bfree includes them, hence two
    // free figures.
    ds.free_to_caller = uint64_t(v.f_bavail) * v.f_frsize;
    ds.total = uint64_t(v.f_blocks) * v.f_frsize;
    ds.total_free = uint64_t(v.f_bfree) * v.f_frsize;
  }
  if (drive) {
    if (drive->type == DriveType::NoRootDir) return os_error(kErrorPathNotFound);
    if (drive->total_bytes) ds.total = *drive->total_bytes;
    // One configured number serves both figures; a configured drive has no separate reserve.
    if (drive->free_bytes) ds.free_to_caller = ds.total_free = *drive->free_bytes;
  }
  // A failed statvfs matters just when the drive's configuration does not supply both numbers
  // itself.
  if (!have_vfs && !(drive && drive->total_bytes && drive->free_bytes))
    return std::unexpected(last_os_error());
  return ds;
}

namespace {

// Visits a folder before its content, with paths relative to the root: "a", then "a\b". Returns
// false when the visitor asked to stop, and that passes up through all levels.
[[nodiscard]] bool walk_host(
    const fs::path& host, const std::string& rel,
    const std::function<bool(const std::string&, const FileInfo&)>& visit) {
  DIR* d = ::opendir(host.c_str());
  // A folder that cannot be opened is treated as empty; returning false would end the whole walk.
  if (!d) return true;
  // The folder is read completely and closed before the first visit, so the visitor may change it,
  // and a deep tree does not use up descriptors.
  for (auto& [n, fi] : read_entries(d, host)) {
    std::string r = rel.empty() ? n : rel + "\\" + n;
    if (!visit(r, fi)) return false;
    // Links are reported but not entered, so a link to a parent folder cannot make the walk
    // endless.
    if (fi.is_dir() && !fi.is_link())
      if (!walk_host(host / n, r, visit)) return false;
  }
  return true;
}

}  // namespace

Status walk(std::string_view root,
            const std::function<bool(const std::string&, const FileInfo&)>& visit) {
  TRY_HOST(host, root);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return std::unexpected(errno_error(host));
  if (!S_ISDIR(st.st_mode)) return os_error(kErrorDirectory);
  // False only says that the visitor stopped the walk, which is the caller's own choice.
  std::ignore = walk_host(host, "", visit);
  return {};
}

// ---------------------------------------------------------------------------------------------
// File

Result<File> File::open(std::string_view path, OpenMode mode) {
  if (mode != OpenMode::Read) detail::note_file_change("open", path);
  auto e_r = detail::resolve_host(path, mode == OpenMode::CreateNew);
  if (!e_r) return std::unexpected(e_r.error());
  const detail::HostEntry& e = *e_r;
  const fs::path& host = e.path;
  int fd = -1;
  switch (mode) {
    case OpenMode::Read: {
      fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return std::unexpected(errno_error(host));
      struct stat st;
      // Opening a folder for reading succeeds on Linux, so it has to be recognised afterwards and
      // closed again.
      if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return os_error(kErrorAccessDenied);
      }
      break;
    }
    case OpenMode::Write: {
      fd = BC_TRY(open_for_write(host, O_WRONLY | O_CREAT | O_TRUNC, &e));
      break;
    }
    case OpenMode::CreateNew: {
      fd = BC_TRY(open_for_write(host, O_RDWR | O_CREAT | O_EXCL, &e));
      break;
    }
    case OpenMode::Append: {
      // With O_APPEND the system places each write at the current end of the file, whatever seek
      // set.
      fd = BC_TRY(open_for_write(host, O_WRONLY | O_CREAT | O_APPEND, &e));
      break;
    }
    case OpenMode::ReadWrite: {
      struct stat st;
      // This mode does not create: a missing file is an error here, before the write checks run.
      if (::stat(host.c_str(), &st) != 0) return std::unexpected(errno_error(host));
      fd = BC_TRY(open_for_write(host, O_RDWR));
      break;
    }
  }
  // CreateNew is the one mode that proves the file is new; set_attributes uses that for its short
  // way.
  return File(fd, host.string(), mode == OpenMode::CreateNew);
}

File::File(File&& o) noexcept : fd_(o.fd_), host_(std::move(o.host_)), created_(o.created_) {
  // Otherwise both objects would close the same number, which by then might belong to another
  // file.
  o.fd_ = -1;
}

File& File::operator=(File&& o) noexcept {
  // Assigning to itself must not reach close(), which would shut the descriptor being kept.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    host_ = std::move(o.host_);
    created_ = o.created_;
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  close();
}

// May be called repeatedly: the descriptor is -1 afterwards, and the other methods then report an
// invalid handle. An error from the system's close is not reported.
void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// May return fewer bytes than asked; 0 for a non-empty buffer means the end of the file.
// read_exact builds on this.
Result<size_t> File::read(std::span<uint8_t> buf) {
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  for (;;) {
    ssize_t r = ::read(fd_, buf.data(), buf.size());
    if (r >= 0) return size_t(r);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

// pread leaves the file position alone, so this can be mixed with read and used from several
// threads on one handle.
Result<size_t> File::read_at(uint64_t offset, std::span<uint8_t> buf) {
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  for (;;) {
    ssize_t r = ::pread(fd_, buf.data(), buf.size(), off_t(offset));
    if (r >= 0) return size_t(r);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

// Fails if the file ends first; the bytes read until then are in `buf` and the position has moved
// past them. An empty buffer succeeds at once.
Status File::read_exact(std::span<uint8_t> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    auto r = BC_TRY(read(buf.subspan(done)));
    if (r == 0) return os_error(kErrorHandleEof);
    done += r;
  }
  return {};
}

// Writes at the current position. Room is checked for the whole length first, so a refusal there
// has written nothing.
Status File::write_all(std::span<const uint8_t> data) {
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  BC_TRY(room_for(host_, data.size()));
  return write_fd_all(fd_, data.data(), data.size());
}

Status File::write_all(std::string_view data) {
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  BC_TRY(room_for(host_, data.size()));
  return write_fd_all(fd_, data.data(), data.size());
}

// A position past the end is allowed; writing there leaves a gap that reads as zeros.
Status File::seek(uint64_t offset) {
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  if (::lseek(fd_, off_t(offset), SEEK_SET) < 0) return std::unexpected(last_os_error());
  return {};
}

Result<uint64_t> File::size() const {
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::unexpected(last_os_error());
  return uint64_t(st.st_size);
}

Result<FileInfo> File::info() const {
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  struct statx sx;
  // The empty path with AT_EMPTY_PATH asks about the descriptor itself, so the answer holds even
  // if the file was renamed since.
  if (::statx(fd_, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::unexpected(last_os_error());
  return detail::info_from_statx(host_, sx);
}

Status File::flush() {
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  if (detail::sync_fd(fd_) != 0) return std::unexpected(last_os_error());
  return {};
}

Status File::set_attributes(uint32_t attributes) {
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  detail::DosRecord rec;
  rec.bits = attributes & kSettable;
  // A file this handle made has no record yet, mostly: storing one only where there is none
  // is then one step, and a creation time stored meanwhile is still kept by the full path below.
  if (created_ && detail::add_new_dos_record_fd(fd_, rec)) return {};
  // The new record would otherwise lose a creation time stored earlier.
  if (auto old = detail::read_dos_record_fd(fd_, host_)) rec.created_ms = old->created_ms;
  return detail::write_dos_record_fd(fd_, host_, rec);
}

// Growing fills with zeros and shrinking discards the rest. The position stays, so it may end up
// past the new end.
Status File::set_len(uint64_t len) {
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  if (::ftruncate(fd_, off_t(len)) != 0) return std::unexpected(last_os_error());
  return {};
}

// ---------------------------------------------------------------------------------------------
// Folder

Result<Folder> Folder::open(std::string_view path) {
  auto f = BC_TRY(detail::open_folder(path));
  return Folder(f.fd, std::move(f.host), std::move(f.canonical));
}

Folder::Folder(Folder&& o) noexcept
    : fd_(o.fd_),
      host_(std::move(o.host_)),
      canonical_(std::move(o.canonical_)),
      listed_(o.listed_) {
  o.fd_ = -1;
}

Folder& Folder::operator=(Folder&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    host_ = std::move(o.host_);
    canonical_ = std::move(o.canonical_);
    // Whether the folder was already looked through goes along with the descriptor it describes.
    listed_ = o.listed_;
    o.fd_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  close();
}

void Folder::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<uint32_t> Folder::add_attributes(uint32_t bits) {
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  // The handle is the folder itself, links already followed: no link's own record to read.
  const auto old = detail::read_dos_record_fd(fd_, host_);
  // The handle is known to be a folder, so its type is passed directly and no stat is needed.
  const uint32_t before = detail::entry_attributes(host_, S_IFDIR, old);
  detail::DosRecord rec;
  if (old) rec.created_ms = old->created_ms;
  rec.bits = (before | bits) & kSettable;
  if (old && old->bits == rec.bits) return before;
  BC_TRY(detail::write_dos_record_fd(fd_, host_, rec));
  return before;
}

Result<File> Folder::create_new(std::string_view name) {
  const std::string by_path = join(canonical_, name);
  detail::note_file_change("create", by_path);
  // A plain name, which the system would take as written: anything else goes the long way,
  // which also gives its refusals.
  const bool plain = !name.empty() && name != "." && name != ".." && !name.ends_with('.') &&
                     !name.ends_with(' ') &&
                     name.find_first_of(R"(\/<>:"|?*)") == std::string_view::npos &&
                     std::none_of(name.begin(), name.end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  // File::open resolves the whole path again, which is slower but covers closed handles and
  // unusual names alike.
  if (fd_ < 0 || !plain) return File::open(by_path, OpenMode::CreateNew);
  // O_EXCL sees just the exact spelling. With readme.txt present, creating README.TXT would
  // succeed on a case-sensitive host, so the folder is searched first.
  auto held = detail::folder_holds(fd_, name, listed_);
  // Tells later calls on this handle that it has been looked through once.
  listed_ = true;
  // There in some letter case, or the folder cannot be listed: the path's answer.
  if (!held || *held) return File::open(by_path, OpenMode::CreateNew);
  // openat needs a terminating NUL, which a string_view does not promise.
  const std::string n(name);
  int fd = ::openat(fd_, n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const fs::path host = fs::path(host_) / n;
  if (fd < 0) {
    if (errno == EEXIST) return File::open(by_path, OpenMode::CreateNew);  // made meanwhile
    return std::unexpected(errno_error(host));
  }
  return File(fd, host.string(), true);
}

namespace {

// The name as Windows stores it: trailing dots and blanks dropped.
std::string stored_form(std::string_view name) {
  // For example "report. ." becomes "report"; a name of just dots and blanks becomes empty.
  std::string n(name);
  while (!n.empty() && (n.back() == '.' || n.back() == ' ')) n.pop_back();
  return n;
}

}  // namespace

// Gives the path with the spelling the folder already holds, or with the given name if it has
// none. An empty string means a closed handle or a name that is not valid.
std::string Folder::entry_path(std::string_view name) {
  const std::string n = stored_form(name);
  if (fd_ < 0 || !is_valid_file_name(n)) return {};
  auto stored = detail::folder_stored_name(fd_, n, listed_);
  listed_ = true;
  return join(canonical_, stored && !stored->empty() ? *stored : n);
}

// Opens the entry for writing and empties it, creating it if missing. A link, a folder, anything
// that is not a regular file and a read-only file are refused before any content is lost.
Result<File> Folder::replace(std::string_view name) {
  detail::note_file_change("create", join(canonical_, name));
  if (fd_ < 0) return os_error(kErrorInvalidHandle);
  std::string n = stored_form(name);
  if (!is_valid_file_name(n)) return os_error(kErrorInvalidName);
  auto stored = detail::folder_stored_name(fd_, n, listed_);
  listed_ = true;
  // Taking the stored spelling reuses the existing file instead of making a second one that
  // differs in letter case.
  if (stored && !stored->empty()) n = std::move(*stored);
  const fs::path host = fs::path(host_) / n;
  // Not emptied yet: what is there is looked at first. Non-blocking, so that a pipe put in the
  // name's place cannot hang the open.
  int fd = ::openat(fd_, n.c_str(),
                    O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EISDIR) return os_error(kErrorAccessDenied);
    return std::unexpected(errno_error(host));
  }
  // From here on `file` owns the descriptor, so each early return below closes it.
  File file(fd, host.string(), false);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return os_error(kErrorAccessDenied);
  // Read through the descriptor, so the check is about the very file that was opened, even if the
  // name has changed hands.
  if (const auto rec = detail::read_dos_record_fd(fd, host); rec && (rec->bits & kAttrReadonly))
    return os_error(kErrorAccessDenied);
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK was wanted for the open alone. Truncation comes last, once the other steps have
  // succeeded.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0)
    return std::unexpected(last_os_error());
  return file;
}

}  // namespace platform
