// Translation between Windows paths and host paths through the drive map, and
// canonicalisation as CreateFileW + GetFinalPathNameByHandleW give it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <climits>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "common/text.h"
#include "platform/internal.h"
#include "platform/path.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// Host paths outside every drive are written under this verbatim prefix so they round-trip.
constexpr std::string_view kHostPrefix = "\\\\?\\HOST";

bool bad_char(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20) return true;
    if (std::string_view("<>:\"|?*").find(char(c)) != std::string_view::npos) return true;
  }
  return false;
}

// Case-insensitive name equality; the common all-ASCII case without allocations.
bool name_iequals(std::string_view a, std::string_view want_lower) {
  if (a.size() == want_lower.size()) {
    bool ascii = true;
    for (size_t i = 0; i < a.size(); ++i) {
      unsigned char c = a[i], w = want_lower[i];
      if (c >= 0x80 || w >= 0x80) {
        ascii = false;
        break;
      }
      if (common::ascii_lower(char(c)) != char(w)) return false;
    }
    if (ascii) return true;
  } else {
    bool any_high = false;
    for (unsigned char c : a) any_high |= c >= 0x80;
    for (unsigned char c : want_lower) any_high |= c >= 0x80;
    if (!any_high) return false;  // ASCII folding keeps lengths
  }
  return to_lower(a) == want_lower;
}

int64_t ns_of(const timespec& t) {
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Case-insensitive look-ups of names that are not on disk as written (every file about to be
// created) need the folder's names. A listing per folder is kept and kept true by the kernel's
// change events (inotify) from every process, so creating many files in one folder lists it once
// instead of once per file. Indexes are keyed by device and inode: a watch pins its inode, and a
// renamed folder keeps its index. On the local file systems below every change to a folder passes
// through the kernel, which reports it; elsewhere (network file systems, overlays, FUSE) a change
// the kernel does not report shows as a new modification time with no event, and the folder is
// listed again. That check is only for those: on a local file system a folder's time moves
// before the event of the change that moved it is queued, so a look-up made while another
// thread creates a file would otherwise list the folder again for nothing.
[[nodiscard]] bool reports_every_change(const fs::path& dir) {
  struct statfs sf;
  if (::statfs(dir.c_str(), &sf) != 0) return false;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
      return true;
    default:
      return false;
  }
}

struct DirKey {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirKey&) const = default;
};
struct DirKeyHash {
  size_t operator()(const DirKey& k) const {
    return std::hash<uint64_t>()(uint64_t(k.ino) * 0x9E3779B97F4A7C15ull ^ uint64_t(k.dev));
  }
};
struct FolderIndex {
  int wd = -1;
  bool events_complete = false;  // the file system reports every change (reports_every_change)
  int64_t mtime_ns = 0;
  bool changed = false;  // events applied since mtime_ns was read
  std::unordered_multimap<std::string, std::string> by_lower;  // lower case -> name on disk
  std::list<DirKey>::iterator recent;

  void add(std::string_view name) {
    std::string key = to_lower(name);
    auto [b, e] = by_lower.equal_range(key);
    for (auto it = b; it != e; ++it)
      if (it->second == name) return;
    by_lower.emplace(std::move(key), std::string(name));
  }
  void remove(std::string_view name) {
    auto [b, e] = by_lower.equal_range(to_lower(name));
    for (auto it = b; it != e; ++it)
      if (it->second == name) {
        by_lower.erase(it);
        return;
      }
  }
};

class FolderIndexes {
 public:
  static constexpr size_t kMaxFolders = 128;

