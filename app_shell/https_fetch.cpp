/*
 * Performs one blocking HTTPS GET with libcurl and streams the response into the caller's sink.
 * https_fetch sets up an easy handle, gives libcurl a Transfer as the target of both callbacks,
 * and turns the outcome into success or a FetchError. Transfer sees the head lines first, then the
 * body pieces; to refuse something it records `failure` and returns 0, which makes libcurl abort,
 * and that record outranks libcurl's own result code. The proxy helpers stand apart: they pick and
 * check settings that a caller may place in the options.
 */
#include "app_shell/https_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <tuple>

#include "common/text.h"
#include "platform/env.h"

namespace app_shell {

namespace {

// One GET: follows the response heads as libcurl hands them over, so that interim answers and
// followed redirects never reach the sink and a failing status stops before any body.
class Transfer {
 public:
  Transfer(CURL* h, const FetchOptions& options, const FetchSink& sink)
      : h_(h), options_(options), sink_(sink) {}

  // libcurl takes plain function pointers, so the object comes back through the user pointer. The
  // data is not null-terminated; its length is size times count.
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
  }
  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->body(std::string_view(data, size * count));
  }

  // The sink has not seen a start yet (a response whose head libcurl did not hand over).
  bool start_if_needed() { return started_ || start(); }

  // Set by fail() before a callback returns 0, so https_fetch can tell a deliberate stop from a
  // broken connection.
  std::optional<FetchError> failure;
  bool started_ = false;

 private:
  // libcurl passes one complete head line per call, including the status line and the blank line
  // that ends a head. Returning anything but the line's size aborts the transfer.
  size_t header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      size_t sp = line.find(' ');
      // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404. A
      // status line without a space gives 0, which counts as no failure.
      status_ =
          sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      // A status line opens a new head, so a Location seen in an earlier redirect must not carry
      // over to this response.
      has_location_ = false;
    } else if (line.size() >= 9 && common::ascii_lower(line.substr(0, 9)) == "location:") {
      has_location_ = true;
    } else if (line == "\r\n" || line == "\n") {
      // The end of one response's head.
      if (status_ / 100 == 1) return line.size();
      // Foresees whether libcurl will go on to another response. A 302 with a Location is skipped
      // when redirects are allowed; with max_redirects 0 it is the final answer and starts the
      // sink.
      bool followed =
          has_location_ && options_.max_redirects != 0 &&
          (status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307 || status_ == 308);
      if (followed) return line.size();
      if (status_ >= 400) {
        fail(FetchError::Kind::Status,
             "The requested URL returned error: " + std::to_string(status_));
        return 0;
      }
      if (!start()) return 0;
    }
    return line.size();
  }

  bool start() {
    // Raised before the sink is called, so a refusal by `started` itself is reported with started
    // set to true.
    started_ = true;
    curl_off_t length = -1;
    // A length of -1 means unknown, as with a chunked body, and reaches the sink as nullopt; a
    // declared length of 0 is passed on as 0.
    if (curl_easy_getinfo(h_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    if (!sink_.started ||
        sink_.started(length >= 0 ? std::optional(uint64_t(length)) : std::nullopt))
      return true;
    fail(FetchError::Kind::Stopped, "");
    return false;
  }

  size_t body(std::string_view data) {
    if (!started_ && !start()) return 0;
    if (data.empty()) return 0;
    // Subtracting avoids the overflow that adding the sizes could cause, and received_ never
    // exceeds max_bytes, so it cannot wrap. With a limit of 100 and 90 received, a piece of 10
    // fits and one of 11 fails undelivered.
    if (data.size() > options_.max_bytes - received_) {
      fail(FetchError::Kind::TooLarge, "");
      return 0;
    }
    received_ += data.size();
    if (sink_.body && !sink_.body(data)) {
      fail(FetchError::Kind::Stopped, "");
      return 0;
    }
    return data.size();
  }

  void fail(FetchError::Kind kind, std::string text) {
    failure = FetchError{kind, std::move(text), started_};
  }

  CURL* h_;
  const FetchOptions& options_;
  const FetchSink& sink_;
  int status_ = 0;
  bool has_location_ = false;
  uint64_t received_ = 0;
};

}  // namespace

