// Environment variables (case-insensitive names, kept in the process environment so children
// inherit them) and the known folders that resolve through them.
#include "platform/env.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/text.h"

#include "common/try.h"
#include "platform/internal.h"
#include "platform/path.h"

// Reads and changes the process environment under Windows name rules and derives the standard
// folders from it. get_env, set_env and unset_env first call machine_state, which may fill in the
// variables, and then take g_env_mu. expand_env, known_folder and temp_dir sit on top of get_env
// and lock once per lookup. apply_machine_env takes the same mutex and writes through set_locked.
extern char** environ;

namespace platform {

namespace {

// Guards the walks over environ, which setenv and unsetenv may move or rewrite. It is not
// recursive: call machine_state before locking, because apply_machine_env locks it too, and while
// holding it use stored_name or set_locked, not get_env.
std::mutex g_env_mu;

// Folds ASCII letters alone: 'a' (97) becomes 'A' (65), while the bytes of other UTF-8 characters
// must match exactly.
bool name_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// The spelling under which a variable is stored, if any.
[[nodiscard]] std::optional<std::string> stored_name(std::string_view name) {
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=', 1);  // Windows keeps "=C:" style names; they start with '='
    if (eq == std::string_view::npos) continue;
    if (name_equals(kv.substr(0, eq), name)) return std::string(kv.substr(0, eq));
  }
  return std::nullopt;
}

// Needs g_env_mu held. A name stored in another spelling is removed first, so setting PATH over a
// lone Path leaves one entry and not two that a lookup could confuse.
void set_locked(std::string_view name, std::string_view value, bool overwrite) {
  auto existing = stored_name(name);
  if (existing && !overwrite) return;
  if (existing && *existing != name) ::unsetenv(existing->c_str());
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
  detail::machine_state();  // the machine sets its variables on first use
  std::lock_guard lk(g_env_mu);
  // The exact spelling wins over the case-insensitive walk. The value is copied under the lock,
  // since a later setenv may invalidate the pointer.
  if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=', 1);
    if (eq == std::string_view::npos) continue;
    if (name_equals(kv.substr(0, eq), name)) return std::string(kv.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<std::string> get_env_text(std::string_view name) {
  auto v = get_env(name);
  if (!v || !common::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

void set_env(std::string_view name, std::string_view value) {
  if (name.empty() || name.find('=') != std::string_view::npos) return;
  detail::machine_state();
  std::lock_guard lk(g_env_mu);
  set_locked(name, value, true);
}

// Removes one stored spelling per pass until none is left, because an environment from the host
// can hold both Path and PATH.
void unset_env(std::string_view name) {
  if (name.empty()) return;
  detail::machine_state();
  std::lock_guard lk(g_env_mu);
  while (auto n = stored_name(name)) ::unsetenv(n->c_str());
}

std::string expand_env(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    size_t end = text.find('%', i + 1);
    if (end == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    std::string_view name = text.substr(i + 1, end - i - 1);
    // An empty name counts as unknown, so "%%" comes out as "%%".
    auto v = name.empty() ? std::nullopt : get_env(name);
    if (v) {
      // The inserted value is not scanned again, so a % inside it stays literal.
      out += *v;
      i = end + 1;
    } else {
      // An unknown name stays as written; its closing % may open the next name.
      out += '%';
      out.append(name);
      // With A unknown, "%A%SystemRoot%" first yields "%A" and resumes at the second %, which then
      // opens SystemRoot.
      i = end;
    }
  }
  return out;
}

Result<std::string> known_folder(KnownFolder folder) {
  auto from = [](const char* var, const char* sub = nullptr) -> Result<std::string> {
    // A variable set to the empty string fails like an unset one, so a subfolder is not joined to
    // an empty base.
    auto v = get_env(var);
    if (!v || v->empty()) return os_error(kErrorFileNotFound);
    return sub ? join(*v, sub) : *v;
  };
  switch (folder) {
    case KnownFolder::LocalAppData:
      return from("LOCALAPPDATA");
    case KnownFolder::RoamingAppData:
      return from("APPDATA");
    case KnownFolder::Documents:
      return from("USERPROFILE", "Documents");
    case KnownFolder::Pictures:
      return from("USERPROFILE", "Pictures");
    case KnownFolder::Desktop:
      return from("USERPROFILE", "Desktop");
    case KnownFolder::Downloads:
      return from("USERPROFILE", "Downloads");
    case KnownFolder::Profile:
      return from("USERPROFILE");
    case KnownFolder::Windows:
      return from("SystemRoot");
    case KnownFolder::System:
      return from("SystemRoot", "System32");
    case KnownFolder::ProgramFiles:
      return from("ProgramFiles");
    case KnownFolder::ProgramFilesX86:
      return from("ProgramFiles(x86)");
    case KnownFolder::ProgramData:
      return from("ProgramData");
    case KnownFolder::Temp:
      return temp_dir();
  }
  return os_error(kErrorFileNotFound);
}

// A candidate that is unset, empty or not absolute gives way to the next. SystemRoot is tested for
// emptiness alone, and the fixed path ends the search, so callers get a folder without an error
// case.
std::string temp_dir() {
  // GetTempPathW's order: TMP, TEMP, USERPROFILE, then the Windows folder.
  for (const char* n : {"TMP", "TEMP", "USERPROFILE"})
    if (auto v = get_env(n); v && !v->empty() && is_absolute(*v)) {
      std::string t = normalize(*v);
      return t;
    }
  if (auto v = get_env("SystemRoot"); v && !v->empty()) return normalize(*v);
  return "C:\\Windows";
}

std::string user_name() {
  return detail::machine_state()->config.user_name;
}
std::string computer_name() {
  return detail::machine_state()->config.computer_name;
}

std::string current_exe() {
  char buf[PATH_MAX + 1];
  // readlink adds no terminating null, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return "";
  return from_host(std::string(buf, size_t(n)));
}

std::string current_dir() {
  char buf[PATH_MAX + 1];
  if (!::getcwd(buf, sizeof buf)) return "C:\\";
  return from_host(buf);
}

Status set_current_dir(std::string_view path) {
  auto host = BC_TRY(to_host(absolute(path)));
  // chdir acts on the whole process, so relative host paths used by other threads shift as well.
  if (::chdir(host.c_str()) != 0) return std::unexpected(detail::errno_error(host));
  return {};
}

namespace detail {

void apply_machine_env(const MachineState& st, bool overwrite) {
  // C is the system drive when it is configured or when no drives are. With D and then E
  // configured, the first entry is taken and the profile lands under D:\Users.
  char sys = 'C';
  bool has_c = false;
  for (auto& d : st.config.drives)
    if (d.letter == 'C') has_c = true;
  if (!has_c && !st.config.drives.empty()) sys = st.config.drives.front().letter;
  std::string drive = std::string(1, sys) + ":";
  std::string profile = drive + "\\Users\\" + st.config.user_name;
  std::string local = profile + "\\AppData\\Local";
  std::string temp = local + "\\Temp";
  std::lock_guard lk(g_env_mu);
  set_locked("BRINDLECOVE_MACHINE", st.root.string(), overwrite);
  const std::pair<const char*, std::string> vars[] = {
      {"LOCALAPPDATA", local},
      {"APPDATA", profile + "\\AppData\\Roaming"},
      {"USERPROFILE", profile},
      {"TEMP", temp},
      {"TMP", temp},
      {"SystemRoot", drive + "\\Windows"},
      {"WINDIR", drive + "\\Windows"},
      {"SystemDrive", drive},
      {"ProgramFiles", drive + "\\Program Files"},
      {"ProgramFiles(x86)", drive + "\\Program Files (x86)"},
      {"ProgramW6432", drive + "\\Program Files"},
      {"CommonProgramFiles", drive + "\\Program Files\\Common Files"},
      {"ProgramData", drive + "\\ProgramData"},
      {"ALLUSERSPROFILE", drive + "\\ProgramData"},
      {"PUBLIC", drive + "\\Users\\Public"},
      {"USERNAME", st.config.user_name},
      {"COMPUTERNAME", st.config.computer_name},
      {"HOMEDRIVE", drive},
      {"HOMEPATH", "\\Users\\" + st.config.user_name},
  };
  for (auto& [n, v] : vars) {
    // A host value such as TMP=/tmp means nothing to the program: the machine's value wins.
    bool host_value = false;
    // Concerns machine values holding a backslash, that is, paths. With overwrite off, TMP=/tmp is
    // replaced, whereas a stored absolute path or the bare system drive is kept, and a plain name
    // such as USERNAME keeps the value already set. With overwrite on, the test is moot.
    if (!overwrite && v.find('\\') != std::string::npos) {
      if (auto name = stored_name(n))
        if (const char* cur = std::getenv(name->c_str()))
          host_value = !is_absolute(cur) && std::string_view(cur) != drive;
    }
    set_locked(n, v, overwrite || host_value);
  }
}

}  // namespace detail

}  // namespace platform
