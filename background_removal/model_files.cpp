// Provisioning of the runtime files: the models folder, the one-time download through a ".part"
// file, the size and digest check, and the per-process set of files already checked.
#include "background_removal/model_files.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "background_removal/matting_events.h"
#include "background_removal/model_service_config.h"
#include "common/digest.h"
#include "common/text.h"
#include "common/try.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_times_extra.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/service_origin.h"
#include "release_files.inc"  // generated: kReleaseLibrary*, kReleaseModel* (size, digest)

namespace background_removal {

namespace {

constexpr size_t kDownloadBufferSize = 262'144;
constexpr std::chrono::milliseconds kProgressInterval{400};
constexpr uint8_t kDownloadPercentCap = 99;
constexpr uint8_t kVerifyStartPercent = 99;
constexpr uint8_t kVerifyDonePercent = 100;
constexpr size_t kHashBufferSize = 1'048'576;
constexpr size_t kDigestHexLength = 64;
constexpr int kMaxRedirects = 10;

bool digest_matches(std::string_view actual, std::string_view expected) {
  if (actual.size() != kDigestHexLength || expected.size() != kDigestHexLength) return false;
  return common::ascii_iequals(actual, expected);
}

// Last-write time in ns since 1970 (0 for earlier times), at the precision the disk keeps.
unsigned __int128 modified_ns(const std::string& path, const platform::FileInfo& target) {
  auto entry = platform::stat_entry(path);
  if (entry && !entry->is_link()) {
    if (auto ft = platform::last_write_file_time(path)) {
      if (*ft < platform::kFileTimeUnixEpoch) return 0;
      return static_cast<unsigned __int128>(*ft - platform::kFileTimeUnixEpoch) * 100;
    }
  }
  // A link: the target's time, known to the millisecond.
  if (target.modified_unix_ms <= 0) return 0;
  return static_cast<unsigned __int128>(target.modified_unix_ms) * 1'000'000;
}

// One provisioning of a given target at a time: a second job waits and then finds the file
// present instead of writing into the same ".part" file.
std::mutex& provisioning_lock(const std::string& target) {
  static std::mutex map_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard l(map_mutex);
  auto& m = locks[platform::to_lower(target)];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// The target path with its extension replaced by "part".
std::string temporary_path(const std::string& target) {
  std::string dir = platform::parent(target);
  return platform::join(dir, platform::file_stem(target) + ".part");
}

// A proxy address as the HTTP client accepts it: an optional known scheme, then a host with
// an optional numeric port.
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
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    if (std::stoul(std::string(port)) > 65535) return false;
  }
  return true;
}

// The proxy settings the HTTP client takes from the environment: the first usable of the proxy
// variables, and the first set of the no-proxy variables.
struct ProxySettings {
  std::string proxy;     // "" = direct
  std::string no_proxy;  // hosts reached directly
};

ProxySettings proxy_from_environment() {
  ProxySettings s;
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto v = platform::get_env(name);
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

// One GET streamed into the ".part" file.
class Download {
 public:
  Download(app_shell::EventEmitter& app, std::string_view label, uint64_t expected_size,
           std::string part_path)
      : app_(app), label_(label), expected_size_(expected_size), part_(std::move(part_path)) {}

  // Runs the request and copies the body. On success the ".part" file is closed and holds the
  // body; the result is the number of bytes received.
  [[nodiscard]] std::expected<uint64_t, std::string> run(const std::string& url) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(fmt::format("{}下载失败: {}", label_, "curl_easy_init"));
    CURL* h = curl.get();
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    ProxySettings proxy = proxy_from_environment();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(kMaxRedirects));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Empty texts stop libcurl from reading the host's own proxy variables: the program's
    // environment decides alone.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A test run names the stand-in's certificate; peer and host checks stay on.
    if (auto cert = platform::service_test_certificate())
      curl_easy_setopt(h, CURLOPT_CAINFO, cert->c_str());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, long(kDownloadBufferSize));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Download::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Download::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_ = h;

