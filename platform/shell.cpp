// The Shell stand-in: every call is appended to the event journal (JSON lines in the machine
// root, under a file lock, with a sequence number shared by all threads and processes); calls
// with a documented effect on files also have it.
#include "platform/shell.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <tuple>

#include <cstdio>
#include <atomic>
#include <cstring>
#include <pthread.h>
#include <mutex>
#include <span>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/internal.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/wide_text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace platform {

namespace {

fs::path shell_dir() {
  return detail::machine_state()->root / "shell";
}

// An indent of -1 keeps a record on one line, and line breaks inside strings are escaped, so the
// journal can be read back line by line. Bytes that are not valid UTF-8 are replaced; the default
// handler would throw.
std::string dump_line(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// ---- desktop.ini text -----------------------------------------------------------------------

std::string decode_ini(const std::string& bytes) {
  // The byte-order mark decides the encoding and is dropped, as it would otherwise stick to the
  // first line and hide a section header there. Bytes without a mark are passed on unchanged.
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)
    return utf16le_to_utf8_lossy(std::string_view(bytes).substr(2));
  if (bytes.size() >= 3 && uint8_t(bytes[0]) == 0xEF && uint8_t(bytes[1]) == 0xBB &&
      uint8_t(bytes[2]) == 0xBF)
    return bytes.substr(3);
  return bytes;
}

// Accepts LF and CRLF. A final line break adds no empty line, but empty lines in between are kept:
// "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    std::string l = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return lines;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

bool is_section(const std::string& line) {
  std::string t = trim(line);
  return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// A line without "=" gives an empty key, so blank lines and plain comments match no named key and
// survive an update. "; IconFile=x" gives "; iconfile" and is kept as well.
std::string key_of(const std::string& line) {
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : to_lower(trim(line.substr(0, eq)));
}

// [.ShellClassInfo] values of a desktop.ini text, lower-case keys.
std::vector<std::pair<std::string, std::string>> shell_class_info(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  bool in = false;
  for (auto& l : split_lines(text)) {
    if (is_section(l)) {
      in = to_lower(trim(l)) == "[.shellclassinfo]";
      continue;
    }
    if (!in) continue;
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    out.emplace_back(key_of(l), trim(l.substr(eq + 1)));
  }
  return out;
}

// Sets (or with an empty value removes) keys of [.ShellClassInfo], keeping everything else.
std::string update_shell_class_info(const std::string& text,
                                    const std::vector<std::pair<std::string, std::string>>& set,
                                    const std::vector<std::string>& remove) {
  std::vector<std::string> lines = split_lines(text);
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  // `start` is the index of the section's header and `end` the index just past its last line,
  // which is the line count unless another header follows. The search stops at that header, so one
  // section is edited.
  int start = -1, end = int(lines.size());
  for (int i = 0; i < int(lines.size()); ++i) {
    if (!is_section(lines[i])) continue;
    if (start >= 0) {
      end = i;
      break;
    }
    if (to_lower(trim(lines[i])) == "[.shellclassinfo]") start = i;
  }
  // Without the section, a header goes in at the top. Setting `end` to 1 makes the new section
  // empty, so the old lines, which now begin at index 1, are copied behind it untouched.
  if (start < 0) {
    lines.insert(lines.begin(), "[.ShellClassInfo]");
    start = 0;
    end = 1;
  }
  std::vector<std::string> section(lines.begin() + start + 1, lines.begin() + end);
  std::vector<std::string> kept;
  // Keys about to be set are dropped along with those to remove, whatever their case, so a new
  // value replaces its old line instead of joining it. Setting IconResource and removing IconFile
  // in "IconFile=a.ico", "ConfirmFileOp=0" leaves the new IconResource line followed by
  // "ConfirmFileOp=0".
  for (auto& l : section) {
    std::string k = key_of(l);
    bool drop = false;
    for (auto& r : remove) drop = drop || k == to_lower(r);
    for (auto& [sk, sv] : set) drop = drop || k == to_lower(sk);
    if (!drop) kept.push_back(l);
  }
  std::vector<std::string> added;
  for (auto& [k, v] : set) added.push_back(k + "=" + v);
  kept.insert(kept.begin(), added.begin(), added.end());
  std::vector<std::string> out(lines.begin(), lines.begin() + start + 1);
  out.insert(out.end(), kept.begin(), kept.end());
  out.insert(out.end(), lines.begin() + end, lines.end());
  std::string res;
  for (auto& l : out) res += l + "\r\n";
  return res;
}

constexpr int32_t kSOk = 0;
constexpr int32_t kEFail = int32_t(0x80004005);
// Puts the low 16 bits of a Win32 code into the HRESULT failure range: 5 becomes 0x80070005. Zero
// must stay zero, since it means success in both.
int32_t hresult_from_win32(uint32_t code) {
  return code ? int32_t(0x80070000u | (code & 0xFFFF)) : 0;
}

std::string system32() {
  auto root = get_env("SystemRoot");
  return join(root && !root->empty() ? *root : std::string("C:\\Windows"), "System32");
}

}  // namespace

// ---- journal --------------------------------------------------------------------------------

namespace {

// The journal's three files stay open between records: opening them per record was most of a
// record's cost. flock belongs to the open file, which the threads of a process share, so they
// take turns on the mutex; a forked child opens its own. A file another process removed or
// replaced (a link count of 0) makes all three open afresh.
struct JournalFiles {
  std::mutex mu;
  fs::path dir;
  pid_t pid = 0;
  int lock = -1, seq = -1, log = -1;

