// Explorer's folder windows on the stand-in machine: the program that plays them registers its
// host binary in the Shell folder, and the running window holds an advisory lock there, so that a
// folder open either reaches the running window (through the journal it follows) or starts one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/shell.h"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace platform {

namespace {

fs::path registration_file() {
  return shell_journal_file().parent_path() / "folder_window.json";
}

fs::path claim_file() {
  return shell_journal_file().parent_path() / "folder_window.lock";
}

// The claim file opened, or -1.
int open_claim_file() {
  std::error_code ec;
  fs::create_directories(claim_file().parent_path(), ec);
  return ::open(claim_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

// Locks the claim file without waiting; true when this process now holds it.
bool try_lock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return false;
  return true;
}

std::optional<fs::path> registered_program() {
  auto text = detail::read_host_file(registration_file());
  if (!text) return std::nullopt;
  json j = json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("program") || !j["program"].is_string()) return std::nullopt;
  fs::path program = j["program"].get<std::string>();
  std::error_code ec;
  if (!program.is_absolute() || !fs::is_regular_file(program, ec)) return std::nullopt;
  return program;
}

// Starts a desktop program in a session of its own, so that it outlives the process that asked
// (Explorer's windows stay when the program that opened them ends). Its output is not ours.
bool start_window(const fs::path& program, const std::vector<std::string>& args) {
  detail::HostArgv argv(program, args);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.get(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  detail::reap_later(pid);
  return true;
}

}  // namespace

void register_folder_window_program(const fs::path& host_binary) {
  std::error_code ec;
  fs::create_directories(registration_file().parent_path(), ec);
  std::ignore = detail::write_host_atomic(registration_file(),
                                          json{{"program", host_binary.string()}}.dump() + "\n");
}

std::unique_ptr<FolderWindowClaim> FolderWindowClaim::take() {
  int fd = open_claim_file();
  if (fd < 0) return nullptr;
  if (!try_lock(fd)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FolderWindowClaim>(new FolderWindowClaim(fd));
}

FolderWindowClaim::~FolderWindowClaim() {
  ::close(fd_);
}

bool show_folder_window(std::string_view folder, std::string_view select) {
  auto program = registered_program();
  if (!program) return false;
  // A window that holds the claim follows the journal and goes to the folder itself.
  if (!FolderWindowClaim::take()) return true;
  std::vector<std::string> args{std::string(folder)};
  if (!select.empty()) {
    args.emplace_back("--select");
    args.emplace_back(select);
  }
  return start_window(*program, args);
}

bool open_address_on_desktop(std::string_view address) {
  if (!registered_program()) return false;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path opener = fs::path(dirs.substr(start, end - start)) / "xdg-open";
    if (opener.is_absolute() && ::access(opener.c_str(), X_OK) == 0)
      return start_window(opener, {std::string(address)});
    start = end + 1;
  }
  return false;
}

}  // namespace platform
