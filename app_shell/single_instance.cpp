#include "app_shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_shell/runtime.h"
#include "common/digest.h"
#include "common/text.h"
#include "platform/error.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/thread.h"

namespace app_shell {

namespace {

constexpr size_t kMaxMessage = 1 << 20;  // a command line is far smaller

// A failure as a Windows program reports it: what failed and the system's text for the error.
std::string errno_text(const char* what) {
  return std::string(what) + ": " +
         platform::OsError{platform::win_error_from_errno(errno)}.display();
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

[[nodiscard]] bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to a line feed (or end of stream); false on error or an oversized message.
[[nodiscard]] bool read_line(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) {
      out.resize(nl);
      return true;
    }
    if (out.size() > kMaxMessage) return false;
  }
}

[[nodiscard]] int make_socket() {
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// The address of the socket file `p`. A socket address holds about a hundred bytes, far fewer
// than a runtime folder's path may have: a path too long is reached through a handle on its
// folder ("/proc/self/fd/N/name"), which the kernel resolves like the folder itself, so the
// folder's permissions still guard it. `folder_fd` keeps that handle open while it is used.
class SocketAddress {
 public:
  explicit SocketAddress(const std::filesystem::path& p) {
    std::memset(&addr_, 0, sizeof addr_);
    addr_.sun_family = AF_UNIX;
    std::string s = p.string();
    if (s.size() >= sizeof addr_.sun_path) {
      folder_fd_ = ::open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (folder_fd_ < 0) return;
      s = "/proc/self/fd/" + std::to_string(folder_fd_) + "/" + p.filename().string();
      if (s.size() >= sizeof addr_.sun_path) return;
    }
    std::memcpy(addr_.sun_path, s.c_str(), s.size() + 1);
    ok_ = true;
  }
  ~SocketAddress() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  bool ok() const { return ok_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return sizeof addr_; }

 private:
  sockaddr_un addr_{};
  int folder_fd_ = -1;
  bool ok_ = false;
};

// Sends our request to the running instance; true once it acknowledged.
[[nodiscard]] bool hand_over(const std::filesystem::path& socket, const InstanceRequest& self) {
  SocketAddress addr(socket);
  if (!addr.ok()) return false;
  int fd = make_socket();
  if (fd < 0) return false;
  bool ok = false;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, addr.get(), addr.size()) == 0 && peer_is_us(fd)) {
    nlohmann::json msg = {{"args", self.args}, {"cwd", self.cwd}};
    std::string reply;
    ok = write_all(fd, msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n") &&
         read_line(fd, reply) && reply == "ok";
  }
  ::close(fd);
  return ok;
}

// $XDG_CACHE_HOME, else the cache folder in the user's home.
[[nodiscard]] std::expected<std::filesystem::path, std::string> own_cache_folder() {
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && c[0] == '/') return c;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw && pw->pw_dir ? pw->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return std::unexpected("no home folder for the runtime folder");
  return std::filesystem::path(home) / ".cache";
}

}  // namespace

std::expected<std::filesystem::path, std::string> runtime_folder() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && xdg[0] == '/') {
    base = std::filesystem::path(xdg) / "brindlecove";
  } else {
    // Not the shared temporary folder, where another account could make the name first and so
    // keep us from starting: the user's own cache folder, which only the user can write.
    auto cache = own_cache_folder();
    if (!cache) return std::unexpected(cache.error());
    std::error_code ec;
    std::filesystem::create_directories(*cache, ec);
    if (ec) return std::unexpected("mkdir " + cache->string() + ": " + ec.message());
    base = *cache / "brindlecove-runtime";
  }
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text("创建运行目录失败"));
  struct stat st {};
  if (::lstat(base.c_str(), &st) != 0) return std::unexpected(errno_text("读取运行目录失败"));
  // Somebody else's folder, a link, or one that others can enter would let them take our place.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0077) != 0)
    return std::unexpected("运行目录不安全（不属于当前用户，或其他用户可以进入）: " +
                           platform::from_host(base));
  return base;
}

