// Translation between Windows paths and host paths through the drive map, and
// canonicalisation as CreateFileW + GetFinalPathNameByHandleW give it.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <unordered_map>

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
      if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != w) return false;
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

// Folder listings for repeated look-ups in big folders. A listing is trusted only while the
// folder's change time is unchanged and was well before the scan (file-system clocks are
// coarse); a hit is checked on disk.
struct Listing {
  int64_t mtime_ns = 0, scanned_ns = 0;
  std::vector<std::string> names;
};
struct ListingCache {
  std::mutex mu;
  std::unordered_map<std::string, Listing> lists;
  std::deque<std::string> order;
};

ListingCache& listing_cache() {
  static ListingCache c;
  return c;
}

std::string find_case_insensitive(const fs::path& dir, const std::string& want) {
  auto& c = listing_cache();
  std::string key = dir.string();
  struct stat ds;
  if (::stat(dir.c_str(), &ds) != 0) return "";
  int64_t mtime = ns_of(ds.st_mtim);
  {
    std::lock_guard lk(c.mu);
    if (auto it = c.lists.find(key); it != c.lists.end() && it->second.mtime_ns == mtime) {
      for (auto& n : it->second.names)
        if (name_iequals(n, want)) {
          struct stat sb;
          if (::lstat((dir / n).c_str(), &sb) == 0) return n;
          break;
        }
      if (it->second.scanned_ns - mtime > 50'000'000) return "";
    }
  }
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return "";
  Listing l;
  l.mtime_ns = mtime;
  l.scanned_ns = ns_of(now);
  std::string found;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    if (found.empty() && name_iequals(n, want)) found = n;
    l.names.emplace_back(n);
  }
  ::closedir(d);
  std::lock_guard lk(c.mu);
  if (!c.lists.contains(key)) {
    c.order.push_back(key);
    if (c.order.size() > 32) {
      c.lists.erase(c.order.front());
      c.order.pop_front();
    }
  }
  c.lists[key] = std::move(l);
  return found;
}

// Resolves each missing component case-insensitively against its folder's listing, as NTFS
// finds "documents" for "Documents". Components that do not exist stay as written.
fs::path resolve_case(const fs::path& base, const std::vector<std::string>& comps) {
  fs::path full = base;
  for (auto& c : comps) full /= c;
  struct stat sb;
  if (comps.empty() || ::lstat(full.c_str(), &sb) == 0) return full;
  fs::path cur = base;
  size_t i = 0;
  for (; i < comps.size(); ++i) {
    fs::path cand = cur / comps[i];
    if (::lstat(cand.c_str(), &sb) == 0) {
      cur = std::move(cand);
      continue;
    }
    if (errno != ENOENT) break;
    std::string want = to_lower(comps[i]);
    std::string found = find_case_insensitive(cur, want);
    if (found.empty()) break;
    cur /= found;
  }
  for (; i < comps.size(); ++i) cur /= comps[i];
  return cur;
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

std::optional<std::string> map_host(const detail::MachineState& st, const std::string& p) {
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

Result<fs::path> to_host(std::string_view win_path) {
  if (win_path.empty()) return os_error(kErrorPathNotFound);
  std::string abs = is_absolute(win_path) ? std::string(win_path) : absolute(win_path);
  ParsedPath p = parse_path(abs);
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
    case PathKind::Device:
      if (p.prefix.size() == 6 && p.prefix[5] == ':')
        letter = to_upper(p.prefix.substr(4, 1))[0];
      else
        return os_error(kErrorPathNotFound);
      break;
    case PathKind::VerbatimUnc:
      verbatim = true;
      [[fallthrough]];
    case PathKind::Unc: {
      std::string server = to_lower(p.server), share = to_lower(p.share);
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
    }
    if (part == ".") continue;
    if (part == "..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    if (bad_char(part)) return os_error(kErrorInvalidName);
    comps.push_back(std::move(part));
  }
  return resolve_case(base, comps);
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

Result<std::string> canonicalize(std::string_view path) {
  if (path.empty()) return os_error(kErrorPathNotFound);
  auto host = to_host(path);
  if (!host) return std::unexpected(host.error());
  char* real = ::realpath(host->c_str(), nullptr);
  if (!real) return std::unexpected(detail::errno_error(*host));
  std::string w = from_host(real);
  std::free(real);
  ParsedPath p = parse_path(w);
  if (p.kind == PathKind::DriveAbsolute) return "\\\\?\\" + w;
  if (p.kind == PathKind::Unc) return "\\\\?\\UNC\\" + w.substr(2);
  return w;
}

}  // namespace platform
