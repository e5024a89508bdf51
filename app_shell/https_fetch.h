#pragma once
// One HTTPS GET through libcurl, for every download of the program (update manifest and package,
// runtime files). Only HTTPS is spoken, redirects included; peer and host checks are always on,
// and a test run's certificate is trusted only when the caller names it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_shell {

// The proxy a request goes through; empty texts: direct.
struct ProxySettings {
  std::string proxy;     // "scheme://host:port"
  std::string no_proxy;  // hosts reached directly, as the no-proxy variables list them
};
// As the usual HTTP clients read the program's environment: the first usable of "ALL_PROXY",
// "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", and the first set of
// "NO_PROXY", "no_proxy".
ProxySettings proxy_from_environment();
// A proxy address as libcurl accepts it: an optional known scheme, a host, an optional port.
bool is_valid_proxy(std::string_view address);

struct FetchOptions {
  std::vector<std::string> headers;  // extra request header lines ("Accept: …")
  // A test run's certificate file (host path), trusted instead of the system's; never a switch
  // that turns the checks off.
  std::optional<std::string> test_certificate;
  ProxySettings proxy;                                        // direct unless set
  uint64_t max_bytes = std::numeric_limits<uint64_t>::max();  // a longer body fails as TooLarge
  long max_redirects = 10;
  std::chrono::seconds connect_timeout{0};  // 0: libcurl's own
  std::chrono::seconds timeout{0};          // the whole transfer; 0: none
  std::chrono::seconds stall_time{0};       // ends a transfer below 1 byte/s this long; 0: off
  size_t buffer_size = 0;                   // receive buffer; 0: libcurl's own
};

// Where the response goes. Either callback may answer false to stop the transfer (FetchError
// Stopped); the caller keeps its own reason.
struct FetchSink {
  // Once, when the final response's head has arrived with a status below 400 (before any body,
  // also for a response without one): the declared length, when the body is length-delimited.
  std::function<bool(std::optional<uint64_t> content_length)> started;
  // Each piece of the body as it arrives.
  std::function<bool(std::string_view piece)> body;
};

struct FetchError {
  enum class Kind {
    Transfer,  // no answer, a refused address or redirect, a broken or stalled connection
    Status,    // the final response had a status of 400 or above
    TooLarge,  // the body passed max_bytes
    Stopped,   // a sink callback answered false
  };
  Kind kind = Kind::Transfer;
  std::string text;      // libcurl's description, or "The requested URL returned error: N"
  bool started = false;  // the sink's `started` had been called
};

// GET `url` (https:// only: any other scheme, also after a redirect, fails as Transfer).
[[nodiscard]] std::expected<void, FetchError> https_fetch(const std::string& url,
                                                          const FetchOptions& options,
                                                          const FetchSink& sink);

}  // namespace app_shell
