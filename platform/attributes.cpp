// DOS attributes of host entries: kept in the extended attribute user.DOSATTRIB as text
// ("0x25", optionally followed by " <creation time in ms>"), or, where the file system has no
// user extended attributes (and for links, which cannot carry them), in a sidecar file in the
// machine root.
#include "platform/attributes_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <tuple>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "platform/internal.h"

namespace fs = std::filesystem;

namespace platform::detail {

namespace {

constexpr const char* kXattr = "user.DOSATTRIB";

// Sidecar: host path -> stored record, cached by the file's identity and change time.
struct Sidecar {
  // Guards the fields below. Functions with a `_locked` suffix expect the caller to hold it
  // already, since std::mutex cannot be taken twice by one thread.
  std::mutex mu;
  fs::path file;
  // Together with `file`, `ino` and `size` this identifies the file content that `map` was read
  // from. An `ino` of 0 or a `size` of -1 stands for "nothing loaded", so the next load does not
  // trust the map.
  struct timespec mtime {};
  ino_t ino = 0;
  off_t size = -1;
  std::unordered_map<std::string, DosRecord> map;
};

Sidecar& sidecar() {
  static Sidecar s;
  return s;
}

fs::path sidecar_path() {
  return machine_state()->root / "attributes.json";
}

// Brings `s.map` up to date with `file`, reading it only when path, inode, size or modification
// time differ from the last load. The caller holds `s.mu`.
void load_sidecar_locked(Sidecar& s, const fs::path& file) {
  struct stat st;
  // A file that cannot be examined counts as an empty store. The size of -1 matches no real file,
  // so the file is read as soon as it appears.
  if (::stat(file.c_str(), &st) != 0) {
    s.map.clear();
    s.file = file;
    s.ino = 0;
    s.size = -1;
    return;
  }
  if (s.file == file && s.ino == st.st_ino && s.size == st.st_size &&
      s.mtime.tv_sec == st.st_mtim.tv_sec && s.mtime.tv_nsec == st.st_mtim.tv_nsec)
    return;
  s.map.clear();
  s.file = file;
  // The identity comes from the stat made before the read. If the file is replaced in between, the
  // next call sees a different identity and reads again.
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  auto text = read_host_file(file);
  if (!text) return;
  try {
    auto j = nlohmann::json::parse(*text);
    for (auto& [k, v] : j.items()) {
      DosRecord r;
      r.bits = v.value("attributes", 0u);
      // An entry without this key keeps an empty `created_ms`, which compose_info tells apart from
      // a stored time of 0.
      if (v.contains("created_ms")) r.created_ms = v["created_ms"].get<int64_t>();
      s.map[k] = r;
    }
  } catch (...) {
    // A damaged sidecar loses only the stored bits.
  }
}

[[nodiscard]] std::optional<DosRecord> sidecar_get(const fs::path& host) {
  auto& s = sidecar();
  std::lock_guard lk(s.mu);
  load_sidecar_locked(s, sidecar_path());
  auto it = s.map.find(host.string());
  if (it == s.map.end()) return std::nullopt;
  // Returns a copy, because a reference into the map would outlive the lock that protects it.
  return it->second;
}

// Runs `f` on a freshly read map and writes the whole map back. The file lock is taken before the
// mutex and held from the read to the write, so two updaters cannot overwrite each other's
// records. `f` runs with `s.mu` held and must not call back into the sidecar functions.
[[nodiscard]] Status sidecar_update(
    const std::function<void(std::unordered_map<std::string, DosRecord>&)>& f) {
  auto& s = sidecar();
  fs::path file = sidecar_path();
  FileLock lock(machine_state()->root / "attributes.lock", true);
  std::lock_guard lk(s.mu);
  s.ino = 0;  // force a re-read under the lock
  load_sidecar_locked(s, file);
  f(s.map);
  nlohmann::json j = nlohmann::json::object();
  for (auto& [k, v] : s.map) {
    nlohmann::json e = {{"attributes", v.bits}};
    if (v.created_ms) e["created_ms"] = *v.created_ms;
    j[k] = e;
  }
  // Keys are raw path bytes and need not be UTF-8. With the default error handler dump() would
  // throw on such a key; `replace` substitutes the bad bytes.
  auto st =
      write_host_atomic(file, j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace));
  // The map already holds the change even if the write failed. Dropping the identity makes the
  // next load take what is really on disk.
  s.ino = 0;
  return st;
}

[[nodiscard]] std::optional<DosRecord> parse_record(const char* buf, ssize_t n) {
  // The attribute value has no terminating NUL, so it is copied into a string before strtoul and
  // strtoll run over it.
  std::string v(buf, size_t(n));
  if (v.size() < 3 || v[0] != '0' || (v[1] != 'x' && v[1] != 'X')) return std::nullopt;
  char* end = nullptr;
  unsigned long bits = std::strtoul(v.c_str() + 2, &end, 16);
  DosRecord r;
  r.bits = uint32_t(bits);
  // strtoul stops at the first character that is no hex digit. For "0x25 1700000000000" that is
  // the space: bits become 37 and the rest is the creation time. For "0x25" it is the end, and
  // `created_ms` stays empty.
  if (end && *end == ' ') r.created_ms = std::strtoll(end + 1, nullptr, 10);
  return r;
}

std::string format_record(const DosRecord& r) {
  // The longest text is 2 + 8 hex digits + a space + 20 characters of a signed 64-bit number, 31
  // in all, so it also fits the 64-byte buffers of the readers.
  char buf[64];
  if (r.created_ms)
    std::snprintf(buf, sizeof buf, "0x%x %lld", r.bits, static_cast<long long>(*r.created_ms));
  else
    std::snprintf(buf, sizeof buf, "0x%x", r.bits);
  return buf;
}

}  // namespace

