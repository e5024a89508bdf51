// The stand-in machine: machine.json, drive folders, the default machine and test machines.
#include "platform/machine.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>
#include <tuple>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/text.h"
#include "platform/internal.h"
#include "platform/path.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace platform {

namespace detail {

// Blocks until the lock is granted. O_CLOEXEC keeps the descriptor, and with it the lock, from
// outliving this object in a program started by exec. On failure fd_ stays or becomes -1, which is
// what ok() reports.
FileLock::FileLock(const fs::path& path, bool exclusive) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

namespace {
// A count rather than a flag, so nested holds add up: two holds make 2, one restore leaves 1, and
// flushing resumes only at 0. Each set_sync_enabled(false) therefore needs exactly one matching
// set_sync_enabled(true).
std::atomic<int> g_no_sync{0};
}

int sync_fd(int fd) {
  return g_no_sync.load(std::memory_order_relaxed) > 0 ? 0 : ::fsync(fd);
}
void set_sync_enabled(bool on) {
  g_no_sync.fetch_add(on ? -1 : 1);
}

void random_bytes(void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on until the whole buffer is filled.
  while (n > 0) {
    ssize_t r = ::getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no randomness: nothing sound can go on
    }
    p += r;
    n -= size_t(r);
  }
}

// The temporary file sits in the same folder as the target, because rename cannot cross file
// systems. Six random bytes give twelve hex digits, so machine.json is first written as something
// like machine.json.0a1b2c3d4e5f.tmp, and two writers at once do not share a temporary file.
// Readers see either the old content or the new, not a half-written file.
Status write_host_atomic(const fs::path& path, std::string_view data, mode_t mode) {
  uint8_t rnd[6];
  random_bytes(rnd, sizeof rnd);
  fs::path tmp = path;
  tmp += "." + common::hex_lower(std::span<const uint8_t>(rnd)) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno_error(tmp));
  auto done = finish_atomic_write(fd, tmp, path, data);
  if (!done) return std::unexpected(done.error().error);
  return {};
}

std::expected<void, AtomicWriteError> finish_atomic_write(int fd, const fs::path& tmp,
                                                          const fs::path& path,
                                                          std::string_view data) {
  using Step = AtomicWriteStep;
  // Expects `fd` to be closed already. The error is passed in as a value, so it is taken from
  // errno before unlink can overwrite it.
  auto fail = [&](Step step, OsError e) {
    ::unlink(tmp.c_str());
    return std::unexpected(AtomicWriteError{step, e});
  };
  // One write may take only part of the data, so `p` advances by what was accepted. An interrupted
  // write leaves `p` where it is and is tried again; empty data skips the loop and produces an
  // empty file.
  for (const char *p = data.data(), *end = p + data.size(); p < end;) {
    ssize_t w = ::write(fd, p, size_t(end - p));
    if (w < 0) {
      if (errno == EINTR) continue;
      // Read before close, which may set errno itself.
      OsError e = last_os_error();
      ::close(fd);
      return fail(Step::Write, e);
    }
    p += w;
  }
  // The data is flushed before the rename; the other way round, a crash could leave the final name
  // pointing at incomplete content.
  if (sync_fd(fd) != 0) {
    OsError e = last_os_error();
    ::close(fd);
    return fail(Step::Flush, e);
  }
  // A failed close can still lose what was written (network file systems report late).
  if (::close(fd) != 0) return fail(Step::Flush, last_os_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(Step::Replace, errno_error(path));
  // The new name is durable only once its folder is flushed.
  const fs::path folder = path.parent_path();
  // A bare file name such as "machine.json" has an empty parent path, which stands for the current
  // folder.
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    // The file is already in place; a folder that cannot be flushed (some file systems refuse
    // it for folders) only leaves the rename less sure to survive a crash.
    std::ignore = sync_fd(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> read_host_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error(path));
  std::string out;
  char buf[65536];
  // A read may return less than the buffer holds without being at the end; only 0 marks the end of
  // the file.
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      OsError e = last_os_error();
      ::close(fd);
      return std::unexpected(e);
    }
    if (r == 0) break;
    out.append(buf, size_t(r));
  }
  ::close(fd);
  return out;
}