bool is_valid_proxy(std::string_view v) {
  if (v.empty() || v.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  if (size_t sep = v.find("://"); sep != std::string_view::npos) {
    std::string scheme = common::ascii_lower(v.substr(0, sep));
    static constexpr std::array kSchemes = {"http",    "https",  "socks4",
                                            "socks4a", "socks5", "socks5h"};
    if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) return false;
    v.remove_prefix(sep + 3);
  }
  v = v.substr(0, v.find('/'));
  if (size_t at = v.rfind('@'); at != std::string_view::npos) v.remove_prefix(at + 1);
  std::string_view host = v, port;
  // An IPv6 address contains colons itself, so the port can begin only after the closing bracket.
  if (v.starts_with('[')) {
    size_t close = v.find(']');
    if (close == std::string_view::npos) return false;
    host = v.substr(0, close + 1);
    port = v.substr(close + 1);
    if (!port.empty() && !port.starts_with(':')) return false;
    if (!port.empty()) port.remove_prefix(1);
  } else if (size_t colon = v.rfind(':'); colon != std::string_view::npos) {
    host = v.substr(0, colon);
    port = v.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.empty()) return false;
  if (!port.empty()) {
    // The limit of five digits keeps std::stoul from throwing on a huge number; 70000 still gets
    // through here and is refused by the range check below.
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    if (std::stoul(std::string(port)) > 65535) return false;
  }
  return true;
}

ProxySettings proxy_from_environment() {
  ProxySettings s;
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto v = platform::get_env(name);
    // An unusable value is passed over and the next name is tried; when none fits, the proxy stays
    // empty.
    if (v && is_valid_proxy(*v)) {
      s.proxy = *v;
      break;
    }
  }
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (auto v = platform::get_env(name)) {
      s.no_proxy = *v;
      break;
    }
  }
  return s;
}

std::expected<void, FetchError> https_fetch(const std::string& url, const FetchOptions& options,
                                            const FetchSink& sink) {
  static std::once_flag global_init;
  // Global set-up must come before the first handle, and call_once makes simultaneous first
  // callers wait for it.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl)
    return std::unexpected(FetchError{FetchError::Kind::Transfer, "curl_easy_init failed"});
  CURL* h = curl.get();
  curl_slist* list = nullptr;
  for (const auto& line : options.headers) {
    // A failed append returns null and leaves the old list allocated, so `list` is kept until the
    // result is known and freed by hand on failure.
    curl_slist* more = curl_slist_append(list, line.c_str());
    if (!more) {
      curl_slist_free_all(list);
      return std::unexpected(FetchError{FetchError::Kind::Transfer, "out of memory"});
    }
    list = more;
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
  // Zeroed so that an empty first character later means libcurl left no description.
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  Transfer transfer(h, options, sink);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
  // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // HTTPS only, also where a redirect points.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.max_redirects != 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  // Empty texts keep libcurl from reading the host's proxy variables: the caller decides alone.
  curl_easy_setopt(h, CURLOPT_PROXY, options.proxy.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, options.proxy.no_proxy.c_str());
  // A proxy's answer to CONNECT is not the response.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Peer and host checks stay on; a test run only swaps the trusted certificates.
  if (options.test_certificate)
    curl_easy_setopt(h, CURLOPT_CAINFO, options.test_certificate->c_str());
  // The casts to long matter: curl_easy_setopt is variadic and reads exactly that type for these
  // options.
  if (options.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(options.connect_timeout.count()));
  if (options.timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT, long(options.timeout.count()));
  if (options.stall_time.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(options.stall_time.count()));
  }
  if (options.buffer_size > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, long(options.buffer_size));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  // Blocks until the transfer ends; the sink's callbacks run inside this call.
  CURLcode rc = curl_easy_perform(h);
  // Ensures `started` has run before success is returned. It may refuse here too, so `failure` is
  // examined afterwards.
  if (!transfer.failure && rc == CURLE_OK) std::ignore = transfer.start_if_needed();
  if (transfer.failure) return std::unexpected(std::move(*transfer.failure));
  if (rc != CURLE_OK) {
    std::string what = errbuf[0] ? std::string(errbuf.data()) : curl_easy_strerror(rc);
    while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
    return std::unexpected(FetchError{FetchError::Kind::Transfer, what, transfer.started_});
  }
  return {};
}

}  // namespace app_shell