std::optional<DosRecord> read_dos_record(const fs::path& host, bool is_link) {
  if (!is_link) {
    char buf[64];
    ssize_t n = ::getxattr(host.c_str(), kXattr, buf, sizeof buf);
    if (n >= 0) return parse_record(buf, n);
    // Only a file system without such attributes leads to the sidecar. Other errors, such as the
    // attribute not being set, mean there is no record.
    if (errno != ENOTSUP) return std::nullopt;
  }
  return sidecar_get(host);
}

Status write_dos_record(const fs::path& host, const DosRecord& rec, bool is_link) {
  if (!is_link) {
    std::string v = format_record(rec);
    // Flags of 0 create the attribute or replace an existing one.
    if (::setxattr(host.c_str(), kXattr, v.data(), v.size(), 0) == 0) return {};
    if (errno != ENOTSUP && errno != EPERM) return std::unexpected(errno_error(host));
  }
  return sidecar_update([&](auto& m) { m[host.string()] = rec; });
}

// The attribute is reached through the descriptor, so a rename of the open file does not matter
// here; `host` matters only as the sidecar key.
std::optional<DosRecord> read_dos_record_fd(int fd, const fs::path& host) {
  char buf[64];
  ssize_t n = ::fgetxattr(fd, kXattr, buf, sizeof buf);
  if (n >= 0) return parse_record(buf, n);
  if (errno != ENOTSUP) return std::nullopt;
  return sidecar_get(host);
}

Status write_dos_record_fd(int fd, const fs::path& host, const DosRecord& rec) {
  std::string v = format_record(rec);
  if (::fsetxattr(fd, kXattr, v.data(), v.size(), 0) == 0) return {};
  if (errno != ENOTSUP && errno != EPERM) return std::unexpected(errno_error(host));
  return sidecar_update([&](auto& m) { m[host.string()] = rec; });
}

void forget_dos_record(const fs::path& host) {
  auto& s = sidecar();
  {
    // A cheap check first: without a record there is no need for the file lock and a rewrite. The
    // scope ends before sidecar_update, which locks the same mutex.
    std::lock_guard lk(s.mu);
    load_sidecar_locked(s, sidecar_path());
    if (!s.map.contains(host.string())) return;
  }
  // A record that cannot be dropped now only names an entry that is gone.
  std::ignore = sidecar_update([&](auto& m) { m.erase(host.string()); });
}

// Re-keys the record of `from` and, for a directory, those of everything below it.
void move_dos_record(const fs::path& from, const fs::path& to) {
  auto& s = sidecar();
  {
    std::lock_guard lk(s.mu);
    load_sidecar_locked(s, sidecar_path());
    if (s.map.empty()) return;
  }
  std::string f = from.string(), t = to.string();
  // The entry has moved already; a record left under the old name describes nothing.
  std::ignore = sidecar_update([&](auto& m) {
    // Renamed records are gathered apart, because inserting into the map during the loop could
    // rehash it and invalidate `it`.
    std::unordered_map<std::string, DosRecord> moved;
    for (auto it = m.begin(); it != m.end();) {
      const std::string& k = it->first;
      // The '/' test keeps siblings out. Moving "/a" to "/b" turns "/a/x" into "/b/x", while "/ab"
      // stays because its character at index 2 is 'b'.
      if (k == f || (k.size() > f.size() && k.compare(0, f.size(), f) == 0 && k[f.size()] == '/')) {
        moved[t + k.substr(f.size())] = it->second;
        it = m.erase(it);
      } else {
        ++it;
      }
    }
    // A record already stored under a new name is overwritten by the moved one.
    for (auto& [k, v] : moved) m[k] = v;
  });
}

