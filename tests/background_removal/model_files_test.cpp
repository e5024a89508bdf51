// Provisioning of the runtime files against the stand-in web service over real HTTP on loopback:
// the download with its progress events, the checks, the refusals with their texts, the ".part"
// file, reuse within one process and the proxy variables.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "background_removal/model_files.h"
#include "background_removal/model_service_config.h"
#include "common/digest.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_times_extra.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/fake_app.h"
#include "test_support/service_variables.h"
#include "test_support/test_machine.h"
#include "tools/model_service/model_service.h"

namespace {

using background_removal::ensure_model_file;
using background_removal::sha256_file;
using Progress = std::tuple<std::string, int, std::string>;

constexpr std::string_view kLabel = " AI 测试组件";
constexpr const char* kProxyVariables[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                           "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};

using common::sha256_hex;

// The error text, or "" for a success.
std::string err(const std::expected<std::string, std::string>& r) {
  return r ? "" : r.error();
}

std::string pattern(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return s;
}

std::vector<Progress> progress_of(const app_shell::FakeApp& app) {
  std::vector<Progress> out;
  for (const auto& e : app.emitted())
    if (e.event == "matting-progress")
      out.emplace_back(e.payload["stage"], e.payload["percent"], e.payload["text"]);
  return out;
}

// A clock that moves when the ".part" file reaches given sizes. The download reads the clock
// right after each write, so the call that sees a piece complete gets that piece's time; the
// stand-in server sends the next piece only after that call (wait_observed), so no read ever
// spans two pieces and the events fall on exact byte counts.
class PacedClock : public platform::Clock {
 public:
  struct Step {
    uint64_t at_bytes;
    std::chrono::milliseconds advance;
  };
  PacedClock(std::string part_path, std::vector<Step> steps)
      : part_(std::move(part_path)), steps_(steps.begin(), steps.end()) {}

  int64_t now_unix_ms() override { return manual_.now_unix_ms(); }
  void sleep_for(std::chrono::milliseconds d) override { manual_.sleep_for(d); }
  std::chrono::nanoseconds monotonic() override {
    auto info = platform::stat_target(part_);
    uint64_t size = info ? info->size : 0;
    std::lock_guard l(mu_);
    while (!steps_.empty() && size >= steps_.front().at_bytes) {
      manual_.advance(steps_.front().advance);
      steps_.pop_front();
    }
    observed_ = std::max(observed_, size);
    cv_.notify_all();
    return manual_.monotonic();
  }
  // For the server between two pieces. The limit only guards against a hung test.
  void wait_observed(uint64_t bytes) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, std::chrono::seconds(60), [&] { return observed_ >= bytes; });
  }

 private:
  std::string part_;
  platform::ManualClock manual_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Step> steps_;
  uint64_t observed_ = 0;
};

class ModelFiles : public ::testing::Test {
 protected:
  ModelFiles()
      : served_(machine_.root() / "served"),
        server_(make_served(served_)),
        service_(server_.origin(), server_.certificate_file()) {
    for (const char* v : kProxyVariables) platform::unset_env(v);
    models_ = platform::join(*platform::get_env("LOCALAPPDATA"), "Brindlecove", "models");
  }
  ~ModelFiles() override {
    platform::set_clock(nullptr);
    for (const char* v : kProxyVariables) platform::unset_env(v);
  }

