#pragma once
// A stand-in for the maker's web service, as far as the runtime-file download goes: a small
// HTTPS (HTTP/1.1) server on loopback that serves the files of one folder under
// "/updates/models/<name>", with a throw-away self-signed certificate that a test run names as
// trusted. Each file's response can be changed for tests (status, truncated or corrupted body, no
// declared length, a redirect, a body sent in pieces with a hook between them).
// The same port also plays a plain HTTP proxy: it answers CONNECT by serving the tunnel itself,
// so tests can check that a proxy was used; plain HTTP requests (also in absolute form, "GET
// http://host/updates/models/x") are answered too, for checking that a client refuses them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
  std::string origin() const;        // "https://127.0.0.1:<port>"
  std::string plain_origin() const;  // "http://127.0.0.1:<port>": the proxy, or plain HTTP
  // The certificate (PEM, host path) to trust: valid for 127.0.0.1, localhost and
  // models.invalid, a name that resolves nowhere, for reaching the service through the proxy.
  const std::string& certificate_file() const { return cert_file_; }

  void set_plan(const std::string& name, ResponsePlan plan);
  void clear_plans();
  std::vector<Request> requests() const;

 private:
  struct Conn;
  void accept_loop();
  void serve(int fd);
  void respond(Conn& conn, const Request& req);

  std::filesystem::path folder_;
  std::filesystem::path cert_dir_;
  std::string cert_file_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_{nullptr, SSL_CTX_free};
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

// One connection: plain, or TLS once `ssl` is set.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  ~Conn() {
    if (ssl) SSL_free(ssl);
  }
  ssize_t recv(char* buf, size_t len) {
    if (ssl) return SSL_read(ssl, buf, int(len));
    return ::recv(fd, buf, len, 0);
  }
  ssize_t send(const char* data, size_t len) {
    if (ssl) return SSL_write(ssl, data, int(std::min<size_t>(len, 1 << 30)));
    return ::send(fd, data, len, MSG_NOSIGNAL);
  }
};

[[nodiscard]] inline bool send_all(Conn& c, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = c.send(data, len);
    if (n < 0 && errno == EINTR && !c.ssl) continue;
    if (n <= 0) return false;
    data += n;
    len -= size_t(n);
  }
  return true;
}

[[nodiscard]] inline bool send_all(Conn& c, std::string_view s) {
  return send_all(c, s.data(), s.size());
}

// A self-signed certificate (P-256, two days) for the names above, and its key.
struct TestCertificate {
  std::string cert_pem;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
};

inline TestCertificate make_test_certificate() {
  TestCertificate t;
  t.key.reset(EVP_EC_gen("P-256"));
  t.cert.reset(X509_new());
  if (!t.key || !t.cert) throw std::runtime_error("test certificate: key");
  X509* x = t.cert.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), long(::getpid()) ^ long(::time(nullptr)));
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
  X509_set_pubkey(x, t.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:models.invalid"},
        std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || !X509_add_ext(x, ext, -1)) throw std::runtime_error("test certificate: extension");
    X509_EXTENSION_free(ext);
  }
  if (!X509_sign(x, t.key.get(), EVP_sha256())) throw std::runtime_error("test certificate: sign");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), x);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  t.cert_pem.assign(data, size_t(len));
  return t;
}

inline std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

// Reads up to the blank line that ends the request head.
[[nodiscard]] inline std::optional<Request> read_request(Conn& c) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > 64 * 1024) return std::nullopt;
    ssize_t n = c.recv(buf, sizeof buf);
    if (n < 0 && errno == EINTR && !c.ssl) continue;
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
    case 405:
      return "Method Not Allowed";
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

inline void send_text(Conn& c, int status, std::string_view text, std::string_view extra = {}) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  r += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
  r += extra;
  r += "Connection: close\r\n\r\n";
  r += text;
  // The connection closes after the answer either way; a client that left needs nothing more.
  std::ignore = send_all(c, r);
}

}  // namespace detail

struct Server::Threads {
  std::thread acceptor;
  std::mutex mu;
  std::vector<std::thread> connections;
};