    CURLcode rc = curl_easy_perform(h);
    // A response without a body; a failed start leaves its error in error_, checked next.
    if (!error_ && rc == CURLE_OK && !started_) std::ignore = start();
    file_.close();
    if (error_) return std::unexpected(*error_);
    if (rc != CURLE_OK) {
      std::string what = errbuf[0] ? std::string(errbuf.data()) : curl_easy_strerror(rc);
      while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
      return std::unexpected(started_ ? fmt::format("{}下载中断: {}", label_, what)
                                      : fmt::format("{}下载失败: {}", label_, what));
    }
    return received_;
  }

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    return static_cast<Download*>(self)->header_line(std::string_view(data, size * count));
  }
  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    return static_cast<Download*>(self)->body(std::string_view(data, size * count));
  }

  size_t header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      size_t sp = line.find(' ');
      status_ =
          sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      has_location_ = false;
    } else if (line.size() >= 9 && common::ascii_lower(line.substr(0, 9)) == "location:") {
      has_location_ = true;
    } else if (line == "\r\n" || line == "\n") {
      // The end of one response's head: interim answers and redirects that the client follows
      // are not the response.
      if (status_ / 100 == 1) return line.size();
      bool followed = has_location_ && (status_ == 301 || status_ == 302 || status_ == 303 ||
                                        status_ == 307 || status_ == 308);
      if (followed) return line.size();
      if (status_ >= 400) {
        error_ = fmt::format("{}下载失败: The requested URL returned error: {}", label_, status_);
        return 0;
      }
      if (!start()) return 0;
    }
    return line.size();
  }

  // The response is accepted: the total for the percentages, the ".part" file and the clock.
  [[nodiscard]] bool start() {
    started_ = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
      length = -1;
    total_ = length < 0 ? double(expected_size_) : length == 0 ? 1.0 : double(length);
    auto f = platform::File::open(part_, platform::OpenMode::Write);
    if (!f) {
      error_ = fmt::format("创建文件失败: {}", f.error().display());
      return false;
    }
    file_ = std::move(*f);
    noted_ = platform::clock().monotonic();
    return true;
  }

  size_t body(std::string_view data) {
    if (!started_ && !start()) return 0;
    if (data.empty()) return 0;
    auto written = file_.write_all(data);
    if (!written) {
      error_ = fmt::format("写入文件失败: {}", written.error().display());
      return 0;
    }
    received_ += data.size();
    auto now = platform::clock().monotonic();
    if (now - noted_ >= kProgressInterval) {
      noted_ = now;
      double pct = std::floor(double(received_) / total_ * 100.0);
      auto percent = uint8_t(std::clamp(pct, 0.0, double(kDownloadPercentCap)));
      emit_matting_progress(app_, "download", percent,
                            fmt::format("首次使用：正在下载{} {}%…", label_, percent));
    }
    return data.size();
  }

  app_shell::EventEmitter& app_;
  std::string label_;
  uint64_t expected_size_;
  std::string part_;
  CURL* curl_ = nullptr;
  platform::File file_;
  int status_ = 0;
  bool has_location_ = false;
  bool started_ = false;
  double total_ = 1;
  uint64_t received_ = 0;
  std::chrono::nanoseconds noted_{};
  std::optional<std::string> error_;
};

[[nodiscard]] std::expected<std::string, std::string> download(
    app_shell::EventEmitter& app, const std::string& target, std::string_view file_name,
    uint64_t expected_size, std::string_view expected_sha256, std::string_view label) {
  const std::string part = temporary_path(target);
  // A leftover partial file may be absent; the download writes it anew.
  std::ignore = platform::remove_file(part);
  emit_matting_progress(app, "download", 0, fmt::format("首次使用：正在下载{}…", label));

  Download d(app, label, expected_size, part);
  auto received = BC_TRY(d.run(model_download_url(file_name)));

  if (static_cast<unsigned __int128>(received) * 2 < expected_size) {
    // Dropping a failed download; the error below is what counts.
    std::ignore = platform::remove_file(part);
    return std::unexpected(fmt::format("{}下载不完整，请联网后重试", label));
  }
  emit_matting_progress(app, "verify", kVerifyStartPercent, fmt::format("正在校验{}…", label));
  auto digest = BC_TRY(sha256_file(part));
  if (!digest_matches(digest, expected_sha256)) {
    // Dropping a failed download; the error below is what counts.
    std::ignore = platform::remove_file(part);
    return std::unexpected(fmt::format("{}校验失败，请重新尝试", label));
  }
  if (auto moved = platform::rename(part, target, true); !moved)
    return std::unexpected(fmt::format("保存文件失败: {}", moved.error().display()));
  emit_matting_progress(app, "verify", kVerifyDonePercent, fmt::format("{}准备完成", label));
  return target;
}

}  // namespace