// For /a/b/c.txt this gives the file-not-found code when /a/b is a folder, and the path-not-found
// code when /a/b is missing or is itself a file. A bare name has no parent to check and counts as
// file not found.
uint32_t not_found_code(const fs::path& host) {
  fs::path par = host.parent_path();
  struct stat st;
  if (par.empty() || (::stat(par.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    return kErrorFileNotFound;
  return kErrorPathNotFound;
}

// Must be called right after the failing call, before anything else can change errno.
OsError errno_error(const fs::path& host) {
  int e = errno;
  if (e == ENOENT) return OsError{not_found_code(host)};
  return OsError{win_error_from_errno(e)};
}

}  // namespace detail

namespace {

using detail::MachineState;

// Guards g_state and g_retired. It is not recursive, so code that holds it must not call
// machine_state() or machine(). A published state is never edited: a change builds a new one and
// swaps the pointer.
std::mutex g_mu;
std::shared_ptr<const MachineState> g_state;
// Earlier states stay alive so that references handed out by machine() never dangle.
std::vector<std::shared_ptr<const MachineState>> g_retired;

const char* drive_type_name(DriveType t) {
  switch (t) {
    case DriveType::Removable:
      return "removable";
    case DriveType::Fixed:
      return "fixed";
    case DriveType::Remote:
      return "remote";
    case DriveType::CdRom:
      return "cdrom";
    case DriveType::RamDisk:
      return "ramdisk";
    case DriveType::NoRootDir:
      return "no_root_dir";
    default:
      return "unknown";
  }
}

// Accepts the names drive_type_name() writes as well as the plain number: "remote" and 4 both give
// DriveType::Remote. A name that matches none, or a value that is neither text nor integer, gives
// Fixed.
DriveType drive_type_from(const json& j) {
  if (j.is_number_unsigned() || j.is_number_integer()) return DriveType(j.get<uint32_t>());
  std::string s = j.is_string() ? j.get<std::string>() : "fixed";
  for (DriveType t : {DriveType::Removable, DriveType::Fixed, DriveType::Remote, DriveType::CdRom,
                      DriveType::RamDisk, DriveType::NoRootDir, DriveType::Unknown})
    if (s == drive_type_name(t)) return t;
  return DriveType::Fixed;
}

json to_json(const MachineConfig& c) {
  json j = json::object();
  j["user_name"] = c.user_name;
  j["computer_name"] = c.computer_name;
  j["user_sid"] = c.user_sid;
  json drives = json::array();
  for (auto& d : c.drives) {
    json e = {{"letter", std::string(1, d.letter)},
              {"host_root", d.host_root.string()},
              {"type", drive_type_name(d.type)},
              {"label", d.label},
              {"serial", d.serial},
              {"filesystem", d.filesystem}};
    // The sizes are written only when set, so an unset one is still unset after the file is read
    // back.
    if (d.total_bytes) e["total_bytes"] = *d.total_bytes;
    if (d.free_bytes) e["free_bytes"] = *d.free_bytes;
    drives.push_back(e);
  }
  j["drives"] = drives;
  json shares = json::array();
  for (auto& s : c.shares)
    shares.push_back(
        {{"server", s.server}, {"share", s.share}, {"host_root", s.host_root.string()}});
  j["shares"] = shares;
  j["explorer_windows"] = c.explorer_windows;
  return j;
}

// Missing keys fall back to defaults, but a value of the wrong type makes the json library throw.
// Callers must be ready for that; load_from() catches it and falls back to a default machine.
MachineConfig from_json(const json& j, const fs::path& root) {
  MachineConfig c;
  c.user_name = j.value("user_name", c.user_name);
  c.computer_name = j.value("computer_name", c.computer_name);
  c.user_sid = j.value("user_sid", std::string());
  auto host_of = [&](const std::string& h) {
    fs::path p(h);
    return p.is_absolute() ? p : root / p;  // relative folders live in the machine root
  };
  if (j.contains("drives") && j["drives"].is_array()) {
    for (auto& e : j["drives"]) {
      DriveConfig d;
      std::string l = e.value("letter", std::string("C"));
      // Only the first character counts, so "d:" becomes drive D. An entry with an empty letter is
      // skipped.
      if (l.empty()) continue;
      d.letter = common::ascii_upper(l[0]);
      d.host_root = host_of(e.value("host_root", std::string()));
      if (e.contains("type")) d.type = drive_type_from(e["type"]);
      d.label = e.value("label", std::string());
      if (e.contains("serial")) {
        // A text is read as hexadecimal, so "1234ABCD" gives 0x1234ABCD, while a JSON number is
        // taken as it is, which is the form to_json() writes. A text that does not start as a hex
        // number makes stoul throw.
        if (e["serial"].is_string())
          d.serial = uint32_t(std::stoul(e["serial"].get<std::string>(), nullptr, 16));
        else
          d.serial = e["serial"].get<uint32_t>();
      }
      if (e.contains("total_bytes")) d.total_bytes = e["total_bytes"].get<uint64_t>();
      if (e.contains("free_bytes")) d.free_bytes = e["free_bytes"].get<uint64_t>();
      d.filesystem = e.value("filesystem", std::string("NTFS"));
      c.drives.push_back(d);
    }
  }
  if (j.contains("shares") && j["shares"].is_array())
    for (auto& e : j["shares"])
      c.shares.push_back({e.value("server", std::string()), e.value("share", std::string()),
                          host_of(e.value("host_root", std::string()))});
  if (j.contains("explorer_windows") && j["explorer_windows"].is_array())
    for (auto& e : j["explorer_windows"])
      if (e.is_string()) c.explorer_windows.push_back(e.get<std::string>());
  return c;
}

// The remainder keeps each of the three random parts below 4000000000: a draw of 4100000000
// becomes 100000000.
std::string make_sid() {
  uint32_t r[3];
  detail::random_bytes(r, sizeof r);
  return "S-1-5-21-" + std::to_string(r[0] % 4000000000u) + "-" +
         std::to_string(r[1] % 4000000000u) + "-" + std::to_string(r[2] % 4000000000u) + "-1001";
}

uint32_t make_serial() {
  uint32_t s;
  detail::random_bytes(&s, sizeof s);
  // A draw of 0 is replaced, so a made serial is never 0, the value DriveConfig has when none was
  // given.
  return s ? s : 0x1234ABCD;
}

std::string host_user_name() {
  if (const char* u = std::getenv("USER"); u && *u) return u;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
  return "user";
}

std::string host_computer_name() {
  // The buffer starts zeroed and its last byte is withheld from gethostname, so the name is
  // terminated even when it was cut short.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "BRINDLECOVE-PC";
  std::string n = to_upper(buf);
  // Only the first label of a dotted name is kept, then at most 15 bytes of it: "desk.example.lan"
  // ends as "DESK".
  if (auto dot = n.find('.'); dot != std::string::npos) n.resize(dot);
  if (n.size() > 15) n.resize(15);
  return n;
}

// Folders that exist are left alone, so running this again on the same drive is harmless. Errors
// are ignored, and a folder that cannot be made is simply absent.
void make_skeleton(const fs::path& c_root, const std::string& user) {
  std::error_code ec;
  for (const char* d : {"Windows/System32", "Windows/Temp", "Program Files", "Program Files (x86)",
                        "ProgramData", "Users/Public"})
    fs::create_directories(c_root / d, ec);
  fs::path home = c_root / "Users" / user;
  for (const char* d : {"AppData/Local/Temp", "AppData/Roaming", "Desktop", "Documents",
                        "Downloads", "Pictures", "Music", "Videos"})
    fs::create_directories(home / d, ec);
}

// Prepares folders and host-root forms of a configuration.
std::shared_ptr<MachineState> prepare(const fs::path& root, MachineConfig config) {
  // Works on its own copy of the configuration and publishes nothing; the caller saves and
  // installs the result.
  auto st = std::make_shared<MachineState>();
  std::error_code ec;
  st->root = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (st->root.empty()) st->root = root;
  for (auto& d : config.drives) {
    // A drive without a host folder gets one inside the machine: D maps to <root>/drives/D.
    if (d.host_root.empty()) d.host_root = st->root / "drives" / std::string(1, d.letter);
    fs::create_directories(d.host_root, ec);
    fs::path canon = fs::weakly_canonical(d.host_root, ec);
    // weakly_canonical resets `ec`, so this tests that call alone and not the folder creation
    // before it. When it fails, the root stays as configured.
    if (!ec && !canon.empty()) d.host_root = canon;
    if (d.letter == 'C') make_skeleton(d.host_root, config.user_name);
  }
  for (auto& s : config.shares) {
    fs::create_directories(s.host_root, ec);
    fs::path canon = fs::weakly_canonical(s.host_root, ec);
    if (!ec && !canon.empty()) s.host_root = canon;
  }
  st->config = std::move(config);
  return st;
}

void save_config(const MachineState& st) {
  std::error_code ec;
  fs::create_directories(st.root, ec);
  // The machine in memory stays as configured; an unsaved file is made again on the next start.
  std::ignore =
      detail::write_host_atomic(st.root / "machine.json", to_json(st.config).dump(2) + "\n");
}

// Takes the first that is set and not empty: BRINDLECOVE_MACHINE as the root itself, then
// XDG_DATA_HOME, then HOME, then the home folder in the password database, then /tmp.
fs::path default_root() {
  if (const char* m = std::getenv("BRINDLECOVE_MACHINE"); m && *m) return m;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    return fs::path(x) / "brindlecove-machine";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    passwd* pw = ::getpwuid(::getuid());
    home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
  }
  return fs::path(home) / ".local" / "share" / "brindlecove-machine";
}

// Runs with g_mu held when called from machine_state(), so nothing in here may ask for the current
// machine; the root is passed along instead.
std::shared_ptr<const MachineState> load_from(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  // Held until the function returns, across both reading and creating. Of two processes starting
  // on a new root, the second waits and then reads the file the first one wrote, rather than
  // making another SID and serials.
  detail::FileLock lock(root / ".machine.lock", true);
  fs::path file = root / "machine.json";
  MachineConfig cfg;
  bool have = false;
  if (auto text = detail::read_host_file(file)) {
    try {
      // If parsing throws, `cfg` is not assigned and still holds the plain defaults that the
      // fallback below builds on.
      cfg = from_json(json::parse(*text), root);
      have = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brindlecove: %s is unreadable (%s); using a default machine\n",
                   file.c_str(), e.what());
    }
  }
  bool created = false;
  if (!have) {
    cfg.user_name = host_user_name();
    cfg.computer_name = host_computer_name();
    cfg.drives.push_back(
        {'C', root / "drives" / "C", DriveType::Fixed, "", make_serial(), {}, {}, "NTFS"});
    // The host's own files are reachable but not a drive of this machine: as a network drive,
    // the program never picks it for anything of its own (a vault library, a locator file).
    cfg.drives.push_back({'Z', "/", DriveType::Remote, "", make_serial(), {}, {}, "NTFS"});
    // A file that is there but could not be used is not overwritten: the default machine then
    // lives in memory only, and the user's file stays as it was.
    created = !fs::exists(file);
  }
  if (cfg.user_sid.empty()) {
    cfg.user_sid = make_sid();
    // With a readable file that lacks a SID, the new one is saved, so later starts see the same
    // SID. After an unusable file `have` is false and nothing is written.
    created = created || have;
  }
  auto st = prepare(root, std::move(cfg));
  if (created) save_config(*st);
  return st;
}

// The caller must hold g_mu.
void install(std::shared_ptr<const MachineState> st) {
  if (g_state) g_retired.push_back(g_state);
  g_state = std::move(st);
}

}  // namespace