  static std::filesystem::path make_served(const std::filesystem::path& p) {
    std::filesystem::create_directories(p);
    return p;
  }
  // Puts a file on the web service; answers its digest.
  std::string serve(const std::string& name, const std::string& data) {
    std::FILE* f = std::fopen((served_ / name).c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return sha256_hex(data);
  }
  std::string target(const std::string& name) const { return platform::join(models_, name); }
  std::string part(const std::string& name) const {
    return platform::join(models_, platform::file_stem(name) + ".part");
  }
  std::vector<Progress> progress() const { return progress_of(app_); }
  // "METHOD target" of each request the stand-in took after the first `before`.
  std::vector<std::string> requests_since(size_t before) const {
    std::vector<std::string> out;
    auto all = server_.requests();
    for (size_t i = before; i < all.size(); ++i) out.push_back(all[i].method + " " + all[i].target);
    return out;
  }
  std::string refusal(const std::string& name) const {
    return std::string(kLabel) +
           "校验失败：本地文件与发布版本不一致，已停止加载以免执行被替换的组件。请删除 " +
           target(name) + " 后重试，或联系支持重新下载";
  }

  platform::TestMachine machine_;
  std::filesystem::path served_;
  model_service::Server server_;
  platform::StandInServiceVariables service_;
  app_shell::FakeApp app_;
  std::string models_;
};

// The body arrives in pieces with the clock moved as each completes: events at most every
// 400 ms, percent of the declared length, capped at 99; then the two "verify" events.
TEST_F(ModelFiles, DownloadSendsThrottledProgressThenVerifies) {
  const std::string body = pattern(1 << 20);
  const std::string digest = serve("m.onnx", body);
  using std::chrono::milliseconds;
  PacedClock clock(part("m.onnx"), {{131072, milliseconds(399)},
                                    {196608, milliseconds(1)},
                                    {393216, milliseconds(399)},
                                    {524288, milliseconds(500)},
                                    {983040, milliseconds(0)},
                                    {1048576, milliseconds(400)}});
  platform::set_clock(&clock);
  model_service::ResponsePlan plan;
  plan.pieces = {131072, 65536, 196608, 131072, 458752};
  plan.between_pieces = [&](size_t, uint64_t sent) { clock.wait_observed(sent); };
  server_.set_plan("m.onnx", plan);

  auto r = ensure_model_file(app_, "m.onnx", body.size(), digest, kLabel);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, target("m.onnx"));
  EXPECT_EQ(*platform::read_file(*r), body);
  EXPECT_FALSE(platform::exists(part("m.onnx")));
  const std::vector<Progress> expected = {
      {"download", 0, "首次使用：正在下载 AI 测试组件…"},
      {"download", 18, "首次使用：正在下载 AI 测试组件 18%…"},
      {"download", 50, "首次使用：正在下载 AI 测试组件 50%…"},
      {"download", 99, "首次使用：正在下载 AI 测试组件 99%…"},
      {"verify", 99, "正在校验 AI 测试组件…"},
      {"verify", 100, " AI 测试组件准备完成"},
  };
  EXPECT_EQ(progress(), expected);

  // One plain GET of the file, with nothing of the program's own in it.
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/updates/models/m.onnx");
  for (const auto& [name, value] : requests[0].headers)
    EXPECT_TRUE(name == "host" || name == "accept") << name << ": " << value;
}

// Without a declared length the percent is of the expected size, so a body of half that size
// ends at 50 and still passes (it is not less than half).
TEST_F(ModelFiles, UndeclaredLengthCountsAgainstExpectedSize) {
  const std::string body = pattern(1 << 20);
  const std::string digest = serve("m.onnx", body);
  using std::chrono::milliseconds;
  PacedClock clock(part("m.onnx"), {{524288, milliseconds(400)}, {1048576, milliseconds(400)}});
  platform::set_clock(&clock);
  model_service::ResponsePlan plan;
  plan.chunked = true;
  plan.pieces = {524288};
  plan.between_pieces = [&](size_t, uint64_t sent) { clock.wait_observed(sent); };
  server_.set_plan("m.onnx", plan);

  auto r = ensure_model_file(app_, "m.onnx", 2 * body.size(), digest, kLabel);
  ASSERT_TRUE(r.has_value()) << r.error();
  const std::vector<Progress> expected = {
      {"download", 0, "首次使用：正在下载 AI 测试组件…"},
      {"download", 25, "首次使用：正在下载 AI 测试组件 25%…"},
      {"download", 50, "首次使用：正在下载 AI 测试组件 50%…"},
      {"verify", 99, "正在校验 AI 测试组件…"},
      {"verify", 100, " AI 测试组件准备完成"},
  };
  EXPECT_EQ(progress(), expected);
}

