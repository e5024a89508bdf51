#pragma once
// A stand-in for the maker's web service, as far as the runtime-file download goes: a small
// HTTP/1.1 server on loopback that serves the files of one folder under
// "/updates/models/<name>". Each file's response can be changed for tests (status, truncated or
// corrupted body, no declared length, a redirect, a body sent in pieces with a hook between them).
// Also answers requests in absolute form ("GET http://host/updates/models/x"), as a proxy would
// receive them, so tests can check that a proxy was used.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/text.h"

namespace model_service {

// How the response for one file differs from a plain 200 with the whole file.
struct ResponsePlan {
  int status = 200;                        // another status answers with a short text body instead
  std::string redirect_to;                 // non-empty: 302 to this address
  std::optional<uint64_t> declare_length;  // Content-Length to send (default: the bytes sent)
  std::optional<uint64_t> send_bytes;      // send only the first N bytes, then close
  std::optional<uint64_t> corrupt_at;      // flip the bits of the byte at this offset
  bool chunked = false;                    // no Content-Length: chunked transfer encoding
  // Sizes of the pieces the body is sent in (the rest goes in one last piece); `between_pieces`
  // runs after each of them, before the next is sent.
  std::vector<uint64_t> pieces;
  std::function<void(size_t piece_index, uint64_t bytes_sent)> between_pieces;
};

// One request as the server received it.
struct Request {
  std::string method;
  std::string target;                          // as written in the request line
  std::map<std::string, std::string> headers;  // names in lower case
};

class Server {
 public:
  // Serves `folder` on 127.0.0.1:`port` (0: any free port). Throws std::runtime_error when the
  // socket cannot be set up.
  explicit Server(std::filesystem::path folder, uint16_t port = 0);
  ~Server();  // stops and waits for every connection
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:<port>"

  void set_plan(const std::string& name, ResponsePlan plan);
  void clear_plans();
  std::vector<Request> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  std::filesystem::path folder_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mu_;
  std::map<std::string, ResponsePlan> plans_;
  std::vector<Request> requests_;
  struct Threads;
  std::unique_ptr<Threads> threads_;
};

// Implementation.

namespace detail {

inline constexpr std::string_view kPrefix = "/updates/models/";

[[nodiscard]] inline bool send_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= size_t(n);
  }
  return true;
}

[[nodiscard]] inline bool send_all(int fd, std::string_view s) {
  return send_all(fd, s.data(), s.size());
}

inline std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

// Reads up to the blank line that ends the request head.
[[nodiscard]] inline std::optional<Request> read_request(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > 64 * 1024) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    head.append(buf, size_t(n));
  }
  head.resize(head.find("\r\n\r\n"));
  Request r;
  size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = eol == std::string::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string h = head.substr(pos, end - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos)
      r.headers[common::ascii_lower(h.substr(0, colon))] = trim(h.substr(colon + 1));
    pos = end + 2;
  }
  return r;
}

// The file name a request target asks for, or "" for anything else. Accepts the absolute form
// that a proxy receives.
inline std::string requested_name(std::string target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  if (size_t q = target.find('?'); q != std::string::npos) target.resize(q);
  if (!target.starts_with(kPrefix)) return "";
  std::string name = target.substr(kPrefix.size());
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\%") != std::string::npos)
    return "";
  return name;
}

inline std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

inline void send_text(int fd, int status, std::string_view text, std::string_view extra = {}) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  r += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
  r += extra;
  r += "Connection: close\r\n\r\n";
  r += text;
  // The connection closes after the answer either way; a client that left needs nothing more.
  std::ignore = send_all(fd, r);
}

}  // namespace detail

struct Server::Threads {
  std::thread acceptor;
  std::mutex mu;
  std::vector<std::thread> connections;
};

inline Server::Server(std::filesystem::path folder, uint16_t port)
    : folder_(std::move(folder)), threads_(std::make_unique<Threads>()) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    std::string what = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen: " + what);
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  threads_->acceptor = std::thread([this] { accept_loop(); });
}

inline Server::~Server() {
  (void)!::write(wake_[1], "x", 1);
  threads_->acceptor.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard l(threads_->mu);
    conns.swap(threads_->connections);
  }
  for (auto& t : conns) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

inline std::string Server::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

inline void Server::set_plan(const std::string& name, ResponsePlan plan) {
  std::lock_guard l(mu_);
  plans_[name] = std::move(plan);
}

inline void Server::clear_plans() {
  std::lock_guard l(mu_);
  plans_.clear();
}

inline std::vector<Request> Server::requests() const {
  std::lock_guard l(mu_);
  return requests_;
}

inline void Server::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard l(threads_->mu);
    threads_->connections.emplace_back([this, fd] {
      try {
        serve(fd);
      } catch (...) {
      }
      ::close(fd);
    });
  }
}

inline void Server::serve(int fd) {
  auto req = detail::read_request(fd);
  if (!req) return;
  ResponsePlan plan;
  std::string name = detail::requested_name(req->target);
  {
    std::lock_guard l(mu_);
    requests_.push_back(*req);
    if (auto it = plans_.find(name); it != plans_.end()) plan = it->second;
  }
  if (req->method != "GET") return detail::send_text(fd, 405, "method not allowed\n");
  if (name.empty()) return detail::send_text(fd, 404, "not found\n");
  if (!plan.redirect_to.empty())
    return detail::send_text(fd, 302, "", "Location: " + plan.redirect_to + "\r\n");
  if (plan.status != 200) return detail::send_text(fd, plan.status, "refused by the test plan\n");

  std::ifstream in(folder_ / name, std::ios::binary);
  if (!in) return detail::send_text(fd, 404, "not found\n");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (plan.corrupt_at && *plan.corrupt_at < body.size()) body[*plan.corrupt_at] ^= char(0xFF);
  uint64_t to_send = std::min<uint64_t>(plan.send_bytes.value_or(body.size()), body.size());

  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
  if (plan.chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += "Content-Length: " + std::to_string(plan.declare_length.value_or(to_send)) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!detail::send_all(fd, head)) return;

  auto send_piece = [&](uint64_t from, uint64_t n) {
    if (n == 0) return true;
    if (plan.chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
      return detail::send_all(fd, size) && detail::send_all(fd, body.data() + from, n) &&
             detail::send_all(fd, "\r\n");
    }
    return detail::send_all(fd, body.data() + from, n);
  };
  uint64_t sent = 0;
  for (size_t i = 0; i < plan.pieces.size() && sent < to_send; ++i) {
    uint64_t n = std::min(plan.pieces[i], to_send - sent);
    if (!send_piece(sent, n)) return;
    sent += n;
    if (plan.between_pieces) plan.between_pieces(i, sent);
  }
  if (!send_piece(sent, to_send - sent)) return;
  // A cut body ends without the chunked terminator, like a dropped connection.
  // As in send_text: the connection is shut right after, whether or not the client still reads.
  if (plan.chunked && to_send == body.size()) std::ignore = detail::send_all(fd, "0\r\n\r\n");
  ::shutdown(fd, SHUT_WR);
}

}  // namespace model_service