namespace detail {

std::shared_ptr<const MachineState> machine_state() {
  std::lock_guard lk(g_mu);
  // The first caller loads the machine while the others wait on the lock, so it is loaded once.
  // Variables already in the environment win here, unlike in use_machine().
  if (!g_state) {
    install(load_from(default_root()));
    apply_machine_env(*g_state, false);
  }
  return g_state;
}

}  // namespace detail

// The reference is a snapshot: it stays valid after set_drive() or use_machine(), but keeps
// showing the old configuration. Call again to see changes.
const MachineConfig& machine() {
  return detail::machine_state()->config;
}

fs::path machine_root() {
  return detail::machine_state()->root;
}

void use_machine(const fs::path& root, const MachineConfig& config) {
  MachineConfig cfg = config;
  if (cfg.user_sid.empty()) cfg.user_sid = make_sid();
  auto st = prepare(root, std::move(cfg));
  save_config(*st);
  {
    std::lock_guard lk(g_mu);
    install(st);
  }
  ::setenv("BRINDLECOVE_MACHINE", st->root.c_str(), 1);
  detail::apply_machine_env(*st, true);
  detail::reset_machine_caches();
  detail::forget_reached_shares();
}

namespace {
// Copies the current configuration, lets `change` edit the copy, then prepares, saves and installs
// it. machine_state() takes g_mu itself, so the lock is taken only for the install; holding it
// from the start would deadlock.
void replace_config(const std::function<void(MachineConfig&)>& change) {
  auto cur = detail::machine_state();
  MachineConfig cfg = cur->config;
  change(cfg);
  auto st = prepare(cur->root, std::move(cfg));
  save_config(*st);
  std::lock_guard lk(g_mu);
  install(st);
}
}  // namespace