// After the download the next call hashes the file once; from then on its key (path, length,
// last-write time) answers without reading it, until the last-write time changes.
TEST_F(ModelFiles, PresentFileIsVerifiedOncePerKey) {
  const std::string body = pattern(300000);
  const std::string digest = serve("m.onnx", body);
  ASSERT_TRUE(ensure_model_file(app_, "m.onnx", body.size(), digest, kLabel));
  const std::string path = target("m.onnx");
  const uint64_t when = platform::kFileTimeUnixEpoch + 17'000'000'000'000'000ull;
  ASSERT_TRUE(platform::set_file_times(path, when, when));

  // Not recorded by the download: swapped content is caught by the next call's hash.
  const std::string swapped = pattern(300000, 99);
  ASSERT_TRUE(platform::write_file(path, swapped));
  ASSERT_TRUE(platform::set_file_times(path, when, when));
  auto refused = ensure_model_file(app_, "m.onnx", body.size(), digest, kLabel);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), refusal("m.onnx"));
  EXPECT_EQ(*platform::read_file(path), swapped);  // left alone

  // The right content is hashed once and recorded ...
  ASSERT_TRUE(platform::write_file(path, body));
  ASSERT_TRUE(platform::set_file_times(path, when, when));
  auto first = ensure_model_file(app_, "m.onnx", body.size(), digest, kLabel);
  ASSERT_TRUE(first.has_value()) << first.error();
  // ... so the same key answers without a read, even over swapped content.
  ASSERT_TRUE(platform::write_file(path, swapped));
  ASSERT_TRUE(platform::set_file_times(path, when, when));
  EXPECT_TRUE(ensure_model_file(app_, "m.onnx", body.size(), digest, kLabel).has_value());
  // A new last-write time is a new key: hashed again, and refused.
  ASSERT_TRUE(platform::set_file_times(path, when + 10, when + 10));
  auto again = ensure_model_file(app_, "m.onnx", body.size(), digest, kLabel);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), refusal("m.onnx"));

  EXPECT_EQ(server_.requests().size(), 1u);  // only the first call downloaded
}

// A present file of the wrong length or digest is refused without a download and not touched;
// one that matches (digest case ignored) is used as it is.
TEST_F(ModelFiles, PresentFileChecks) {
  const std::string body = pattern(5000);
  const std::string digest = sha256_hex(body);
  std::string upper = digest;
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name, content;
    uint64_t size;
    std::string digest;
    bool ok;
  };
  const Case cases[] = {
      {"a.onnx", body, 5001, digest, false},
      {"b.onnx", pattern(5000, 3), 5000, digest, false},
      {"c.onnx", body, 5000, digest.substr(0, 63), false},
      {"d.onnx", body, 5000, digest, true},
      {"e.onnx", body, 5000, upper, true},
  };
  ASSERT_TRUE(platform::create_dir_all(models_));
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::write_file(target(c.name), c.content));
    auto r = ensure_model_file(app_, c.name, c.size, c.digest, kLabel);
    if (c.ok) {
      EXPECT_EQ(r.value_or(""), target(c.name)) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), refusal(c.name));
    }
    EXPECT_EQ(*platform::read_file(target(c.name)), c.content) << c.name;
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(progress().empty());
}

// Failed downloads: the exact text, nothing at the target, and the ".part" file removed where
// the download was judged (incomplete, wrong digest) or never made (refused request).
TEST_F(ModelFiles, FailedDownloads) {
  const std::string body = pattern(200000);
  const std::string digest = serve("m.onnx", body);
  struct Case {
    std::string what;
    model_service::ResponsePlan plan;
    std::string error;
    bool part_left;
  };
  auto plan = [](auto f) {
    model_service::ResponsePlan p;
    f(p);
    return p;
  };
  const std::string L(kLabel);
  const Case cases[] = {
      {"404", plan([](auto& p) { p.status = 404; }),
       L + "下载失败: The requested URL returned error: 404", false},
      {"503", plan([](auto& p) { p.status = 503; }),
       L + "下载失败: The requested URL returned error: 503", false},
      {"one byte short of half", plan([](auto& p) { p.send_bytes = 99999; }),
       L + "下载不完整，请联网后重试", false},
      {"exactly half", plan([](auto& p) { p.send_bytes = 100000; }), L + "校验失败，请重新尝试",
       false},
      {"corrupted", plan([](auto& p) { p.corrupt_at = 123456; }), L + "校验失败，请重新尝试",
       false},
  };
  for (const auto& c : cases) {
    app_shell::FakeApp app;
    server_.set_plan("m.onnx", c.plan);
    auto r = ensure_model_file(app, "m.onnx", body.size(), digest, kLabel);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_FALSE(platform::exists(target("m.onnx"))) << c.what;
    EXPECT_EQ(platform::exists(part("m.onnx")), c.part_left) << c.what;
  }
}