std::filesystem::path socket_path(const std::filesystem::path& folder,
                                  const std::string& identifier) {
  std::string machine = platform::machine_root().string();
  const common::Sha256Digest md = common::Sha256::digest(machine);
  const std::string tag = common::hex_lower(std::span<const uint8_t>(md.data(), 6));
  return folder / (identifier + "-" + tag + ".sock");
}

struct SingleInstance::Impl {
  std::filesystem::path socket;
  int lock_fd = -1;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  platform::Thread thread;
  Callback callback;
  Post post;
  // Held from the check of `closing` through the acknowledgment and the post, so that
  // stop_taking() never falls between them.
  std::mutex take_mutex;
  bool closing = false;

  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      run_guarded([&] { handle(fd); });
      ::close(fd);
    }
  }

  void handle(int fd) {
    if (!peer_is_us(fd)) return;
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string line;
    if (!read_line(fd, line)) return;
    auto msg = nlohmann::json::parse(line, nullptr, false);
    if (!msg.is_object() || !msg.contains("args") || !msg["args"].is_array()) return;
    InstanceRequest req;
    for (auto& a : msg["args"]) {
      if (!a.is_string()) return;
      req.args.push_back(a.get<std::string>());
    }
    if (auto c = msg.find("cwd"); c != msg.end() && c->is_string()) req.cwd = c->get<std::string>();
    // Only a request whose acknowledgment went out is taken: a start that does not get it hands
    // the same request over again, or takes the instance once this one is gone.
    std::lock_guard lock(take_mutex);
    if (closing) return;
    if (!write_all(fd, "ok\n")) return;
    auto cb = callback;
    post([cb, req = std::move(req)]() mutable { cb(std::move(req)); });
  }

  void stop() {
    if (thread.joinable()) {
      char c = 1;
      [[maybe_unused]] auto n = ::write(wake[1], &c, 1);
      thread.join();
    }
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(socket.c_str());
      listen_fd = -1;
    }
    for (int& w : wake) {
      if (w >= 0) ::close(w);
      w = -1;
    }
    if (lock_fd >= 0) {
      ::close(lock_fd);  // releases the lock
      lock_fd = -1;
    }
  }
};

std::expected<std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>, std::string>
SingleInstance::acquire(const std::filesystem::path& socket, const InstanceRequest& self,
                        Callback callback, Post post) {
  const auto lock_path = socket.string() + ".lock";
  // The lock decides who is first; the socket is only the mailbox. A first instance that holds
  // the lock but has not bound yet is retried for a few seconds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected(errno_text("打开锁文件失败"));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      auto inst = std::unique_ptr<SingleInstance>(new SingleInstance());
      auto& impl = *(inst->impl_ = std::make_unique<Impl>());
      impl.socket = socket;
      impl.lock_fd = lock_fd;
      impl.callback = std::move(callback);
      impl.post = std::move(post);
      ::unlink(socket.c_str());  // left by an instance that died
      SocketAddress addr(socket);
      if (!addr.ok()) return std::unexpected(errno_text("打开运行目录失败"));
      impl.listen_fd = make_socket();
      if (impl.listen_fd < 0) return std::unexpected(errno_text("创建通道失败"));
      mode_t old = ::umask(0177);
      int rc = ::bind(impl.listen_fd, addr.get(), addr.size());
      ::umask(old);
      if (rc != 0) return std::unexpected(errno_text("绑定通道失败"));
      if (::listen(impl.listen_fd, 16) != 0) return std::unexpected(errno_text("监听通道失败"));
      if (::pipe2(impl.wake, O_CLOEXEC) != 0) return std::unexpected(errno_text("创建管道失败"));
      auto thread = platform::Thread::start([&impl] { run_guarded([&] { impl.serve(); }); });
      if (!thread) return std::unexpected("创建线程失败: " + thread.error().display());
      impl.thread = std::move(*thread);
      return std::pair{Role::First, std::move(inst)};
    }
    ::close(lock_fd);
    if (hand_over(socket, self))
      return std::pair{Role::HandedOver, std::unique_ptr<SingleInstance>()};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected(std::string("正在运行的程序没有响应"));
}

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::stop_taking() {
  if (!impl_) return;
  std::lock_guard lock(impl_->take_mutex);
  impl_->closing = true;
}

void SingleInstance::release() {
  if (impl_) impl_->stop();
}

}  // namespace app_shell
