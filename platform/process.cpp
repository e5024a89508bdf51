// Starting programs from Windows command lines. Our own programs run as their built host
// binaries; the system tools the program starts are emulated against the stand-in machine and
// never reach a host process.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tuple>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>

#include "platform/env.h"
#include "platform/file_version.h"
#include "platform/fs.h"
#include "platform/internal.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/thread.h"

// Turns a Windows command line into a result by one of two routes. create_process splits the line
// into program and arguments, and run_program picks the route by the program's bare name: reg,
// taskkill, explorer, ie4uinit and cmd are answered in-process, while other names are resolved by
// find_own_program and spawned by run_host. cmd feeds its inner line back into create_process, so
// nested commands take the same path. The Shell enters through start_mapped_program, which chooses
// between the same two routes. Names registered with map_program live in one mutex-guarded table
// and must be there before the start that relies on them.
extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace platform {

namespace {

// Guards program_map(), which map_program writes and find_own_program reads, possibly from
// different threads.
std::mutex g_map_mu;
// Built on first call, so a registration made during static initialisation already finds the map
// constructed.
std::unordered_map<std::string, std::string>& program_map() {
  static std::unordered_map<std::string, std::string> m;
  return m;
}

// Registration, lookup and tool dispatch must share this key: "Reg.EXE" and "reg" both give "reg".
// A name that is just ".exe" keeps its text, since cutting it would leave an empty key.
std::string exe_key(std::string_view name) {
  std::string n = to_lower(name);
  if (n.size() > 4 && n.ends_with(".exe")) n.resize(n.size() - 4);
  return n;
}

// The regular-file test matters because folders usually carry the execute bit too, and access()
// alone would accept them. stat() follows links, so a link to a binary counts.
bool is_executable_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A program of ours installed on the machine: the built binary itself, an executable host file.
bool is_installed_binary(const fs::path& p) {
  // The execute bit is not enough here: a script or a Windows program copied with that bit set is
  // refused by its first four bytes, and so is a file shorter than four bytes.
  if (!is_executable_file(p)) return false;
  char magic[4] = {};
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::read(fd, magic, sizeof magic);
  ::close(fd);
  static constexpr char kElf[4] = {0x7f, 'E', 'L', 'F'};
  return n == 4 && std::memcmp(magic, kElf, 4) == 0;
}

// The host binary for a program (a name or a Windows path): registered names first, then the
// file at the path when it is an installed binary, then the build folder(s) by name.
[[nodiscard]] std::optional<fs::path> find_own_program(std::string_view program) {
  // Just the last component takes part in the table lookup, so "C:\x\Foo.exe" finds a program
  // registered as "foo" wherever the path points. A registered binary is returned without looking
  // at the disk; if it is gone, the spawn reports that.
  std::string name = file_name(program);
  std::string key = exe_key(name);
  {
    std::lock_guard lk(g_map_mu);
    if (auto it = program_map().find(key); it != program_map().end()) return fs::path(it->second);
  }
  // A path that maps to no host file, or to one that is no installed binary, is not an error yet:
  // the search goes on by name below.
  if (is_absolute(program))
    if (auto host = to_host(program); host && is_installed_binary(*host)) return *host;
  std::vector<fs::path> dirs;
  // The folder from the environment is searched before the one holding the running binary.
  if (const char* d = std::getenv("BRINDLECOVE_BIN_DIR"); d && *d) dirs.emplace_back(d);
  char buf[PATH_MAX + 1];
  // readlink writes no terminating zero, so the text is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n > 0) dirs.push_back(fs::path(std::string(buf, size_t(n))).parent_path());
  // Unlike the key, this keeps the letter case as given, because host file names may be
  // case-sensitive. "Foo.exe" is tried as "Foo" first and then as "Foo.exe" in each folder.
  std::string stem = name;
  if (stem.size() > 4 && to_lower(stem).ends_with(".exe")) stem.resize(stem.size() - 4);
  for (auto& d : dirs)
    for (const std::string& cand : {stem, name}) {
      if (cand.empty()) continue;
      if (is_executable_file(d / cand)) return d / cand;
    }
  return std::nullopt;
}

// Process ids for emulated tools. They name no host process, so nothing may wait on them or signal
// them. The steps of 4 follow the look of Windows ids, and the atomic counter gives concurrent
// callers different numbers.
uint32_t fake_pid() {
  static std::atomic<uint32_t> next{40000};
  return next.fetch_add(4);
}

// What an emulated tool would have left behind; finish_tool decides how much of it the caller gets
// to see.
struct ToolRun {
  int exit_code = 0;
  std::string out, err;
};

// "HKCU\Software\X" gives CurrentUser with "Software\X", and a bare "HKCU" gives an empty rest,
// the hive's root. Root names match in any letter case; roots other than these two hives give
// nothing, which run_reg answers as an invalid key name.
[[nodiscard]] std::optional<std::pair<Hive, std::string>> parse_reg_key(std::string_view key) {
  std::string k(key);
  size_t slash = k.find('\\');
  std::string root = to_upper(k.substr(0, slash));
  std::string rest = slash == std::string::npos ? "" : k.substr(slash + 1);
  if (root == "HKCU" || root == "HKEY_CURRENT_USER") return std::pair{Hive::CurrentUser, rest};
  if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") return std::pair{Hive::LocalMachine, rest};
  return std::nullopt;
}

// Also the answer when a delete fails, whatever the registry layer's reason was.
const char* kRegNotFound = "错误: 系统找不到指定的注册表项或值。\r\n";
const char* kRegDone = "操作成功完成。\r\n";
const char* kRegBadSyntax = "错误: 无效语法。\r\n键入 \"REG /?\" 了解用法信息。\r\n";

// Expects the operation in args[0] and the key in args[1], then switches. The call is recorded
// before any check, so malformed calls show up in the record too.
ToolRun run_reg(const std::vector<std::string>& args) {
  ToolRun r;
  record_shell_call("reg", {{"args", args}});
  if (args.size() < 2) return {1, "", kRegBadSyntax};
  std::string op = to_lower(args[0]);
  auto key = parse_reg_key(args[1]);
  if (!key) return {1, "", "错误: 无效项名。\r\n"};
  std::optional<std::string> value_name;
  bool default_value = false;
  std::string type = "REG_SZ", data;
  // `++i` consumes a switch's operand, so in "/d /ve" the "/ve" is data and not a switch. Unknown
  // switches such as "/f" are passed over; nothing here prompts, so there is nothing to force.
  for (size_t i = 2; i < args.size(); ++i) {
    std::string a = to_lower(args[i]);
    if (a == "/v" && i + 1 < args.size())
      value_name = args[++i];
    else if (a == "/ve")
      default_value = true;
    else if (a == "/t" && i + 1 < args.size())
      type = to_upper(args[++i]);
    else if (a == "/d" && i + 1 < args.size())
      data = args[++i];
  }
  // The default value is the one with an empty name. An unset value_name is a different case,
  // meaning the key itself, so the two must not be merged. With both "/v" and "/ve" given, "/ve"
  // wins.
  if (default_value) value_name = "";
  auto& [hive, path] = *key;
  if (op == "delete") {
    if (value_name) {
      if (!reg_delete_value(hive, path, *value_name)) return {1, "", kRegNotFound};
    } else if (!reg_delete_tree(hive, path)) {
      return {1, "", kRegNotFound};
    }
    return {0, kRegDone, ""};
  }
  if (op == "add") {
    RegValue v;
    // Base 0 lets the prefix choose the radix: "16" and "0x10" both store 16, while "010" stores
    // 8. Text that is no number stores 0.
    if (type == "REG_DWORD")
      v = RegValue::dword(uint32_t(std::strtoul(data.c_str(), nullptr, 0)));
    else if (type == "REG_QWORD")
      v = RegValue::qword(std::strtoull(data.c_str(), nullptr, 0));
    else if (type == "REG_EXPAND_SZ")
      v = RegValue::expand_sz(data);
    else if (type == "REG_MULTI_SZ") {
      // The separator is the two characters backslash and zero as typed, hence the step of 2:
      // "a\0b" becomes {"a", "b"}. Empty pieces are kept, so "a\0" becomes {"a", ""}.
      std::vector<std::string> parts;
      size_t p = 0;
      while (true) {
        size_t q = data.find("\\0", p);
        parts.push_back(data.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 2;
      }
      v = RegValue::multi_sz(parts);
    } else
      v = RegValue::sz(data);
    // Without a value name no value is written: reg_set_many gets the key with an empty list, and
    // the type and data are ignored.
    Status st = value_name ? reg_set(hive, path, *value_name, v) : reg_set_many(hive, path, {});
    if (!st) return {1, "", "错误: " + st.error().message() + "\r\n"};
    return {0, kRegDone, ""};
  }
  if (op == "query") {
    if (!reg_key_exists(hive, path)) return {1, "", kRegNotFound};
    std::string out = "\r\n" + args[1] + "\r\n";
    auto names = reg_value_names(hive, path);
    // If the names cannot be listed, the loop runs over an empty list and the answer is the key's
    // header line with exit code 0.
    for (auto& n : names ? *names : std::vector<std::string>{}) {
      if (value_name && to_lower(n) != to_lower(*value_name)) continue;
      auto v = reg_get(hive, path, n);
      if (!v) continue;
      // Indexed by the registry type's number, so the empty entries must stay to keep REG_MULTI_SZ
      // at 7 and REG_QWORD at 11. The modulo below equals the table's length and must change with
      // it.
      static const char* tn[] = {"REG_NONE", "REG_SZ",   "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD",
                                 "",         "",         "REG_MULTI_SZ",  "",           "",
                                 "",         "REG_QWORD"};
      std::string text;
      switch (v->type) {
        case RegType::Sz:
        case RegType::ExpandSz:
          text = v->str;
          break;
        case RegType::Dword:
        case RegType::Qword: {
          char b[32];
          std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v->number));
          text = b;
          break;
        }
        case RegType::MultiSz:
          // The reverse of the split in "add": {"a", "b"} prints as "a\0b".
          for (size_t k = 0; k < v->multi.size(); ++k) text += (k ? "\\0" : "") + v->multi[k];
          break;
        default:
          for (uint8_t c : v->binary) {
            // Two hex digits and the terminating zero; the bytes 0x0A 0xFF print as "0AFF".
            char b[3];
            std::snprintf(b, sizeof b, "%02X", c);
            text += b;
          }
      }
      out += "    " + (n.empty() ? std::string("(默认)") : n) + "    " +
             tn[uint32_t(v->type) % 12] + "    " + text + "\r\n";
    }
    return {0, out, ""};
  }
  return {1, "", kRegBadSyntax};
}

// Understands just "/im <name>"; if it is repeated, the last one counts. Selecting by process id
// leaves the image empty and gets the syntax error.
ToolRun run_taskkill(const std::vector<std::string>& args) {
  record_shell_call("taskkill", {{"args", args}});
  std::string image;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (to_lower(args[i]) == "/im") image = args[i + 1];
  if (image.empty()) return {1, "", "错误: 无效语法。\r\n"};
  // Explorer always runs on the machine; nothing else does.
  if (to_lower(image) == "explorer.exe")
    return {0,
            "成功: 已终止进程 \"explorer.exe\"，其 PID 为 " + std::to_string(fake_pid()) + "。\r\n",
            ""};
  return {128, "", "错误: 没有找到进程 \"" + image + "\"。\r\n"};
}

[[nodiscard]] Result<ProcessResult> run_program(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::string& command_line,
                                                const ProcessOptions& options);

// A caller that does not wait gets a pid without exit code or output, as if the tool were still
// running. Output is handed over only when waiting and capturing are both asked for, the same
// condition as in run_host.
[[nodiscard]] Result<ProcessResult> finish_tool(const ToolRun& t, const ProcessOptions& o) {
  ProcessResult r;
  r.pid = fake_pid();
  if (o.wait) r.exit_code = t.exit_code;
  if (o.wait && o.capture_output) {
    r.out = t.out;
    r.err = t.err;
  }
  return r;
}

// Runs "cmd /c <rest>": the rest is a command line of its own.
[[nodiscard]] Result<ProcessResult> run_cmd(const std::vector<std::string>& args,
                                            const std::string& command_line,
                                            const ProcessOptions& o) {
  record_shell_call("cmd", {{"command_line", command_line}});
  // Zero doubles as "no switch found", since a match ends at 3 or later. For "cmd /c reg query X"
  // the match is at 4, so pos is 7 and the rest is "reg query X". "/c " is looked for through the
  // whole line before "/k " is tried.
  size_t pos = 0;
  std::string lower = to_lower(command_line);
  for (const char* sw : {"/c ", "/k "}) {
    size_t p = lower.find(sw);
    if (p != std::string::npos) {
      pos = p + 3;
      break;
    }
  }
  if (!pos) return finish_tool({1, "", ""}, o);
  std::string rest = command_line.substr(pos);
  // This split serves to recognise "start" and to name the command in the error text; the rest is
  // passed on unsplit, with its quoting intact.
  auto inner = command_line_to_argv(rest);
  if (!inner.empty() && to_lower(inner[0]) == "start") {
    // start ["title"] target [params]: hands the target to the Shell.
    std::vector<std::string> a = crt_split_args(rest);
    // Index 0 is "start" itself. An empty quoted title is stepped over: in `start "" "C:\a b.txt"`
    // the target is at index 2.
    size_t k = 1;
    if (k < a.size() && rest.find('"') != std::string::npos && a.size() >= 3 && a[k].empty()) ++k;
    if (k >= a.size()) return finish_tool({0, "", ""}, o);
    std::string params;
    // The split removed the quotes, so they are put back; otherwise an argument with a blank would
    // reach the target as two.
    for (size_t j = k + 1; j < a.size(); ++j)
      params += (params.empty() ? "" : " ") + quote_arg(a[j]);
    // ShellExecute's convention: a value above 32 is success, anything else an error code.
    intptr_t h = shell_execute("open", a[k], params);
    return finish_tool({h > 32 ? 0 : 1, "", h > 32 ? "" : "系统找不到文件 " + a[k] + "。\r\n"}, o);
  }
  // The inner command is waited for even when the caller does not wait; its exit code is then
  // dropped at the end. The other options, the timeout and folder included, pass through
  // unchanged.
  ProcessOptions inner_opts = o;
  inner_opts.wait = true;
  auto r = create_process("", rest, inner_opts);
  // cmd itself counts as started, so an inner error becomes exit code 1 with cmd's message and not
  // a failure of this call.
  if (!r) {
    return finish_tool({1, "",
                        "'" + (inner.empty() ? std::string() : inner[0]) +
                            "' 不是内部或外部命令，也不是可运行的程序\r\n或批处理文件。\r\n"},
                       o);
  }
  (void)args;
  ProcessResult res = *r;
  if (!o.wait) res.exit_code.reset();
  return res;
}

// Spawns the binary by its path, with no PATH search and with this process's environment. Without
// waiting it returns at once with the pid; with waiting it first drains the output, if captured,
// and then collects the exit code.
[[nodiscard]] Result<ProcessResult> run_host(const fs::path& binary,
                                             const std::vector<std::string>& args,
                                             const ProcessOptions& o) {
  // Owns the strings that posix_spawn reads through raw pointers, so it has to outlive that call.
  detail::HostArgv argv(binary, args);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  // Output is captured only for a waited run: otherwise nobody would read the pipes, and a
  // talkative child would block once they were full.
  bool capture = o.wait && o.capture_output;
  if (capture) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&fa);
      return std::unexpected(last_os_error());
    }
    // dup2 clears the close-on-exec flag on descriptors 1 and 2, so the child keeps just these
    // copies; the original pipe ends close at its exec. Input comes from /dev/null, so a child
    // that reads gets end of file and does not hang.
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!o.current_dir.empty()) {
    auto host = to_host(o.current_dir);
    if (!host) {
      posix_spawn_file_actions_destroy(&fa);
      return std::unexpected(host.error());
    }
    // The child changes folder itself, because the current folder of this process is shared by all
    // its threads.
    posix_spawn_file_actions_addchdir_np(&fa, host->c_str());
  }
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.get(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write ends must close before reading starts. While one stays open, the pipes
  // never report end of file and the loop below would not finish.
  if (capture) {
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
  }
  // posix_spawn returns the error number as its result, so rc is translated here and not errno.
  if (rc != 0) {
    if (capture) {
      ::close(out_pipe[0]);
      ::close(err_pipe[0]);
    }
    return os_error(rc == ENOENT ? kErrorFileNotFound : win_error_from_errno(rc));
  }
  ProcessResult res;
  res.pid = uint32_t(pid);
  // An exited child stays a zombie until someone waits for it, so the pid is handed to a
  // background waiter.
  if (!o.wait) {
    detail::reap_later(pid);
    return res;
  }
  // One deadline covers both reading the output and waiting for the exit. The steady clock keeps
  // it unaffected by changes to the system time.
  auto deadline =
      o.timeout ? std::optional(std::chrono::steady_clock::now() + *o.timeout) : std::nullopt;
  // In poll's terms: -1 waits without limit, 0 returns at once. The clamp matters because a
  // deadline missed by 30 ms would otherwise give -30, which poll takes as no limit.
  auto remaining_ms = [&]() -> int {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    return int(std::max<int64_t>(0, left.count()));
  };
  if (capture) {
    // Both pipes are watched together. Reading one to its end first could deadlock with a child
    // that is blocked on filling the other.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
      int pr = ::poll(fds, 2, remaining_ms());
      if (pr < 0 && errno == EINTR) continue;
      // Leaves the loop without failing yet: a child that has already exited still gets its result
      // from the wait below.
      if (pr == 0) break;  // timed out
      for (int k = 0; k < 2; ++k) {
        // A hang-up is also answered with a read, since data may still be buffered; the read that
        // returns 0 marks the real end.
        if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[8192];
        ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
        if (n > 0) {
          (k == 0 ? res.out : res.err).append(buf, size_t(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[k].fd);
          // poll skips negative descriptors, so a finished pipe stops waking the loop, and the
          // clean-up below does not close it twice.
          fds[k].fd = -1;
          --open_count;
        }
      }
    }
    for (auto& f : fds)
      if (f.fd >= 0) ::close(f.fd);
  }
  for (;;) {
    int status = 0;
    // With a deadline the child is checked every 2 ms or so, as waitpid takes no timeout; without
    // one the call simply blocks.
    pid_t w = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (w < 0 && errno == EINTR) continue;
    if (w == pid) {
      if (WIFEXITED(status))
        res.exit_code = WEXITSTATUS(status);
      else
        res.exit_code = 1;  // killed: Windows' TerminateProcess default code
      return res;
    }
    if (w < 0) return std::unexpected(last_os_error());
    // Without a deadline remaining_ms() is -1, so this branch is not taken. A child that overruns
    // is not killed: it runs on, reap_later collects it, and output read so far is dropped with
    // the error.
    if (remaining_ms() == 0) {
      detail::reap_later(pid);
      return os_error(kErrorTimeout);
    }
    ::usleep(2000);
  }
}

}  // namespace