// A body cut off before its declared end is an interrupted read: the partial ".part" file stays
// and the next download removes it and starts over.
TEST_F(ModelFiles, InterruptedBodyLeavesPartForNextDownload) {
  const std::string body = pattern(400000);
  const std::string digest = serve("m.onnx", body);
  model_service::ResponsePlan cut;
  cut.declare_length = body.size();
  cut.send_bytes = 300000;
  server_.set_plan("m.onnx", cut);
  auto r = ensure_model_file(app_, "m.onnx", body.size(), digest, kLabel);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with(std::string(kLabel) + "下载中断: ")) << r.error();
  EXPECT_GT(r.error().size(), std::string(kLabel).size() + std::string("下载中断: ").size());
  EXPECT_TRUE(platform::exists(part("m.onnx")));
  EXPECT_FALSE(platform::exists(target("m.onnx")));

  server_.clear_plans();
  auto ok = ensure_model_file(app_, "m.onnx", body.size(), digest, kLabel);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(*platform::read_file(*ok), body);
  EXPECT_FALSE(platform::exists(part("m.onnx")));
}

// A stale ".part" larger than the new body must not leave its tail in the downloaded file.
TEST_F(ModelFiles, StalePartFileIsReplaced) {
  const std::string body = pattern(70000);
  const std::string digest = serve("lib.dll", body);
  ASSERT_TRUE(platform::create_dir_all(models_));
  ASSERT_TRUE(platform::write_file(part("lib.dll"), pattern(900000, 5)));
  auto r = ensure_model_file(app_, "lib.dll", body.size(), digest, kLabel);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, platform::join(models_, "lib.dll"));
  EXPECT_EQ(*platform::read_file(*r), body);
  EXPECT_FALSE(platform::exists(platform::join(models_, "lib.part")));
}

// Only the digest judges a body of at least half the expected size, also a longer one.
TEST_F(ModelFiles, LongerBodyIsJudgedByDigest) {
  const std::string body = pattern(200000);
  const std::string digest = serve("m.onnx", body);
  auto r = ensure_model_file(app_, "m.onnx", 150000, digest, kLabel);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*platform::read_file(*r), body);
}

TEST_F(ModelFiles, RedirectIsFollowed) {
  const std::string body = pattern(1000);
  const std::string digest = serve("real.bin", body);
  model_service::ResponsePlan moved;
  moved.redirect_to = server_.origin() + "/updates/models/real.bin";
  server_.set_plan("m.onnx", moved);
  auto r = ensure_model_file(app_, "m.onnx", body.size(), digest, kLabel);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*platform::read_file(*r), body);
  EXPECT_EQ(server_.requests().size(), 2u);
}