void set_drive(const DriveConfig& drive) {
  replace_config([&](MachineConfig& cfg) {
    DriveConfig d = drive;
    d.letter = common::ascii_upper(d.letter);
    // The old entry goes first in every case, so an empty host_root ends as a removal and anything
    // else as a replacement. Setting "d" while D exists leaves a single D.
    std::erase_if(cfg.drives, [&](const DriveConfig& x) { return x.letter == d.letter; });
    if (!d.host_root.empty()) {
      cfg.drives.push_back(d);
      std::sort(cfg.drives.begin(), cfg.drives.end(),
                [](const DriveConfig& a, const DriveConfig& b) { return a.letter < b.letter; });
    }
  });
  detail::reset_machine_caches();
}

void set_share(const ShareConfig& share) {
  replace_config([&](MachineConfig& cfg) {
    // Both names are compared without regard to case, so \\SRV\Data replaces \\srv\data. The
    // replacement moves to the end of the list.
    std::erase_if(cfg.shares, [&](const ShareConfig& s) {
      return to_lower(s.server) == to_lower(share.server) &&
             to_lower(s.share) == to_lower(share.share);
    });
    if (!share.host_root.empty()) cfg.shares.push_back(share);
  });
}

void set_explorer_windows(const std::vector<std::string>& folders) {
  replace_config([&](MachineConfig& cfg) { cfg.explorer_windows = folders; });
}