inline Server::Server(std::filesystem::path folder, uint16_t port)
    : folder_(std::move(folder)), threads_(std::make_unique<Threads>()) {
  auto cert = detail::make_test_certificate();
  // TMPDIR may name a test machine's folder that is gone already.
  const char* tmp = std::getenv("TMPDIR");
  std::error_code ec;
  std::filesystem::path tmp_dir =
      tmp && *tmp && std::filesystem::is_directory(tmp, ec) ? tmp : "/tmp";
  std::string dir_template = (tmp_dir / "bc-model-service-XXXXXX").string();
  if (!::mkdtemp(dir_template.data())) throw std::runtime_error("mkdtemp failed");
  cert_dir_ = dir_template;
  cert_file_ = (cert_dir_ / "cert.pem").string();
  std::ofstream(cert_file_, std::ios::binary) << cert.cert_pem;
  tls_.reset(SSL_CTX_new(TLS_server_method()));
  if (!tls_ || SSL_CTX_use_certificate(tls_.get(), cert.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(tls_.get(), cert.key.get()) != 1)
    throw std::runtime_error("TLS set-up failed");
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
  std::error_code ec;
  std::filesystem::remove_all(cert_dir_, ec);
}

inline std::string Server::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

inline std::string Server::plain_origin() const {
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
      // A client that hangs up mid-answer must not end the process: the write fails instead.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      try {
        serve(fd);
      } catch (...) {
      }
      ::close(fd);
    });
  }
}

struct Server::Conn : detail::Conn {};

inline void Server::serve(int fd) {
  Conn conn;
  conn.fd = fd;
  auto start_tls = [&] {
    conn.ssl = SSL_new(tls_.get());
    return conn.ssl && SSL_set_fd(conn.ssl, fd) == 1 && SSL_accept(conn.ssl) == 1;
  };
  // A TLS handshake starts with a handshake record (22); anything else is plain HTTP.
  unsigned char first = 0;
  if (::recv(fd, &first, 1, MSG_PEEK) != 1) return;
  if (first == 22 && !start_tls()) return;
  auto req = detail::read_request(conn);
  if (!req) return;
  if (!conn.ssl && req->method == "CONNECT") {
    // Playing the proxy: the tunnel leads back to this server.
    {
      std::lock_guard l(mu_);
      requests_.push_back(*req);
    }
    if (!detail::send_all(conn, "HTTP/1.1 200 Connection established\r\n\r\n") || !start_tls())
      return;
    req = detail::read_request(conn);
    if (!req) return;
  }
  respond(conn, *req);
  if (conn.ssl) SSL_shutdown(conn.ssl);
  ::shutdown(fd, SHUT_WR);
}

inline void Server::respond(Conn& conn, const Request& request) {
  ResponsePlan plan;
  std::string name = detail::requested_name(request.target);
  {
    std::lock_guard l(mu_);
    requests_.push_back(request);
    if (auto it = plans_.find(name); it != plans_.end()) plan = it->second;
  }
  if (request.method != "GET") return detail::send_text(conn, 405, "method not allowed\n");
  if (name.empty()) return detail::send_text(conn, 404, "not found\n");
  if (!plan.redirect_to.empty())
    return detail::send_text(conn, 302, "", "Location: " + plan.redirect_to + "\r\n");
  if (plan.status != 200) return detail::send_text(conn, plan.status, "refused by the test plan\n");

  std::ifstream in(folder_ / name, std::ios::binary);
  if (!in) return detail::send_text(conn, 404, "not found\n");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (plan.corrupt_at && *plan.corrupt_at < body.size()) body[*plan.corrupt_at] ^= char(0xFF);
  uint64_t to_send = std::min<uint64_t>(plan.send_bytes.value_or(body.size()), body.size());

  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
  if (plan.chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += "Content-Length: " + std::to_string(plan.declare_length.value_or(to_send)) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!detail::send_all(conn, head)) return;

  auto send_piece = [&](uint64_t from, uint64_t n) {
    if (n == 0) return true;
    if (plan.chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
      return detail::send_all(conn, size) && detail::send_all(conn, body.data() + from, n) &&
             detail::send_all(conn, "\r\n");
    }
    return detail::send_all(conn, body.data() + from, n);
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
  if (plan.chunked && to_send == body.size()) std::ignore = detail::send_all(conn, "0\r\n\r\n");
}

}  // namespace model_service