// No answer, a plain-HTTP origin and a redirect to plain HTTP all fail the request before any
// body is taken: the runtime files come over HTTPS only.
TEST_F(ModelFiles, RequestFailuresBeforeTheBody) {
  const std::string body = pattern(1000);
  const std::string digest = serve("m.onnx", body);
  model_service::ResponsePlan to_http;
  to_http.redirect_to = server_.plain_origin() + "/updates/models/m.onnx";
  struct Case {
    std::string what, origin;
    std::vector<std::string> requests;  // what reached the stand-in
  };
  const Case cases[] = {
      {"unreachable", "https://127.0.0.1:1", {}},
      {"plain http origin", server_.plain_origin(), {}},
      {"redirect to plain http", server_.origin(), {"GET /updates/models/m.onnx"}},
  };
  server_.set_plan("m.onnx", to_http);
  for (const auto& c : cases) {
    app_shell::FakeApp app;
    platform::set_env(background_removal::kServiceOriginVariable, c.origin);
    const size_t before = server_.requests().size();
    auto r = ensure_model_file(app, "m.onnx", body.size(), digest, kLabel);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_TRUE(r.error().starts_with(std::string(kLabel) + "下载失败: ")) << r.error();
    EXPECT_GT(r.error().size(), std::string(kLabel).size() + std::string("下载失败: ").size());
    const std::vector<Progress> expected = {{"download", 0, "首次使用：正在下载 AI 测试组件…"}};
    EXPECT_EQ(progress_of(app), expected) << c.what;
    EXPECT_EQ(requests_since(before), c.requests) << c.what;
    EXPECT_FALSE(platform::exists(part("m.onnx"))) << c.what;
    EXPECT_FALSE(platform::exists(target("m.onnx"))) << c.what;
  }
}

TEST_F(ModelFiles, LocalAppDataProblems) {
  platform::unset_env("LOCALAPPDATA");
  auto unset = ensure_model_file(app_, "m.onnx", 10, std::string(64, '0'), kLabel);
  EXPECT_EQ(err(unset), "取不到本地应用目录");
  platform::set_env("LOCALAPPDATA", "C:\\Users\\tester\\\xff\xfe");
  auto invalid = ensure_model_file(app_, "m.onnx", 10, std::string(64, '0'), kLabel);
  EXPECT_EQ(err(invalid), "取不到本地应用目录");
  // A file where the folder "Brindlecove" should be.
  ASSERT_TRUE(platform::create_dir_all("C:\\blocked"));
  ASSERT_TRUE(platform::write_file("C:\\blocked\\Brindlecove", "x"));
  platform::set_env("LOCALAPPDATA", "C:\\blocked");
  auto blocked = ensure_model_file(app_, "m.onnx", 10, std::string(64, '0'), kLabel);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("创建模型目录失败: ")) << blocked.error();
  EXPECT_TRUE(blocked.error().ends_with(")")) << blocked.error();  // " (os error N)"
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(progress().empty());
}

// The proxy comes from the first usable of the proxy variables; hosts named by the no-proxy
// variables are reached directly. The origin "models.invalid" resolves nowhere, so a success
// proves the stand-in was used as the proxy (it serves the CONNECT tunnel itself).
TEST_F(ModelFiles, ProxyVariables) {
  const std::string body = pattern(2000);
  const std::string digest = serve("m.onnx", body);
  const std::string dead = "http://127.0.0.1:1";
  const std::string proxy = server_.plain_origin();
  struct Case {
    std::string what;
    std::vector<std::pair<const char*, std::string>> env;
    std::string origin;
    std::vector<std::string> requests;  // what reached the stand-in; none: the download fails
  };
  const std::vector<std::string> via_proxy = {"CONNECT models.invalid:443",
                                              "GET /updates/models/m.onnx"};
  const std::vector<std::string> direct = {"GET /updates/models/m.onnx"};
  const Case cases[] = {
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy}}, "https://models.invalid", via_proxy},
      {"https_proxy", {{"https_proxy", proxy}}, "https://models.invalid", via_proxy},
      {"ALL_PROXY before HTTP_PROXY",
       {{"ALL_PROXY", proxy}, {"HTTP_PROXY", dead}},
       "https://models.invalid",
       via_proxy},
      {"HTTPS_PROXY before HTTP_PROXY",
       {{"HTTPS_PROXY", proxy}, {"HTTP_PROXY", dead}},
       "https://models.invalid",
       via_proxy},
      {"unusable ALL_PROXY skipped",
       {{"ALL_PROXY", "not a proxy"}, {"HTTP_PROXY", proxy}},
       "https://models.invalid",
       via_proxy},
      {"unknown scheme skipped",
       {{"ALL_PROXY", "gopher://127.0.0.1:1"}, {"HTTPS_PROXY", proxy}},
       "https://models.invalid",
       via_proxy},
      {"NO_PROXY host goes direct",
       {{"HTTP_PROXY", dead}, {"NO_PROXY", "127.0.0.1"}},
       server_.origin(),
       direct},
      {"proxy used when not listed",
       {{"HTTP_PROXY", dead}, {"no_proxy", "example.org"}},
       server_.origin(),
       {}},
  };
  for (const auto& c : cases) {
    for (const char* v : kProxyVariables) platform::unset_env(v);
    for (const auto& [name, value] : c.env) platform::set_env(name, value);
    platform::set_env(background_removal::kServiceOriginVariable, c.origin);
    (void)platform::remove_file(target("m.onnx"));
    const size_t before = server_.requests().size();
    app_shell::FakeApp app;
    auto r = ensure_model_file(app, "m.onnx", body.size(), digest, kLabel);
    EXPECT_EQ(requests_since(before), c.requests) << c.what;
    if (c.requests.empty()) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_TRUE(r.error().starts_with(std::string(kLabel) + "下载失败: ")) << r.error();
    } else {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error();
    }
  }
}