const RuntimeFile& runtime_library_file() {
  static const RuntimeFile f{"onnxruntime.dll", kReleaseLibrarySize, kReleaseLibrarySha256,
                             " AI 推理组件"};
  return f;
}

const RuntimeFile& matting_model_file() {
  static const RuntimeFile f{"birefnet-lite-v1.onnx", kReleaseModelSize, kReleaseModelSha256,
                             " AI 模型（约 214 MB，仅一次）"};
  return f;
}

std::expected<std::string, std::string> ensure_model_file(app_shell::EventEmitter& app,
                                                          std::string_view file_name,
                                                          uint64_t expected_size,
                                                          std::string_view expected_sha256,
                                                          std::string_view label) {
  auto local = platform::get_env_text("LOCALAPPDATA");
  if (!local) return std::unexpected("取不到本地应用目录");
  const std::string models = platform::join(*local, "Brindlecove", "models");
  if (auto made = platform::create_dir_all(models); !made)
    return std::unexpected(fmt::format("创建模型目录失败: {}", made.error().display()));
  const std::string target = platform::join(models, file_name);

  std::lock_guard one_at_a_time(provisioning_lock(target));
  auto info = platform::stat_target(target);
  if (!info) return download(app, target, file_name, expected_size, expected_sha256, label);

  VerifiedFileKey key{common::sanitize_utf8(target), info->size, modified_ns(target, *info)};
  if (VERIFIED_MODEL_FILES().contains(key)) return target;
  bool passes = false;
  if (info->size == expected_size) {
    auto digest = sha256_file(target);
    passes = digest && digest_matches(*digest, expected_sha256);
  }
  if (!passes)
    return std::unexpected(fmt::format(
        "{}校验失败：本地文件与发布版本不一致，已停止加载以免执行被替换的组件。请删除 {} "
        "后重试，或联系支持重新下载",
        label, target));
  VERIFIED_MODEL_FILES().insert(std::move(key));
  return target;
}

std::expected<std::string, std::string> sha256_file(std::string_view path) {
  auto file = platform::File::open(path, platform::OpenMode::Read);
  if (!file) return std::unexpected(fmt::format("打开文件失败: {}", file.error().display()));
  common::Sha256 sha;
  std::vector<uint8_t> buf(kHashBufferSize, 0);
  for (;;) {
    auto n = file->read(buf);
    if (!n) return std::unexpected(fmt::format("读取文件失败: {}", n.error().display()));
    if (*n == 0) break;
    sha.update(std::span<const uint8_t>(buf.data(), *n));
  }
  return sha.finish_hex();
}

size_t VerifiedFileKeyHash::operator()(const VerifiedFileKey& k) const {
  size_t h = std::hash<std::string>()(k.path);
  auto mix = [&h](uint64_t v) {
    h ^= std::hash<uint64_t>()(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  };
  mix(k.size);
  mix(uint64_t(k.modified));
  mix(uint64_t(k.modified >> 64));
  return h;
}

bool VerifiedFileSet::contains(const VerifiedFileKey& key) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(key);
}

void VerifiedFileSet::insert(VerifiedFileKey key) {
  std::lock_guard lock(mutex_);
  keys_.insert(std::move(key));
}

VerifiedFileSet& VERIFIED_MODEL_FILES() {
  static VerifiedFileSet set;
  return set;
}

}  // namespace background_removal