  // The name in `dir` that equals `want_lower` ignoring case, "" when there is none, nullopt
  // when the folder cannot be read. `dir_stat`, when given, is the folder's own stat, just taken.
  [[nodiscard]] std::optional<std::string> find(const fs::path& dir, const std::string& want_lower,
                                                const struct stat* dir_stat) {
    struct stat ds;
    if (dir_stat && S_ISDIR(dir_stat->st_mode)) {
      ds = *dir_stat;
    } else if (::stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) {
      return std::nullopt;
    }
    std::lock_guard lk(mu_);
    if (fd_ == -2) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return scan(dir, want_lower, nullptr);
    DirKey key{ds.st_dev, ds.st_ino};
    auto it = by_dir_.find(key);
    if (it != by_dir_.end()) {
      drain();  // may drop this very index
      it = by_dir_.find(key);
    }
    if (it != by_dir_.end()) {
      FolderIndex& idx = it->second;
      recent_.splice(recent_.begin(), recent_, idx.recent);
      bool trusted = true;
      if (!idx.events_complete && ns_of(ds.st_mtim) != idx.mtime_ns) {
        trusted = idx.changed;
        idx.mtime_ns = ns_of(ds.st_mtim);
        idx.changed = false;
      }
      if (trusted) {
        auto hit = idx.by_lower.find(want_lower);
        if (hit == idx.by_lower.end()) return std::string();
        struct stat sb;
        if (::lstat((dir / hit->second).c_str(), &sb) == 0) return hit->second;
      }
      drop(key, true);
    }
    // A folder is listed plainly the first time it is asked about (most get one new name, a
    // desktop.ini); asked again soon, it is worth a watched index.
    if (!asked_before(key)) return scan(dir, want_lower, nullptr);
    // Watch first, then list: a change during the listing is also in the event queue, and
    // replaying it over the listing (at the next look-up's drain) gives the folder's state.
    int wd = ::inotify_add_watch(fd_, dir.c_str(),
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_UNMOUNT | IN_ONLYDIR);
    if (wd < 0) return scan(dir, want_lower, nullptr);
    if (auto old = by_wd_.find(wd); old != by_wd_.end()) drop(old->second, false);
    while (by_dir_.size() >= kMaxFolders) drop(recent_.back(), true);
    FolderIndex& idx = by_dir_[key];
    idx.wd = wd;
    idx.events_complete = reports_every_change(dir);
    idx.mtime_ns = ns_of(ds.st_mtim);
    recent_.push_front(key);
    idx.recent = recent_.begin();
    by_wd_[wd] = key;
    auto found = scan(dir, want_lower, &idx);
    if (!found) drop(key, true);
    return found;
  }

 private:
  // Lists `dir`, filling `idx` when given; returns the first name equal to `want_lower`.
  // getdents64 directly: opendir would also fstat the folder, which the caller already did.
  [[nodiscard]] static std::optional<std::string> scan(const fs::path& dir,
                                                       const std::string& want_lower,
                                                       FolderIndex* idx) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return std::nullopt;
    std::string found;
    alignas(dirent64) char buf[32768];
    for (;;) {
      ssize_t got = ::getdents64(dfd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        ::close(dfd);
        return std::nullopt;
      }
      if (got == 0) break;
      for (ssize_t off = 0; off < got;) {
        auto* e = reinterpret_cast<dirent64*>(buf + off);
        off += e->d_reclen;
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        if (found.empty() && name_iequals(n, want_lower)) found = n;
        if (idx) idx->add(n);
      }
    }
    ::close(dfd);
    return found;
  }

  // Whether `key` was asked about lately; remembers it either way.
  bool asked_before(DirKey key) {
    for (const auto& k : asked_)
      if (k == key) return true;
    asked_[asked_next_++ % asked_.size()] = key;
    return false;
  }

  void drop(DirKey key, bool unwatch) {
    auto it = by_dir_.find(key);
    if (it == by_dir_.end()) return;
    if (unwatch) ::inotify_rm_watch(fd_, it->second.wd);
    by_wd_.erase(it->second.wd);
    recent_.erase(it->second.recent);
    by_dir_.erase(it);
  }

  void drop_all() {
    while (!recent_.empty()) drop(recent_.back(), true);
  }

  // Applies every queued change event to its folder's index.
  void drain() {
    alignas(inotify_event) char buf[16384];
    for (;;) {
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN) drop_all();
        return;
      }
      const bool emptied = size_t(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf;
      for (char* p = buf; p < buf + got;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          drop_all();
          continue;
        }
        auto w = by_wd_.find(ev->wd);
        if (w == by_wd_.end()) continue;
        DirKey key = w->second;
        if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
          drop(key, false);  // the kernel removes the watch itself
          continue;
        }
        FolderIndex& idx = by_dir_.at(key);
        std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
        if (name.empty()) continue;
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) idx.add(name);
        if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) idx.remove(name);
        idx.changed = true;
      }
      // A read returns every queued event that fits: room left over means the queue was empty.
      if (emptied) return;
    }
  }

  std::mutex mu_;
  int fd_ = -2;  // -2 not opened yet, -1 unavailable
  std::unordered_map<DirKey, FolderIndex, DirKeyHash> by_dir_;
  std::unordered_map<int, DirKey> by_wd_;
  std::list<DirKey> recent_;        // most recently used first
  std::array<DirKey, 64> asked_{};  // folders listed without an index, oldest overwritten
  size_t asked_next_ = 0;
};

