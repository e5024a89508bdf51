// The program's one HTTPS GET against the stand-in web service on loopback: HTTPS only (also
// after a redirect), the test certificate trusted only when named, the size limit, the sink's
// start and pieces, and how each failure is reported.
#include "app_shell/https_fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "test_support/test_machine.h"
#include "tools/model_service/model_service.h"

namespace {

using app_shell::FetchError;
using Kind = FetchError::Kind;

// Makes repeatable bytes with a linear congruential generator, so that a lost, doubled or
// misplaced piece shows up when bodies are compared. From x = 11 the first step gives 1032213998,
// whose top byte is 61.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 11;
  for (auto& c : s) {
    // Unsigned arithmetic wraps modulo 2^32 by definition. The top byte is used because the low
    // bits of such a generator repeat after short periods.
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return s;
}

// Gives each test a temporary machine with a folder holding one 300000-byte file. The members must
// keep their order, as folder_ is derived from machine_.
class HttpsFetch : public ::testing::Test {
 protected:
  HttpsFetch() {
    std::filesystem::create_directories(folder_);
    // The unnamed stream is closed at the end of the statement, so the file is complete before a
    // server reads it. Binary mode keeps newline bytes unchanged.
    std::ofstream(folder_ / "f.bin", std::ios::binary) << body_;
  }