  void close_all() {
    for (int* fd : {&lock, &seq, &log}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
  // A descriptor that was never opened counts as gone too, so after a failed open the next append
  // tries again.
  static bool gone(int fd) {
    struct stat st;
    return fd < 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0;
  }
  bool stale() const { return gone(lock) || gone(seq) || gone(log); }
  void open_all(const fs::path& d, pid_t me) {
    close_all();  // also those inherited over fork: closing them leaves the parent's lock alone
    dir = d;
    pid = me;
    std::error_code ec;
    fs::create_directories(d, ec);
    // Opening anew gives a forked child an open file of its own, so its flock excludes the
    // parent's instead of sharing it. O_CLOEXEC keeps programs started from here from inheriting
    // the descriptors and, with them, a held lock.
    lock = ::open((d / "journal.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    seq = ::open((d / "journal.seq").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // O_APPEND puts each write at the current end, which also holds after clear_shell_journal()
    // has cut the file to zero while this descriptor stays open.
    log = ::open((d / "journal.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
};

JournalFiles& journal_files() {
  static JournalFiles* f = new JournalFiles;  // lives until exit; threads may still record
  return *f;
}

// The process id, asked once and again in a forked child.
std::atomic<pid_t> g_pid{0};
pid_t own_pid() {
  // The static initialiser registers the fork handler once per process. In a child the handler
  // resets the cached id to 0, so the next call asks again; the changed id then makes
  // own_thread_id() and append_records() renew what they inherited.
  static const bool hooked = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); });
    return true;
  }();
  (void)hooked;
  // Relaxed order is enough: threads that find 0 at the same time each store the same process id,
  // and no other data depends on it.
  pid_t p = g_pid.load(std::memory_order_relaxed);
  if (p == 0) {
    p = ::getpid();
    g_pid.store(p, std::memory_order_relaxed);
  }
  return p;
}

// The calling thread's id, asked once per thread (and again in a forked child).
long own_thread_id(pid_t me) {
  thread_local pid_t pid = 0;
  thread_local long tid = 0;
  if (pid != me) {
    pid = me;
    tid = long(::syscall(SYS_gettid));
  }
  return tid;
}

// A short write goes on from where it stopped and an interrupted one is repeated. Any other
// failure ends the loop without a report, so recording never fails the call being recorded.
void write_all_fd(int fd, const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= size_t(w);
  }
}

}  // namespace

namespace {

using PendingRecord = std::pair<std::string, json>;  // call name, fields

// Appends `records` under one hold of the lock, numbered in order, in one write.
void append_records(std::span<PendingRecord> records) {
  if (records.empty()) return;
  const fs::path dir = shell_dir();
  const pid_t me = own_pid();
  const long tid = own_thread_id(me);
  auto& f = journal_files();
  std::lock_guard lk(f.mu);
  // Holds on first use, in a forked child and when the machine root has changed since the last
  // record.
  if (f.pid != me || f.dir != dir) f.open_all(dir, me);
  auto take = [&] {
    while (f.lock >= 0 && ::flock(f.lock, LOCK_EX) != 0 && errno == EINTR) {
    }
  };
  take();
  // Checked only once the lock is held, because another process may have removed or replaced the
  // files during the wait. The reopened lock file is a new open file without a lock, so it has to
  // be taken again before the number is read.
  if (f.stale()) {
    if (f.lock >= 0) ::flock(f.lock, LOCK_UN);
    f.open_all(dir, me);
    take();
  }
  uint64_t seq = 0;
  if (f.seq >= 0) {
    char buf[32] = {};
    // Reads at offset 0 whatever the file position, and leaves the last byte zero as the
    // terminator. An empty file leaves `seq` at 0, so the first record gets number 1.
    ssize_t n = ::pread(f.seq, buf, sizeof buf - 1, 0);
    if (n > 0) seq = std::strtoull(buf, nullptr, 10);
  }
  std::string lines;
  for (auto& r : records) {
    json rec = json::object();
    rec["seq"] = ++seq;
    rec["call"] = std::move(r.first);
    rec["pid"] = me;
    rec["thread"] = tid;
    // The call's fields are copied last and win over the common ones of the same name. A
    // ShellExecute record that started a program therefore carries that program's "pid" in place
    // of the recording process's.
    if (r.second.is_object())
      for (auto& [k, v] : r.second.items()) rec[k] = std::move(v);
    lines += dump_line(rec);
  }
  if (f.log >= 0) write_all_fd(f.log, lines);
  // Fixed width, overwritten in place: truncating would make ext4 flush the file on every close.
  char s[21];
  // Twenty digits hold the largest 64-bit number, so a shorter value never leaves old digits
  // behind. 7 is stored as nineteen zeros and a 7, which the base-10 read above takes as 7 despite
  // the leading zeros.
  std::snprintf(s, sizeof s, "%020llu", static_cast<unsigned long long>(seq));
  if (f.seq >= 0) (void)!::pwrite(f.seq, s, 20, 0);
  if (f.lock >= 0) ::flock(f.lock, LOCK_UN);
}

// The calling thread's open batch, if any.
thread_local std::vector<PendingRecord>* t_pending = nullptr;

}  // namespace

void record_shell_call(std::string_view call, json fields) {
  // With a batch open on this thread the record only waits in memory, without a number or a lock.
  // The 256th kept record writes them out and empties the list, but the batch stays open for those
  // that follow.
  if (t_pending) {
    t_pending->emplace_back(std::string(call), std::move(fields));
    if (t_pending->size() >= ShellJournalBatch::kMaxPending) {
      append_records(*t_pending);
      t_pending->clear();
    }
    return;
  }
  PendingRecord one{std::string(call), std::move(fields)};
  append_records(std::span(&one, 1));
}

// The outermost batch lends its own vector to the thread through t_pending and marks itself as
// owner. It must be destroyed on the thread that made it, as t_pending is thread-local.
ShellJournalBatch::ShellJournalBatch() {
  if (t_pending) return;  // inside another batch: its records go with the outer one's
  t_pending = &pending_;
  owner_ = true;
}

ShellJournalBatch::~ShellJournalBatch() {
  // An inner batch must not end the outer one, so it leaves t_pending alone.
  if (!owner_) return;
  try {
    // An exception leaving a destructor would end the program, hence the catch. t_pending is reset
    // after it in either case, since it points into this object, which is about to go.
    flush();
  } catch (...) {
    // Out of memory while writing them out: the kept records are lost, the program goes on.
  }
  t_pending = nullptr;
}

// Works through t_pending, not pending_, so a flush on an inner batch writes out the records the
// outer one keeps.
void ShellJournalBatch::flush() {
  if (!t_pending) return;
  append_records(*t_pending);
  t_pending->clear();
}

std::vector<json> shell_journal() {
  // Kept records go out before the lock below is taken, because append_records() locks the same
  // journal.lock through a descriptor of its own.
  if (t_pending) {
    append_records(*t_pending);
    t_pending->clear();
  }
  fs::path dir = shell_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  detail::FileLock lock(dir / "journal.lock", false);
  std::vector<json> out;
  auto text = detail::read_host_file(dir / "journal.jsonl");
  if (!text) return out;
  for (auto& l : split_lines(*text)) {
    if (l.empty()) continue;
    try {
      out.push_back(json::parse(l));
    } catch (...) {
      // a torn line of a crashed writer is skipped
    }
  }
  return out;
}

fs::path shell_journal_file() {
  return shell_dir() / "journal.jsonl";
}

// Empties the log but leaves journal.seq, so later records go on counting from the last number
// instead of starting at 1. Records still kept in an open batch are not dropped; they are appended
// when it is flushed.
void clear_shell_journal() {
  fs::path dir = shell_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  detail::FileLock lock(dir / "journal.lock", true);
  ::truncate((dir / "journal.jsonl").c_str(), 0);
}

// ---- calls ----------------------------------------------------------------------------------

namespace {

// A change notification, marked when the machine loses them (see kDropNotificationsFile).
void record_notification(std::string_view call, json fields) {
  std::error_code ec;
  // Looked up at each notification, so creating or deleting the marker file takes effect from the
  // next one. The error_code overload makes a failed look-up count as "not dropped".
  if (fs::exists(shell_dir() / kDropNotificationsFile, ec)) fields["dropped"] = true;
  record_shell_call(call, std::move(fields));
}

}  // namespace

void sh_change_notify(uint32_t event, uint32_t flags, std::string_view path1,
                      std::string_view path2) {
  record_notification("SHChangeNotify", {{"event", event},
                                         {"flags", flags},
                                         {"path1", std::string(path1)},
                                         {"path2", std::string(path2)}});
}

int32_t sh_get_set_folder_custom_settings(FolderCustomSettings& settings, std::string_view folder,
                                          uint32_t read_write) {
  std::string dir = strip_verbatim(folder);
  // Recorded before any check, so refused calls are in the journal too, with the folder as the
  // caller wrote it. For a read, the icon fields are those passed in, not those found.
  record_shell_call("SHGetSetFolderCustomSettings", {{"folder", std::string(folder)},
                                                     {"mask", settings.mask},
                                                     {"flags", read_write},
                                                     {"icon_file", settings.icon_file},
                                                     {"icon_index", settings.icon_index}});
  if (dir.empty()) return hresult_from_win32(kErrorPathNotFound);
  auto is_dir = detail::target_is_directory(dir);
  if (!is_dir) return hresult_from_win32(is_dir.error().code);
  if (!*is_dir) return hresult_from_win32(kErrorDirectory);
  std::string ini = join(dir, "desktop.ini");
  // Tested before kFcsRead, so a call with both flags writes and returns without reading back.
  if (read_write & kFcsForceWrite) {
    if (!(settings.mask & kFcsmIconFile)) return kSOk;  // nothing else is stored by this stand-in
    std::string text;
    if (auto bytes = read_file(ini)) text = decode_ini(*bytes);
    // Either way the older IconFile and IconIndex pair goes, so the file names at most the one
    // icon just set. "C:\a.ico" with index 2 is stored as "IconResource=C:\a.ico,2".
    if (settings.icon_file.empty())
      text = update_shell_class_info(text, {}, {"IconResource", "IconFile", "IconIndex"});
    else
      text = update_shell_class_info(
          text, {{"IconResource", settings.icon_file + "," + std::to_string(settings.icon_index)}},
          {"IconFile", "IconIndex"});
    // The FF FE mark in front is what decode_ini() needs to recognise UTF-16 when the file is read
    // again.
    std::string bytes = "\xFF\xFE" + utf8_to_utf16le(text);
    // Clears the way for the write below, which reports its own failure.
    if (exists(ini))
      std::ignore = set_attributes(ini, kAttrNormal);  // the Shell rewrites its own file
    if (auto st = write_file(ini, bytes); !st) return hresult_from_win32(st.error().code);
    // The file is written; the marks on it and on its folder only hide it and let the shell read
    // it.
    std::ignore = set_attributes(ini, kAttrHidden | kAttrSystem);
    // folder_custom_icon() ignores desktop.ini unless the folder is read-only or system, so
    // without this mark the new icon would not be shown. The other attributes are kept.
    if (auto a = get_attributes(dir)) std::ignore = set_attributes(dir, *a | kAttrReadonly);
    return kSOk;
  }
  if (read_write & kFcsRead) {
    auto bytes = read_file(ini);
    if (!bytes) return kEFail;
    // Cleared only once the file has been read: a failed read leaves the caller's values as they
    // were, while a file without an icon entry returns success with an empty icon_file.
    settings.icon_file.clear();
    settings.icon_index = 0;
    std::string icon_file, icon_index;
    for (auto& [k, v] : shell_class_info(decode_ini(*bytes))) {
      if (k == "iconresource") {
        // Splits at the last comma, and only if a number follows, because file names may hold
        // commas: "C:\x,y\a.ico,3" gives index 3, while "a,b.ico" is taken whole as the file.
        size_t comma = v.rfind(',');
        std::string idx = comma == std::string::npos ? "" : trim(v.substr(comma + 1));
        bool numeric = !idx.empty() && idx.find_first_not_of("-0123456789") == std::string::npos;
        if (numeric) {
          settings.icon_file = trim(v.substr(0, comma));
          settings.icon_index = std::atoi(idx.c_str());
        } else {
          settings.icon_file = v;
        }
        // Returning at once lets IconResource win over an IconFile line, even one that came
        // earlier; that pair is applied only after the loop.
        return kSOk;
      }
      if (k == "iconfile") icon_file = v;
      if (k == "iconindex") icon_index = v;
    }
    if (!icon_file.empty()) {
      settings.icon_file = icon_file;
      settings.icon_index = std::atoi(icon_index.c_str());
    }
    return kSOk;
  }
  return hresult_from_win32(kErrorInvalidParameter);
}

int refresh_explorer_windows(std::string_view folder) {
  auto st = detail::machine_state();
  int n = 0;
  std::vector<std::string> refreshed;
  for (auto& w : st->config.explorer_windows)
    if (folder.empty() || path_equals(w, folder)) {
      ++n;
      refreshed.push_back(w);
    }
  // The count and the list describe the matching windows whether or not the notification is marked
  // as dropped, so the return value does not reveal a drop.
  record_notification("RefreshExplorerWindows",
                      {{"folder", std::string(folder)}, {"refreshed", n}, {"windows", refreshed}});
  return n;
}

bool broadcast_message(uint32_t msg, uint64_t wparam, std::string_view lparam_text, uint32_t flags,
                       uint32_t timeout_ms) {
  // The message is only journalled. The timeout is noted but nothing waits for it, and the result
  // is always true.
  record_notification("SendMessageTimeout", {{"hwnd", "HWND_BROADCAST"},
                                             {"msg", msg},
                                             {"wparam", wparam},
                                             {"lparam", std::string(lparam_text)},
                                             {"flags", flags},
                                             {"timeout_ms", timeout_ms}});
  return true;
}

std::optional<IconLocation> stock_icon(uint32_t siid) {
  // SHSTOCKICONID -> resource index in imageres.dll (negative: a resource id).
  static const std::pair<uint32_t, int> table[] = {
      {0, -2},     // SIID_DOCNOASSOC
      {1, -90},    // SIID_DOCASSOC
      {2, -15},    // SIID_APPLICATION
      {3, -3},     // SIID_FOLDER
      {4, -4},     // SIID_FOLDEROPEN
      {7, -31},    // SIID_DRIVEREMOVE
      {8, -32},    // SIID_DRIVEFIXED
      {9, -33},    // SIID_DRIVENET
      {11, -34},   // SIID_DRIVECD
      {15, -109},  // SIID_DESKTOPPC
      {31, -55},   // SIID_RECYCLER
      {32, -54},   // SIID_RECYCLERFULL
      {77, -78},   // SIID_WARNING
      {78, -81},   // SIID_INFO
      {80, -98},   // SIID_ERROR
  };
  std::optional<IconLocation> out;
  // An id missing from the table gives no icon, and the record below notes the miss with "found"
  // false. Id 3 gives imageres.dll in System32 with index -3.
  for (auto& [id, idx] : table)
    if (id == siid) out = IconLocation{join(system32(), "imageres.dll"), idx};
  record_shell_call("SHGetStockIconInfo", {{"siid", siid}, {"found", out.has_value()}});
  return out;
}

namespace {

// "file,index" (quotes around the file removed, %-variables expanded) of an icon entry.
IconLocation parse_icon_text(std::string_view text) {
  // The index is split off before the quotes are removed, since those enclose just the file:
  // "\"C:\a.dll\",-3" gives C:\a.dll and -3. Variables are expanded last, so a comma in an
  // expanded value cannot be taken for the separator.
  std::string v = trim(text);
  size_t comma = v.rfind(',');
  std::string idx = comma == std::string::npos ? "" : trim(v.substr(comma + 1));
  bool numeric = !idx.empty() && idx.find_first_not_of("-0123456789") == std::string::npos;
  std::string file = numeric ? trim(v.substr(0, comma)) : v;
  if (!file.empty() && file.front() == '"') file.erase(0, 1);
  if (!file.empty() && file.back() == '"') file.pop_back();
  return IconLocation{expand_env(file), numeric ? std::atoi(idx.c_str()) : 0};
}

// The default value of a key of the registered classes, the user's before the machine's.
std::optional<std::string> class_value(const std::string& key) {
  // A value that is missing, empty or not a string in the user's hive does not hide the machine's;
  // the search simply goes on.
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    auto v = reg_get(hive, "Software\\Classes\\" + key, "");
    if (v && (v->type == RegType::Sz || v->type == RegType::ExpandSz) && !v->str.empty())
      return v->str;
  }
  return std::nullopt;
}

// The class (ProgID) a file's extension is registered to.
std::optional<std::string> file_class(std::string_view file) {
  std::string ext = extension(file);
  if (ext.empty()) return std::nullopt;
  return class_value("." + ext);
}

// The icon a folder's desktop.ini names, when Explorer reads it: only for a read-only or system
// folder, as Explorer skips desktop.ini elsewhere for speed.
std::optional<IconLocation> folder_custom_icon(const std::string& folder, uint32_t attributes) {
  if (!(attributes & (kAttrReadonly | kAttrSystem))) return std::nullopt;
  auto bytes = platform::read_file(join(folder, "desktop.ini"));
  if (!bytes) return std::nullopt;
  std::optional<std::string> icon_file, icon_index;
  for (auto& [k, v] : shell_class_info(decode_ini(*bytes))) {
    if (k == "iconresource" && !v.empty()) {
      IconLocation loc = parse_icon_text(v);
      // An entry that is only an index, such as ",3", names no file and is passed over, so a later
      // entry or IconFile can still supply the icon.
      if (loc.path.empty()) continue;
      if (!is_absolute(loc.path)) loc.path = join(folder, loc.path);
      return loc;
    }
    if (k == "iconfile" && !icon_file) icon_file = v;
    if (k == "iconindex" && !icon_index) icon_index = v;
  }
  if (!icon_file || icon_file->empty()) return std::nullopt;
  IconLocation loc = parse_icon_text(*icon_file);
  // With IconFile the index comes from IconIndex alone: "a.ico,5" without an IconIndex line gives
  // index 0.
  loc.index = icon_index ? std::atoi(icon_index->c_str()) : 0;
  if (!is_absolute(loc.path)) loc.path = join(folder, loc.path);
  return loc;
}

}  // namespace

std::string shell_type_name(std::string_view path, bool folder) {
  if (folder) return "文件夹";
  if (auto cls = file_class(path))
    if (auto name = class_value(*cls)) return *name;
  const std::string ext = extension(path);
  return ext.empty() ? std::string("文件") : to_upper(ext) + " 文件";
}

std::optional<IconLocation> shell_icon_location(std::string_view path) {
  std::string p = strip_verbatim(path);
  auto fi = stat_target(p);
  if (!fi) return std::nullopt;
  if (fi->is_dir()) {
    if (auto custom = folder_custom_icon(p, fi->attributes)) return custom;
    return IconLocation{join(system32(), "imageres.dll"), -3};
  }
  std::string ext = to_lower(extension(p));
  if (ext == "ico" || ext == "cur" || ext == "ani" || ext == "exe" || ext == "dll")
    return IconLocation{p, 0};
  if (auto cls = file_class(p))
    if (auto icon = class_value(*cls + "\\DefaultIcon")) {
      // "%1" is checked before parsing because it stands for the file itself and is not a path or
      // variable to expand.
      if (trim(*icon) == "%1") return IconLocation{p, 0};
      IconLocation loc = parse_icon_text(*icon);
      if (!loc.path.empty()) return loc;
    }
  return IconLocation{join(system32(), "imageres.dll"), -2};
}

std::optional<IconLocation> file_icon(std::string_view path) {
  auto out = shell_icon_location(path);
  record_shell_call("SHGetFileInfo", {{"path", std::string(path)}, {"found", out.has_value()}});
  return out;
}

std::optional<std::string> association_command(std::string_view file, std::string_view verb) {
  auto cls = file_class(file);
  if (!cls) return std::nullopt;
  auto command = class_value(*cls + "\\shell\\" + std::string(verb) + "\\command");
  if (!command) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < command->size(); ++i) {
    char c = (*command)[i];
    // Only "%1" and "%L" are replaced here; any other "%" is copied for expand_env() to handle.
    // The registered text's own quotes stay, so app.exe "%1" becomes app.exe "C:\a b.txt".
    if (c == '%' && i + 1 < command->size() &&
        ((*command)[i + 1] == '1' || (*command)[i + 1] == 'L')) {
      out += file;
      ++i;
    } else {
      out += c;
    }
  }
  return expand_env(out);
}

// The cases are tried in order: folder, program, missing file, registered document, and last a
// document that is only recorded. Each path writes exactly one record just before it returns, so
// the record can include the outcome.
intptr_t shell_execute(std::string_view verb, std::string_view file, std::string_view parameters,
                       std::string_view directory, int show) {
  json rec = {{"verb", std::string(verb)},
              {"file", std::string(file)},
              {"parameters", std::string(parameters)},
              {"directory", std::string(directory)},
              {"show", show}};
  std::string v = to_lower(verb);
  // Folders and documents are opened by the user's desktop: recorded only, never launched.
  if (is_directory(file)) {
    rec["action"] = "open_folder";
    // Whether a window appeared is noted in the record only; the call succeeds either way.
    rec["shown"] = show_folder_window(file);
    record_shell_call("ShellExecute", rec);
    return 42;
  }
  std::string ext = to_lower(extension(file));
  // A name without an extension is treated as a program. With a verb other than open or runas,
  // even an .exe goes on to the document steps below.
  bool program = ext == "exe" || ext.empty();
  if (program && (v.empty() || v == "open" || v == "runas")) {
    auto r = start_mapped_program(file, parameters, directory);
    rec["action"] = r ? "start" : "not_found";
    if (r) rec["pid"] = r->pid;
    record_shell_call("ShellExecute", rec);
    return r ? 42 : 2;  // SE_ERR_FNF
  }
  // A missing file ends here with 2, the file-not-found result. Text containing "://" or starting
  // with "mailto:" names no file on disk, so its absence is no error and it goes on as a document.
  if (!exists(file) &&
      !(parse_path(file).kind == PathKind::Relative && file.find("://") != std::string::npos)) {
    bool url = file.find("://") != std::string::npos || to_lower(file).starts_with("mailto:");
    if (!url) {
      rec["action"] = "not_found";
      record_shell_call("ShellExecute", rec);
      return 2;
    }
  }
  // Only an existing file is looked up in the registered classes, and an empty verb means "open".
  // Without a registered command the call falls through to the plain record.
  if (auto command =
          exists(file) ? association_command(file, v.empty() ? "open" : v) : std::nullopt) {
    ProcessOptions options;
    options.current_dir = std::string(directory);
    options.no_window = false;
    auto r = create_process("", *command, options);
    rec["action"] = r ? "start" : "not_found";
    rec["command_line"] = *command;
    if (r) rec["pid"] = r->pid;
    record_shell_call("ShellExecute", rec);
    return r ? 42 : 2;
  }
  rec["action"] = "open_document";
  const std::string lower = to_lower(file);
  if (lower.starts_with("https://") || lower.starts_with("http://"))
    rec["shown"] = open_address_on_desktop(file);
  record_shell_call("ShellExecute", rec);
  return 42;
}

}  // namespace platform