FolderIndexes& folder_indexes() {
  static FolderIndexes* c = new FolderIndexes;  // lives until exit; threads may still look up
  return *c;
}

[[nodiscard]] std::optional<std::string> find_case_insensitive(const fs::path& dir,
                                                               const std::string& want,
                                                               const struct stat* dir_stat) {
  return folder_indexes().find(dir, want, dir_stat);
}

// Resolves each missing component case-insensitively against its folder's listing, as NTFS
// finds "documents" for "Documents". Components that do not exist stay as written. What the
// walk learns of the final entry goes back with it, so callers need not ask again.
// `likely_new`: the name is one about to be made, mostly in no letter case yet.
detail::HostEntry resolve_case(const fs::path& base, const std::vector<std::string>& comps,
                               bool likely_new = false) {
  detail::HostEntry out;
  fs::path full = base;
  for (auto& c : comps) full /= c;
  struct stat sb;
  if (comps.empty()) {
    out.path = std::move(full);
    return out;
  }
  // A folder whose names are known tells that a new name is there in no case, without a look
  // at the name as written first. Anything else takes the way below.
  if (likely_new && comps.size() > 1) {
    fs::path parent = full.parent_path();
    struct stat parent_st;
    if (::lstat(parent.c_str(), &parent_st) == 0 && S_ISDIR(parent_st.st_mode)) {
      auto found = find_case_insensitive(parent, to_lower(comps.back()), &parent_st);
      if (found && found->empty()) {
        out.path = std::move(full);
        out.absent = true;
        return out;
      }
    }
  }
  if (::lstat(full.c_str(), &sb) == 0) {
    out.path = std::move(full);
    out.lstat = sb;
    return out;
  }
  bool last_missing = errno == ENOENT;  // as written; another letter case may be there
  fs::path cur = base;
  size_t i = 0;
  // Mostly only the last name is new (a file about to be created): when its folder is there as
  // written, start there instead of checking every folder from the root.
  struct stat parent_st;
  bool from_parent = false;
  if (comps.size() > 1 && last_missing) {
    fs::path parent = full.parent_path();
    if (::lstat(parent.c_str(), &parent_st) == 0) {
      cur = std::move(parent);
      i = comps.size() - 1;
      from_parent = true;
    }
  }
  // Known missing only in the folder that was asked: a folder found in another letter case is
  // asked afresh.
  last_missing = last_missing && (from_parent || comps.size() == 1);
  for (; i < comps.size(); ++i) {
    const bool last = i + 1 == comps.size();
    if (!(last && last_missing)) {
      fs::path cand = cur / comps[i];
      if (::lstat(cand.c_str(), &sb) == 0) {
        cur = std::move(cand);
        if (last) out.lstat = sb;
        continue;
      }
      if (errno != ENOENT) break;
    }
    auto found =
        find_case_insensitive(cur, to_lower(comps[i]), last && from_parent ? &parent_st : nullptr);
    if (!found) break;
    if (found->empty()) {
      out.absent = last;
      break;
    }
    cur /= *found;
  }
  for (; i < comps.size(); ++i) cur /= comps[i];
  out.path = std::move(cur);
  return out;
}