  platform::TestMachine machine_;
  const std::string body_ = pattern(300000);
  const std::filesystem::path folder_ = machine_.root() / "served";
};

// Joins the result of a fetch with what its sink saw, so a test can tell a failure before the body
// began from one in the middle of it.
struct Outcome {
  std::optional<Kind> failure;  // none: success
  std::string text;             // the failure's text, when it is fixed
  // One entry for each call of started, so a repeated call would be noticed. An inner nullopt
  // means the response declared no length.
  std::vector<std::optional<uint64_t>> starts;
  std::string received;
  bool started_when_failed = false;
};

// Runs one fetch with a sink that records everything. The callbacks write into the local outcome
// by reference, so they are valid only during this call.
Outcome fetch(const std::string& url, const app_shell::FetchOptions& options,
              size_t stop_after = SIZE_MAX) {
  Outcome o;
  app_shell::FetchSink sink;
  sink.started = [&](std::optional<uint64_t> length) {
    o.starts.push_back(length);
    return true;
  };
  sink.body = [&](std::string_view piece) {
    o.received.append(piece);
    // The piece that reaches the limit is still kept, and only then does false ask for a stop.
    // With stop_after at 1000, received therefore holds at least 1000 bytes. The default SIZE_MAX
    // never stops a transfer here.
    return o.received.size() < stop_after;
  };
  auto r = app_shell::https_fetch(url, options, sink);
  if (!r) {
    o.failure = r.error().kind;
    o.text = r.error().text;
    o.started_when_failed = r.error().started;
  }
  return o;
}

TEST_F(HttpsFetch, Cases) {
  // Lets a row of the table state a changed response plan within a single expression.
  auto plan = [](auto f) {
    model_service::ResponsePlan p;
    f(p);
    return p;
  };
  // Each case has a server of its own, so that its requests are its own.
  const std::string get = "GET /updates/models/f.bin";
  const std::string moved = "GET /updates/models/moved.bin";
  // The rows below fill these fields by position, so a new or moved field means changing each full
  // row.
  struct Case {
    std::string what;
    // The other values are keywords and not addresses: "http" asks for the file over plain HTTP,
    // "moved" for a redirect to HTTPS and "moved-http" for a redirect to plain HTTP.
    std::string url;  // "" = the served file over HTTPS
    model_service::ResponsePlan plan;
    bool trust = true;
    uint64_t max_bytes = UINT64_MAX;
    size_t stop_after = SIZE_MAX;
    std::optional<Kind> failure;
    std::string text;  // checked when not empty
    // Compared only when a failure is expected.
    bool started_when_failed = false;
    // The requests the server should have seen, in order. An empty list means that the fetch was
    // refused before any request was made.
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"whole body", "", {}, true, UINT64_MAX, SIZE_MAX, {}, "", false, {get}},
      {"body of exactly the limit", "", {}, true, 300000, SIZE_MAX, {}, "", false, {get}},
      {"one byte over the limit", "", {}, true, 299999, SIZE_MAX, Kind::TooLarge, "", true, {get}},
      {"no declared length",
       "",
       plan([](auto& p) { p.chunked = true; }),
       true,
       UINT64_MAX,
       SIZE_MAX,
       {},
       "",
       false,
       {get}},
      {"plain http refused", "http", {}, true, UINT64_MAX, SIZE_MAX, Kind::Transfer, "", false, {}},
      {"redirect kept on https",
       "moved",
       {},
       true,
       UINT64_MAX,
       SIZE_MAX,
       {},
       "",
       false,
       {moved, get}},
      {"redirect to http refused",
       "moved-http",
       {},
       true,
       UINT64_MAX,
       SIZE_MAX,
       Kind::Transfer,
       "",
       false,
       {moved}},
      {"failing status",
       "",
       plan([](auto& p) { p.status = 404; }),
       true,
       UINT64_MAX,
       SIZE_MAX,
       Kind::Status,
       "The requested URL returned error: 404",
       false,
       {get}},
      {"untrusted certificate", "", {}, false, UINT64_MAX, SIZE_MAX, Kind::Transfer, "", false, {}},
      {"sink stops", "", {}, true, UINT64_MAX, 1000, Kind::Stopped, "", true, {get}},
      {"body cut short",
       "",
       plan([](auto& p) {
         // Promises the whole file but sends 1000 bytes, so the transfer fails after the sink has
         // started.
         p.declare_length = 300000;
         p.send_bytes = 1000;
       }),
       true,
       UINT64_MAX,
       SIZE_MAX,
       Kind::Transfer,
       "",
       true,
       {get}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    model_service::Server server(folder_);
    server.set_plan("f.bin", c.plan);
    // The redirect targets contain the server's own origins, so they can be built only once this
    // case's server exists.
    model_service::ResponsePlan to_https, to_http;
    to_https.redirect_to = server.origin() + "/updates/models/f.bin";
    to_http.redirect_to = server.plain_origin() + "/updates/models/f.bin";
    server.set_plan("moved.bin", c.url == "moved-http" ? to_http : to_https);
    std::string u = server.origin() + "/updates/models/f.bin";
    if (c.url == "http") u = server.plain_origin() + "/updates/models/f.bin";
    if (c.url.starts_with("moved")) u = server.origin() + "/updates/models/moved.bin";
    app_shell::FetchOptions options;
    // Without this the client has no reason to accept the server's certificate, and the connection
    // must fail before a request is sent.
    if (c.trust) options.test_certificate = server.certificate_file();
    options.max_bytes = c.max_bytes;

    Outcome o = fetch(u, options, c.stop_after);
    EXPECT_EQ(o.failure, c.failure);
    if (!c.text.empty()) {
      EXPECT_EQ(o.text, c.text);
    }
    if (c.failure) {
      EXPECT_EQ(o.started_when_failed, c.started_when_failed);
    }
    // The wording of a transfer failure is not fixed, so it only has to be present.
    if (c.failure == Kind::Transfer) {
      EXPECT_FALSE(o.text.empty());
    }
    // Comparing the full list also shows what was not sent: after a refused redirect there is just
    // the request for moved.bin, and nothing is tried twice.
    std::vector<std::string> reached;
    for (const auto& r : server.requests()) reached.push_back(r.method + " " + r.target);
    EXPECT_EQ(reached, c.requests);
    // A success must deliver the file unchanged and call started exactly once, with 300000 or, for
    // a chunked response, with no length.
    if (!c.failure) {
      EXPECT_EQ(o.received, body_);
      const std::optional<uint64_t> declared =
          c.plan.chunked ? std::nullopt : std::optional<uint64_t>(body_.size());
      EXPECT_EQ(o.starts, std::vector<std::optional<uint64_t>>{declared});
    } else if (!o.started_when_failed) {
      // A failure before the start, such as status 404, must leave the sink untouched, so an error
      // page is never taken for the file.
      EXPECT_TRUE(o.starts.empty());
      EXPECT_TRUE(o.received.empty());
    }
  }
}

// The proxy variables of the program's environment, read as the usual clients read them (the
// stand-in machine's names are case-blind, as Windows' are).
TEST(ProxyFromEnvironment, FirstUsableVariableWins) {
  platform::TestMachine machine;
  const char* names[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                         "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};
  // Values that cannot be used are passed over: one has a space, one the ftp scheme, and one port
  // 99999, above the highest port 65535. An address without a scheme is accepted and returned as
  // written.
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::string proxy, no_proxy;
  } cases[] = {
      {{}, "", ""},
      {{{"http_proxy", "http://p:8080"}}, "http://p:8080", ""},
      {{{"ALL_PROXY", "bad proxy"}, {"https_proxy", "socks5://q:1080"}}, "socks5://q:1080", ""},
      {{{"ALL_PROXY", "ftp://p:1"}, {"HTTPS_PROXY", "p:99999"}, {"HTTP_PROXY", "[::1]:3128"}},
       "[::1]:3128",
       ""},
      {{{"no_proxy", "a.example,127.0.0.1"}}, "", "a.example,127.0.0.1"},
  };
  for (const auto& c : cases) {
    // Clears both spellings of each name first, so that neither the previous case nor the
    // surrounding environment can supply a proxy.
    for (const char* n : names) platform::unset_env(n);
    for (const auto& [n, v] : c.env) platform::set_env(n, v);
    auto s = app_shell::proxy_from_environment();
    EXPECT_EQ(s.proxy, c.proxy);
    EXPECT_EQ(s.no_proxy, c.no_proxy);
  }
  for (const char* n : names) platform::unset_env(n);
}

}  // namespace