void reset_attribute_cache() {
  auto& s = sidecar();
  std::lock_guard lk(s.mu);
  s.map.clear();
  // With an empty path the cached identity matches no sidecar, so the next access reads from disk.
  s.file.clear();
  s.ino = 0;
}

Result<FileInfo> info_of(const fs::path& host, bool follow) {
  struct statx sx;
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, host.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::unexpected(errno_error(host));
  return info_from_statx(host, sx);
}

namespace {

// The attribute bits shown for an entry of the given kind with its stored record.
uint32_t compose_attributes(const fs::path& host, bool dir, bool link,
                            const std::optional<DosRecord>& rec) {
  uint32_t a = 0;
  if (link) {
    a |= kAttrReparsePoint;
    struct stat t;
    // stat follows the link, so a link to a directory shows both bits, and a dangling link only
    // the reparse point.
    if (::stat(host.c_str(), &t) == 0 && S_ISDIR(t.st_mode)) a |= kAttrDirectory;
  } else if (dir) {
    a |= kAttrDirectory;
  }
  if (rec) {
    // The kind bits come from the entry itself; a stored record can neither add nor remove them.
    a |= rec->bits & ~(kAttrDirectory | kAttrReparsePoint);
  } else if (!dir && !link) {
    a |= kAttrArchive;  // what a new file gets on Windows
  }
  // kAttrNormal is valid only alone: it goes when another bit is set and is put in when none is. A
  // file whose record holds 0 therefore shows kAttrNormal, not the archive bit of a file without a
  // record.
  if (a & ~kAttrNormal) a &= ~kAttrNormal;
  if (a == 0) a = kAttrNormal;
  return a;
}

FileInfo compose_info(const fs::path& host, const struct statx& sx,
                      const std::optional<DosRecord>& rec) {
  FileInfo fi;
  bool link = S_ISLNK(sx.stx_mode);
  bool dir = S_ISDIR(sx.stx_mode);
  fi.attributes = compose_attributes(host, dir, link, rec);
  if (link) fi.reparse_tag = kReparseTagSymlink;
  if (rec && rec->created_ms) fi.created_unix_ms = *rec->created_ms;
  fi.size = (dir || link) ? 0 : sx.stx_size;
  // Whole seconds and nanoseconds become milliseconds: 5 s and 250000000 ns give 5250.
  fi.modified_unix_ms = int64_t(sx.stx_mtime.tv_sec) * 1000 + sx.stx_mtime.tv_nsec / 1000000;
  if (!rec || !rec->created_ms) {
    // The creation time is the stored one, else the birth time if the file system reported it in
    // `stx_mask`, else the modification time.
    if (sx.stx_mask & STATX_BTIME)
      fi.created_unix_ms = int64_t(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000;
    else
      fi.created_unix_ms = fi.modified_unix_ms;
  }
  return fi;
}

}  // namespace

FileInfo info_from_statx(const fs::path& host, const struct statx& sx) {
  return compose_info(host, sx, read_dos_record(host, S_ISLNK(sx.stx_mode)));
}

uint32_t entry_attributes(const fs::path& host, mode_t mode) {
  const bool link = S_ISLNK(mode);
  return compose_attributes(host, S_ISDIR(mode), link, read_dos_record(host, link));
}

// Unlike info_from_statx, hands the decision back to the caller instead of consulting the sidecar
// under a path that may still contain links.
std::optional<FileInfo> info_from_xattr(const fs::path& host, const struct statx& sx) {
  if (S_ISLNK(sx.stx_mode)) return std::nullopt;
  char buf[64];
  ssize_t n = ::getxattr(host.c_str(), kXattr, buf, sizeof buf);
  if (n < 0 && errno == ENOTSUP) return std::nullopt;
  // Other failures, such as a missing attribute, give the defaults for an entry without a record.
  return compose_info(host, sx, n >= 0 ? parse_record(buf, n) : std::nullopt);
}

}  // namespace platform::detail