std::string trim_host(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Length of `root` when `p` is root or lies under it, else 0.
size_t host_prefix_len(const std::string& p, const std::string& root) {
  if (root == "/") return 1;
  if (p.size() < root.size() || p.compare(0, root.size(), root) != 0) return 0;
  if (p.size() == root.size() || p[root.size()] == '/') return root.size();
  return 0;
}

[[nodiscard]] std::optional<std::string> map_host(const detail::MachineState& st,
                                                  const std::string& p) {
  size_t best = 0;
  std::string out;
  auto rel_of = [&](size_t len) {
    std::string rel = p.substr(std::min(len, p.size()));
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    std::replace(rel.begin(), rel.end(), '/', '\\');
    return rel;
  };
  for (auto& d : st.config.drives) {
    std::string r = trim_host(d.host_root.string());
    size_t len = host_prefix_len(p, r);
    if (len && len > best) {
      best = len;
      out = std::string(1, d.letter) + ":\\" + rel_of(len);
    }
  }
  for (auto& s : st.config.shares) {
    std::string r = trim_host(s.host_root.string());
    size_t len = host_prefix_len(p, r);
    if (len && len > best) {
      best = len;
      std::string rel = rel_of(len);
      out = "\\\\" + s.server + "\\" + s.share + (rel.empty() ? "" : "\\" + rel);
    }
  }
  if (!best) return std::nullopt;
  return out;
}

}  // namespace

namespace {

// The drive's (or share's) host folder and the path's components below it, as written.
struct HostParts {
  fs::path base;
  std::vector<std::string> comps;
  fs::path as_written() const {
    fs::path p = base;
    for (auto& c : comps) p /= c;
    return p;
  }
};

struct ReachedShares {
  std::mutex mu;
  std::vector<std::string> list;
};
ReachedShares& reached_shares() {
  static ReachedShares r;
  return r;
}

void note_share_reached(const std::string& server, const std::string& share) {
  std::string name = "\\\\" + server + "\\" + share;
  auto& r = reached_shares();
  std::lock_guard lk(r.mu);
  if (std::find(r.list.begin(), r.list.end(), name) == r.list.end()) r.list.push_back(name);
}

// A device path as Windows passes it on after normalising it ("\\.\" alone is the root): the
// drive ("\\.\C:\a" is "C:\a") or the share ("\\.\UNC\srv\s\a" is "\\srv\s\a") it names, or
// nothing for the other devices.
[[nodiscard]] std::optional<ParsedPath> device_target(std::string_view path) {
  ParsedPath p = parse_path(normalize(path));
  if (p.prefix.size() == 6 && p.prefix[5] == ':' && common::is_ascii_letter(p.prefix[4])) {
    p.kind = PathKind::DriveAbsolute;
    p.drive = common::ascii_upper(p.prefix[4]);
    return p;
  }
  if (to_upper(p.prefix) == "\\\\.\\UNC" && p.parts.size() >= 2) {
    p.kind = PathKind::Unc;
    p.server = p.parts[0];
    p.share = p.parts[1];
    p.parts.erase(p.parts.begin(), p.parts.begin() + 2);
    return p;
  }
  return std::nullopt;
}

[[nodiscard]] Result<HostParts> host_parts(std::string_view win_path) {
  if (win_path.empty()) return os_error(kErrorPathNotFound);
  std::string abs = is_absolute(win_path) ? std::string(win_path) : absolute(win_path);
  ParsedPath p = parse_path(abs);
  if (p.kind == PathKind::Device) {
    auto target = device_target(abs);
    if (!target) return os_error(kErrorPathNotFound);
    p = std::move(*target);
  }
  auto st = detail::machine_state();
  fs::path base;
  bool verbatim = false;
  char letter = 0;
  switch (p.kind) {
    case PathKind::VerbatimDrive:
      verbatim = true;
      [[fallthrough]];
    case PathKind::DriveAbsolute:
      letter = p.drive;
      break;
    case PathKind::VerbatimUnc:
      verbatim = true;
      [[fallthrough]];
    case PathKind::Unc: {
      std::string server = to_lower(p.server), share = to_lower(p.share);
      note_share_reached(server, share);
      for (auto& s : st->config.shares)
        if (to_lower(s.server) == server && to_lower(s.share) == share) base = s.host_root;
      if (base.empty()) return os_error(kErrorBadNetpath);
      break;
    }
    case PathKind::Verbatim:
      if (to_upper(p.prefix) != kHostPrefix) return os_error(kErrorPathNotFound);
      base = "/";
      verbatim = true;
      break;
    default:
      return os_error(kErrorPathNotFound);
  }
  if (letter) {
    for (auto& d : st->config.drives)
      if (d.letter == letter) base = d.host_root;
    if (base.empty()) return os_error(kErrorPathNotFound);
  }
  std::vector<std::string> comps;
  comps.reserve(p.parts.size());
  for (auto part : p.parts) {
    if (!verbatim) {
      // The system drops trailing dots and blanks of every component.
      if (part != "." && part != "..")
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
      if (part.empty()) continue;
    } else if (part == "." || part == ".." || part.find('/') != std::string::npos) {
      // A verbatim path reaches the file system as written, which takes neither for a name.
      return os_error(kErrorInvalidName);
    }
    if (part == ".") continue;
    if (part == "..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    if (bad_char(part)) return os_error(kErrorInvalidName);
    comps.push_back(std::move(part));
  }
  return HostParts{std::move(base), std::move(comps)};
}

// The path the kernel holds for an open handle, or nothing when it cannot tell.
[[nodiscard]] std::optional<std::string> path_of_fd(int fd) {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, PATH_MAX);
  if (n > 0 && buf[0] == '/') {
    std::string_view got(buf, size_t(n));
    // An entry removed meanwhile is marked; realpath then gives the right error.
    if (!got.ends_with(" (deleted)")) return std::string(got);
  }
  return std::nullopt;
}

// What canonicalize() gives for the final host path `real`.
std::string canonical_text(const std::string& real) {
  std::string w = from_host(real);
  ParsedPath p = parse_path(w);
  if (p.kind == PathKind::DriveAbsolute) return "\\\\?\\" + w;
  if (p.kind == PathKind::Unc) return "\\\\?\\UNC\\" + w.substr(2);
  return w;
}

}  // namespace

