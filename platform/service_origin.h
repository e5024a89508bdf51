#pragma once
// Which web service the program talks to: the maker's HTTPS origin, a build setting that in a
// test build the environment variable "BRINDLECOVE_SERVICE_ORIGIN" replaces, so that tests and
// demos can use a stand-in on loopback (platform/build_settings.h). The page, the
// content-security policy, the updater and the native downloads all take it from here.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kServiceOriginVariable = "BRINDLECOVE_SERVICE_ORIGIN";
// Names a PEM certificate file that a test run trusts for the service's host (the stand-in's
// self-signed certificate). Nothing else weakens the TLS checks. A test build's only.
inline constexpr std::string_view kServiceTestCertVariable = "BRINDLECOVE_SERVICE_TEST_CERT";

// Replaces the built-in key that update packages are checked against (the base64 public-key
// text), so that a test run can sign packages with a key pair it made. A test build's only.
inline constexpr std::string_view kUpdaterTestKeyVariable = "BRINDLECOVE_UPDATER_TEST_PUBKEY";

// The origin without a trailing "/" ("https://brindlecove.example").
std::string service_origin();
// The origin with "www." put before the host name ("https://www.brindlecove.example"), or empty
// when the origin has no host name (an address such as 127.0.0.1 has no "www." form).
std::string service_origin_www();
// The host name of the origin ("brindlecove.example", "127.0.0.1").
std::string service_host();
// The host file named by BRINDLECOVE_SERVICE_TEST_CERT, when set and present.
[[nodiscard]] std::optional<std::string> service_test_certificate();
// The key update packages are checked against: BRINDLECOVE_UPDATER_TEST_PUBKEY when set, else
// the built-in one.
std::string updater_pubkey();

}  // namespace platform