void reload_machine() {
  // The root comes from the machine in use and not from the environment, so the same machine is
  // read again.
  fs::path root = detail::machine_state()->root;
  auto st = load_from(root);
  {
    std::lock_guard lk(g_mu);
    install(st);
  }
  detail::reset_machine_caches();
}

class HeldMachine {
 public:
  std::shared_ptr<const MachineState> state;
  // Remembered so that restore_machine() undoes the skipping only when this hold asked for it.
  Flushes flushes = Flushes::kSkipped;
};

std::shared_ptr<HeldMachine> hold_machine(Flushes flushes) {
  auto held = std::make_shared<HeldMachine>();
  held->flushes = flushes;
  if (flushes == Flushes::kSkipped) detail::set_sync_enabled(false);
  std::lock_guard lk(g_mu);
  // Reads g_state directly, since machine_state() would load or create a machine just to hold it.
  // The kept state is null when none was in use yet.
  held->state = g_state;
  return held;
}

void restore_machine(const std::shared_ptr<HeldMachine>& held) {
  {
    std::lock_guard lk(g_mu);
    if (g_state) g_retired.push_back(g_state);
    // Putting back a null state is allowed: the next machine_state() call then loads the machine
    // from default_root().
    g_state = held->state;
  }
  detail::reset_machine_caches();
  if (held->flushes == Flushes::kSkipped) detail::set_sync_enabled(true);
}

}  // namespace platform

namespace platform::detail {
void reset_attribute_cache();
// Callers run this after the new state is installed; run earlier, a lookup in between could fill
// the cache from the old machine again.
void reset_machine_caches() {
  reset_attribute_cache();
}
}  // namespace platform::detail