Result<detail::HostEntry> detail::resolve_host(std::string_view win_path, bool likely_new) {
  auto parts = host_parts(win_path);
  if (!parts) return std::unexpected(parts.error());
  return resolve_case(parts->base, parts->comps, likely_new);
}

std::optional<uint64_t> detail::host_drive_free_bytes(const std::string& host) {
  auto st = detail::machine_state();
  size_t best = 0;
  std::optional<uint64_t> out;
  for (auto& d : st->config.drives) {
    size_t len = host_prefix_len(host, trim_host(d.host_root.string()));
    if (len && len > best) {
      best = len;
      out = d.free_bytes;
    }
  }
  return out;
}

std::vector<std::string> shares_reached() {
  auto& r = reached_shares();
  std::lock_guard lk(r.mu);
  return r.list;
}

void detail::forget_reached_shares() {
  auto& r = reached_shares();
  std::lock_guard lk(r.mu);
  r.list.clear();
}

Result<fs::path> to_host(std::string_view win_path) {
  auto e = detail::resolve_host(win_path);
  if (!e) return std::unexpected(e.error());
  return std::move(e->path);
}

std::string from_host(const fs::path& host) {
  std::error_code ec;
  fs::path a = host.is_absolute() ? host : fs::absolute(host, ec);
  std::string p = trim_host(a.lexically_normal().string());
  auto st = detail::machine_state();
  if (auto w = map_host(*st, p)) return *w;
  fs::path c = fs::weakly_canonical(a, ec);
  if (!ec) {
    std::string cp = trim_host(c.string());
    if (auto w = map_host(*st, cp)) return *w;
  }
  std::string rel = p;
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return std::string(kHostPrefix) + (rel == "\\" ? "\\" : rel);
}