Result<ProcessResult> create_process(std::string_view application, std::string_view command_line,
                                     const ProcessOptions& options) {
  // Names the program when `application` is empty: "reg query HKCU\X" runs "reg" with {"query",
  // "HKCU\X"}. When `application` is given, the line's first word is still dropped from the
  // arguments, since by convention it repeats the program.
  std::vector<std::string> shell_argv = command_line_to_argv(command_line);
  std::string program = !application.empty() ? std::string(application)
                                             : (shell_argv.empty() ? std::string() : shell_argv[0]);
  if (program.empty()) return os_error(kErrorFileNotFound);
  // The child's C runtime splits its command line; argv[0] is the program itself.
  std::vector<std::string> args = crt_split_args(command_line);
  if (!args.empty()) args.erase(args.begin());
  return run_program(program, args, std::string(command_line), options);
}

namespace {

struct ExplorerTarget {
  std::string folder;
  std::string select;  // an item's name in the folder, or empty
};

// The folder an Explorer command line opens: "<folder>", "/select,<item>" (its folder, the item
// selected), with "/e," or "/n," before either.
std::optional<ExplorerTarget> explorer_target(const std::vector<std::string>& args) {
  // Each argument is copied because the prefixes are cut off in place; the first one that names a
  // target wins. "/e,/select,C:\a\b.txt" gives the folder "C:\a" with "b.txt" selected.
  for (std::string arg : args) {
    for (std::string_view switch_prefix : {"/e,", "/n,"})
      if (to_lower(arg).starts_with(switch_prefix)) arg.erase(0, switch_prefix.size());
    if (to_lower(arg).starts_with("/select,")) {
      std::string item = arg.substr(8);
      std::string folder = parent(item);
      // A root has no parent to show it in, so "/select,C:\" opens nothing and later arguments are
      // not tried.
      if (folder.empty()) return std::nullopt;
      return ExplorerTarget{folder, file_name(item)};
    }
    if (!arg.empty() && arg[0] != '/' && is_directory(arg)) return ExplorerTarget{arg, {}};
  }
  return std::nullopt;
}

// --- The stand-in's update installer ---------------------------------------------------------
// An update package the stand-in web service makes for this build: a Windows program by its first
// bytes, then a line naming it, then one JSON line {product, version, build}: the build folder
// (a host path) whose binaries it installs, marked with that version. Running it runs the build's
// own installer, install_program, as the package's setup would, and waits for it: the program
// restarts into what it installed.
constexpr std::string_view kSetupMagic = "MZ\r\nBrindlecove stand-in setup\r\n";
// The marker and the whole JSON line, its newline included, must fit in this many bytes; otherwise
// the file is treated like a foreign installer.
constexpr size_t kSetupHeadBytes = 4096;

struct StandInSetup {
  std::string version;
  fs::path installer;
  fs::path build;
};

// A file that cannot be opened or read gives an empty text, which then fails the "MZ" test. A file
// shorter than `most` gives what it holds.
std::string read_head(std::string_view program, size_t most) {
  auto f = File::open(program, OpenMode::Read);
  if (!f) return {};
  std::string head(most, '\0');
  auto got = f->read(std::span(reinterpret_cast<uint8_t*>(head.data()), head.size()));
  head.resize(got ? *got : 0);
  return head;
}

std::optional<StandInSetup> parse_stand_in_setup(std::string_view head) {
  if (!head.starts_with(kSetupMagic)) return std::nullopt;
  head.remove_prefix(kSetupMagic.size());
  const size_t end = head.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  // The last argument turns exceptions off: malformed text yields a discarded value, which the
  // object test rejects.
  json j = json::parse(head.substr(0, end), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  // A missing or non-string field reads as empty text, so a package without a product or build is
  // rejected by the check below.
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  StandInSetup setup{text("version"), {}, fs::path(text("build"))};
  if (text("product") != "Brindlecove" || !is_plain_version(setup.version) ||
      !setup.build.is_absolute())
    return std::nullopt;
  setup.installer = setup.build / "install_program";
  return setup;
}

[[nodiscard]] Result<void> run_stand_in_setup(const StandInSetup& setup) {
  if (!is_installed_binary(setup.installer)) return os_error(kErrorFileNotFound);
  // Waiting is needed for the exit code and for capture to take effect. The captured output is
  // discarded, which keeps it out of this process's own. An installer that overruns the limit ends
  // in the timeout error.
  ProcessOptions o;
  o.wait = true;
  o.capture_output = true;
  o.timeout = std::chrono::minutes(5);
  auto ran = run_host(setup.installer, {setup.build.string(), "--version", setup.version}, o);
  if (!ran) return std::unexpected(ran.error());
  // ERROR_INSTALL_FAILURE: the installer ran and did not install.
  if (ran->exit_code != 0) return os_error(1603);
  return {};
}

// Tool names are matched before find_own_program is asked, so the emulation wins over a registered
// or built program of the same name, and "C:\any\reg.exe" is emulated too.
[[nodiscard]] Result<ProcessResult> run_program(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::string& command_line,
                                                const ProcessOptions& options) {
  std::string name = file_name(program);
  std::string key = exe_key(name);
  if (key == "reg") return finish_tool(run_reg(args), options);
  if (key == "taskkill") return finish_tool(run_taskkill(args), options);
  if (key == "explorer") {
    json rec = {{"args", args}, {"command_line", command_line}};
    // The call is recorded with or without a target; "folder" and "shown" appear in the record
    // only when one was found. Recording comes last so that it can include whether the window was
    // shown.
    if (auto target = explorer_target(args)) {
      rec["folder"] = target->folder;
      if (!target->select.empty()) rec["select"] = target->select;
      rec["shown"] = show_folder_window(target->folder, target->select);
    }
    record_shell_call("explorer", std::move(rec));
    return finish_tool({1, "", ""}, options);  // Explorer answers 1 even when it opened the window
  }
  if (key == "ie4uinit") {
    record_shell_call("ie4uinit", {{"args", args}});
    return finish_tool({0, "", ""}, options);
  }
  if (key == "cmd") return run_cmd(args, command_line, options);
  auto bin = find_own_program(program);
  if (!bin) {
    // A Windows program file on the machine that is none of ours (a downloaded installer)
    // cannot run on this host: its start is recorded and answered as started. Our own update
    // installer (a stand-in setup) does its work: the build it names is installed.
    if (is_file(program) && !name.empty()) {
      auto head = read_head(program, kSetupHeadBytes);
      if (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z') {
        json rec = {{"program", program},
                    {"args", args},
                    {"command_line", command_line},
                    {"emulated", true}};
        if (auto setup = parse_stand_in_setup(head)) {
          rec["installs"] = setup->version;
          auto installed = run_stand_in_setup(*setup);
          // Set and recorded before the error return, so a failed installation leaves a record
          // with "installed" false.
          rec["installed"] = installed.has_value();
          record_shell_call("create_process", std::move(rec));
          if (!installed) return std::unexpected(installed.error());
          return ProcessResult{};
        }
        record_shell_call("create_process", std::move(rec));
        return ProcessResult{};
      }
    }
    return os_error(kErrorFileNotFound);
  }
  // Recorded before the spawn, so a start that then fails is in the record as well.
  record_shell_call("create_process",
                    {{"program", program}, {"args", args}, {"command_line", command_line}});
  return run_host(*bin, args, options);
}

}  // namespace

// Registering a name again replaces its binary. The path is not checked here; a wrong one shows up
// when the program is started.
void map_program(std::string_view exe_name, const std::string& host_binary) {
  std::lock_guard lk(g_map_mu);
  program_map()[exe_key(exe_name)] = host_binary;
}

uint32_t current_pid() {
  return uint32_t(::getpid());
}

int64_t current_process_start_unix_ms() {
  // Computed once, on the first call, and kept. A failure is kept too: 0 then stays the answer for
  // the life of the process.
  static const int64_t started = [] {
    // Field 22 of /proc/self/stat: clock ticks from boot to the start; "btime" of /proc/stat:
    // the boot in Unix seconds. The command name (field 2) may hold blanks, so fields are counted
    // from its closing parenthesis.
    auto stat = detail::read_host_file("/proc/self/stat");
    auto boot = detail::read_host_file("/proc/stat");
    if (!stat || !boot) return int64_t(0);
    // The last parenthesis is the one to look for, since the command name may itself contain one.
    size_t at = stat->rfind(')');
    if (at == std::string::npos) return int64_t(0);
    std::istringstream fields(stat->substr(at + 1));
    std::string field;
    // The first word after the parenthesis is field 3, so when the loop ends at 22 `field` holds
    // the start ticks.
    for (int k = 3; k <= 22 && fields >> field; ++k) {
    }
    // The leading newline ties the match to the start of a line; with it the label is 7 characters
    // long, hence the offset to the digits below.
    size_t b = boot->find("\nbtime ");
    if (b == std::string::npos) return int64_t(0);
    const long hz = ::sysconf(_SC_CLK_TCK);
    const int64_t ticks = std::strtoll(field.c_str(), nullptr, 10);
    const int64_t btime = std::strtoll(boot->c_str() + b + 7, nullptr, 10);
    // Multiplying before dividing keeps the milliseconds: btime 1000, 250 ticks and 100 ticks per
    // second give 1000000 + 2500 = 1002500. btime counts whole seconds, so the result is no more
    // exact than that.
    return hz > 0 ? btime * 1000 + ticks * 1000 / hz : int64_t(0);
  }();
  return started;
}

// Used by the Shell's ShellExecute to start one of our programs.
Result<ProcessResult> start_mapped_program(std::string_view file, std::string_view parameters,
                                           std::string_view directory) {
  std::string name = file_name(file);
  std::string key = exe_key(name);
  // These names must match the ones run_program emulates. Other programs go straight to run_host,
  // so they leave no "create_process" record here, and a file that is none of ours fails as not
  // found. Neither route waits.
  if (key == "reg" || key == "taskkill" || key == "explorer" || key == "ie4uinit" || key == "cmd") {
    ProcessOptions o;
    o.current_dir = std::string(directory);
    return create_process("", quote_arg(std::string(file)) + " " + std::string(parameters), o);
  }
  auto bin = find_own_program(file);
  if (!bin) return os_error(kErrorFileNotFound);
  // "x" stands in the program's place at the head of the line and is erased again, so the
  // parameters are split just as create_process splits them.
  std::vector<std::string> args = crt_split_args("x " + std::string(parameters));
  args.erase(args.begin());
  ProcessOptions o;
  o.current_dir = std::string(directory);
  return run_host(*bin, args, o);
}

namespace detail {

// The pointers are taken only once texts_ is complete. A short string keeps its characters inside
// the object, so growing the vector afterwards would leave them dangling. The closing null ends
// the list, as exec requires.
HostArgv::HostArgv(const fs::path& program, const std::vector<std::string>& args) {
  texts_.reserve(args.size() + 1);
  texts_.push_back(program.string());
  texts_.insert(texts_.end(), args.begin(), args.end());
  for (auto& t : texts_) ptrs_.push_back(t.data());
  ptrs_.push_back(nullptr);
}

// Hands over the duty to wait: the caller must not call waitpid for this pid afterwards, as the
// child can be collected once. The wait is repeated when a signal interrupts it. If the thread
// cannot start, the result is ignored and the exited child stays a zombie until this process ends.
void reap_later(pid_t pid) {
  std::ignore = start_detached([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
}

}  // namespace detail

}  // namespace platform
