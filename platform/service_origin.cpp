/*
 * Takes the service's origin from a test setting, or else from the built-in value, and derives the
 * other forms from it. The www form and the bare host both split what service_origin() returns, so
 * an override changes them together. Nothing is cached here: each call reads the setting again.
 */
#include "platform/service_origin.h"

#include <filesystem>

#include "platform/build_settings.h"

namespace platform {

namespace {

// Splits "scheme://host[:port]" into its parts; a missing "://" gives an empty scheme.
struct OriginParts {
  std::string scheme, host, port;
};

OriginParts split(const std::string& origin) {
  OriginParts p;
  size_t sep = origin.find("://");
  if (sep == std::string::npos) return p;
  p.scheme = origin.substr(0, sep);
  std::string rest = origin.substr(sep + 3);
  if (size_t slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
  // The brackets stay in the host, which is how is_address() knows the form: "[::1]:8443" gives
  // host "[::1]" and port "8443".
  if (!rest.empty() && rest.front() == '[') {  // IPv6 literal
    size_t close = rest.find(']');
    p.host = rest.substr(0, close == std::string::npos ? rest.size() : close + 1);
    if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':')
      p.port = rest.substr(close + 2);
    return p;
  }
  size_t colon = rest.rfind(':');
  p.host = colon == std::string::npos ? rest : rest.substr(0, colon);
  if (colon != std::string::npos) p.port = rest.substr(colon + 1);
  return p;
}

bool is_address(const std::string& host) {
  if (host.empty() || host.front() == '[') return true;
  return host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

std::string service_origin() {
  std::string origin =
      test_setting(kServiceOriginVariable).value_or(std::string(built_in_service_origin()));
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

std::string service_origin_www() {
  OriginParts p = split(service_origin());
  if (p.scheme.empty() || is_address(p.host) || p.host == "localhost") return {};
  std::string out = p.scheme + "://www." + p.host;
  if (!p.port.empty()) out += ":" + p.port;
  return out;
}

std::string service_host() {
  return split(service_origin()).host;
}

std::optional<std::string> service_test_certificate() {
  auto v = test_setting(kServiceTestCertVariable);
  if (!v) return std::nullopt;
  std::error_code ec;
  // The error_code overload turns a failed look-up into "no certificate" instead of an exception.
  if (!std::filesystem::is_regular_file(*v, ec)) return std::nullopt;
  return *v;
}

std::string updater_pubkey() {
  return test_setting(kUpdaterTestKeyVariable).value_or(std::string(built_in_updater_pubkey()));
}

}  // namespace platform