// The host path with every link resolved, as the kernel holds it for an open handle: one open
// and one readlink instead of realpath's readlink per component. Sets errno on failure.
std::optional<std::string> detail::final_host_path(const fs::path& host) {
  int fd = ::open(host.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto got = path_of_fd(fd);
  ::close(fd);
  if (got) return got;
  char* real = ::realpath(host.c_str(), nullptr);  // no /proc
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

Result<std::string> canonicalize(std::string_view path) {
  if (path.empty()) return os_error(kErrorPathNotFound);
  auto parts = host_parts(path);
  if (!parts) return std::unexpected(parts.error());
  // Mostly the path is on disk as written: opening it answers at once, and resolving the letter
  // case (which starts from the same entry) would find nothing else.
  std::optional<std::string> real;
  fs::path host = parts->as_written();
  if (int fd = ::open(host.c_str(), O_PATH | O_CLOEXEC); fd >= 0) {
    real = path_of_fd(fd);
    ::close(fd);
  }
  if (!real) {
    host = resolve_case(parts->base, parts->comps).path;
    real = detail::final_host_path(host);
  }
  if (!real) return std::unexpected(detail::errno_error(host));
  return canonical_text(*real);
}

Result<std::string> canonicalize_for_create(std::string_view path) {
  std::string probe = normalize(path);
  std::vector<std::string> tail;  // missing names, innermost first
  for (;;) {
    auto canon = canonicalize(probe);
    if (canon) {
      std::string out = std::move(*canon);
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) out = join(out, *it);
      return out;
    }
    const uint32_t code = canon.error().code;
    const std::string up = parent(probe);
    if ((code != kErrorFileNotFound && code != kErrorPathNotFound) || up.empty() || up == probe)
      return std::unexpected(canon.error());
    std::string name = file_name(probe);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (!name.empty()) tail.push_back(std::move(name));
    probe = up;
  }
}

std::optional<std::string> detail::canonical_of_open(int fd) {
  auto real = path_of_fd(fd);
  if (!real) return std::nullopt;
  return canonical_text(*real);
}

Result<detail::OpenedFolder> detail::open_folder(std::string_view path) {
  auto refused = [&]() -> Result<OpenedFolder> {
    // The answers canonicalize() and a look at the entry give.
    const int e = errno;
    auto canon = canonicalize(path);
    if (!canon) return std::unexpected(canon.error());
    if (e == ENOTDIR) return os_error(kErrorDirectory);
    return os_error(win_error_from_errno(e));
  };
  if (path.empty()) return os_error(kErrorPathNotFound);
  auto parts = host_parts(path);
  if (!parts) return std::unexpected(parts.error());
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  fs::path host = parts->as_written();
  int fd = ::open(host.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {  // there in another letter case, perhaps
    host = resolve_case(parts->base, parts->comps).path;
    fd = ::open(host.c_str(), kFlags);
  }
  if (fd < 0) return refused();
  auto real = path_of_fd(fd);
  if (!real) {
    if (char* r = ::realpath(host.c_str(), nullptr)) {  // no /proc
      real = std::string(r);
      std::free(r);
    }
  }
  if (!real) {
    ::close(fd);
    return refused();
  }
  std::string canonical = canonical_text(*real);
  return OpenedFolder{fd, std::move(*real), std::move(canonical)};
}

std::optional<std::string> detail::folder_stored_name(int dir_fd, std::string_view name,
                                                      bool rewind) {
  if (rewind && ::lseek(dir_fd, 0, SEEK_SET) != 0) return std::nullopt;
  const std::string want = to_lower(name);
  alignas(dirent64) char buf[32768];
  for (;;) {
    ssize_t got = ::getdents64(dir_fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return std::string();
    for (ssize_t off = 0; off < got;) {
      auto* e = reinterpret_cast<dirent64*>(buf + off);
      off += e->d_reclen;
      if (name_iequals(e->d_name, want)) return std::string(e->d_name);
    }
  }
}

std::optional<bool> detail::folder_holds(int dir_fd, std::string_view name, bool rewind) {
  auto stored = folder_stored_name(dir_fd, name, rewind);
  if (!stored) return std::nullopt;
  return !stored->empty();
}

}  // namespace platform