// Two jobs that find the same file absent: one downloads, the other waits and finds it present.
TEST_F(ModelFiles, ConcurrentCallsDownloadOnce) {
  const std::string body = pattern(600000);
  const std::string digest = serve("m.onnx", body);
  std::vector<std::expected<std::string, std::string>> results(2);
  std::thread a(
      [&] { results[0] = ensure_model_file(app_, "m.onnx", body.size(), digest, kLabel); });
  std::thread b(
      [&] { results[1] = ensure_model_file(app_, "m.onnx", body.size(), digest, kLabel); });
  a.join();
  b.join();
  for (const auto& r : results) EXPECT_EQ(r.value_or(r.error()), target("m.onnx"));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST(Sha256File, DigestsAndErrors) {
  platform::TestMachine machine;
  const std::string big = pattern(2 * 1048576 + 5);
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {big, sha256_hex(big)},
  };
  for (const auto& [content, digest] : cases) {
    ASSERT_TRUE(platform::write_file("C:\\f.bin", content));
    EXPECT_EQ(sha256_file("C:\\f.bin").value_or("error"), digest) << content.size();
  }
  EXPECT_EQ(err(sha256_file("C:\\none.bin")), "打开文件失败: " + platform::OsError{2}.display());
}

TEST(ReleaseFiles, ApproximateSizeText) {
  // 224,005,088 bytes are 213.6 MiB; 1.5 MiB rounds up; below 1 MiB whole KB, rounded up.
  const std::pair<uint64_t, std::string> cases[] = {
      {224'005'088, "214 MB"}, {96'468'992, "92 MB"}, {1'048'576, "1 MB"}, {1'572'864, "2 MB"},
      {1'048'575, "1024 KB"},  {300, "1 KB"},         {0, "0 KB"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(background_removal::approximate_size_text(bytes), text) << bytes;
}

// The check values compiled into the program are those of the files the stand-in serves.
TEST(ReleaseFiles, TableMatchesServedFiles) {
  const auto& lib = background_removal::runtime_library_file();
  const auto& model = background_removal::matting_model_file();
  EXPECT_EQ(lib.name, "onnxruntime.dll");
  EXPECT_EQ(lib.label, " AI 推理组件");
  EXPECT_EQ(model.name, "birefnet-lite-v1.onnx");
  // the size announced before the first download is the size of the file that is checked
  EXPECT_EQ(model.label,
            " AI 模型（约 " + background_removal::approximate_size_text(model.size) + "，仅一次）");

  platform::TestMachine machine;
  model_service::Server server(std::filesystem::path(BC_BINARY_DIR) / "model_service" / "files");
  platform::StandInServiceVariables service(server.origin(), server.certificate_file());
  for (const char* v : kProxyVariables) platform::unset_env(v);
  app_shell::FakeApp app;
  for (const auto* f : {&lib, &model}) {
    ASSERT_GT(f->size, 0u) << f->name << " is missing from the stand-in web service's folder";
    auto r = ensure_model_file(app, f->name, f->size, f->sha256, f->label);
    EXPECT_TRUE(r.has_value()) << r.error();
  }
}

}  // namespace
