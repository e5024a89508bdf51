#include "app_shell/updater/updater.h"

#include <curl/curl.h>

#include <array>
#include <cctype>

#include "app_shell/updater/signature.h"
#include "app_shell/updater/version.h"
#include "common/text.h"
#include "common/try.h"

namespace app_shell::updater {

using json = nlohmann::json;

namespace {

constexpr long kConnectTimeoutSeconds = 15;
constexpr long kManifestTimeoutSeconds = 30;
// A stalled package download ends after this long below 1 byte/s.
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 5;

std::string text_field(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool starts_with_https(std::string_view url) {
  if (url.size() < 8) return false;
  return common::ascii_iequals(url.substr(0, 8), "https://");
}

class CurlFetcher : public Fetcher {
 public:
  explicit CurlFetcher(std::optional<std::string> ca_file) : ca_file_(std::move(ca_file)) {}

  [[nodiscard]] std::expected<std::string, std::string> get(const std::string& url,
                                                            std::string_view accept,
                                                            uint64_t max_bytes,
                                                            const Progress* progress) override {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(std::string("curl_easy_init failed"));
    CURL* h = curl.get();
    Body body{h, max_bytes, progress, {}};
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    std::string accept_header = "Accept: " + std::string(accept);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, accept_header.c_str()), curl_slist_free_all);
    curl_slist_append(headers.get(), "Cache-Control: no-store");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Updates travel over HTTPS only, redirects included.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    if (!progress) curl_easy_setopt(h, CURLOPT_TIMEOUT, kManifestTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // A test run names the stand-in's certificate; peer and host checks stay on.
    if (ca_file_) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_->c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Body::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(h);
    if (body.too_large) return std::unexpected(std::string("更新包过大"));
    if (rc != CURLE_OK) {
      std::string what = errbuf[0] ? std::string(errbuf.data()) : curl_easy_strerror(rc);
      while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
      return std::unexpected(what);
    }
    body.start();  // a response without a body
    return std::move(body.data);
  }

 private:
  struct Body {
    CURL* h;
    uint64_t max_bytes;
    const Progress* progress;
    std::string data;
    bool started = false, too_large = false;

    void start() {
      if (started) return;
      started = true;
      if (!progress || !progress->started) return;
      curl_off_t length = -1;
      if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
      progress->started(length >= 0 ? std::optional<uint64_t>(uint64_t(length)) : std::nullopt);
    }
    static size_t on_body(char* ptr, size_t size, size_t count, void* self_ptr) {
      auto* self = static_cast<Body*>(self_ptr);
      size_t n = size * count;
      self->start();
      if (self->data.size() + n > self->max_bytes) {
        self->too_large = true;
        return 0;
      }
      self->data.append(ptr, n);
      if (self->progress && self->progress->chunk && n > 0) self->progress->chunk(n);
      return n;
    }
  };

  std::optional<std::string> ca_file_;
};

}  // namespace

std::unique_ptr<Fetcher> make_curl_fetcher(std::optional<std::string> ca_file) {
  return std::make_unique<CurlFetcher>(std::move(ca_file));
}

std::expected<Release, std::string> parse_manifest(const json& manifest, std::string_view target) {
  if (!manifest.is_object()) return std::unexpected(std::string("更新清单格式无效"));
  Release r;
  r.version = text_field(manifest, "version");
  if (r.version.empty()) return std::unexpected(std::string("更新清单缺少版本号"));
  r.notes = text_field(manifest, "notes");
  r.date = text_field(manifest, "pub_date");
  auto platforms = manifest.find("platforms");
  const json* entry = nullptr;
  if (platforms != manifest.end() && platforms->is_object()) {
    auto it = platforms->find(std::string(target));
    if (it != platforms->end() && it->is_object()) entry = &*it;
  }
  if (!entry)
    return std::unexpected("更新清单中没有 " + std::string(target) + " 平台的更新包");
  r.url = text_field(*entry, "url");
  r.signature = text_field(*entry, "signature");
  r.raw = manifest;
  return r;
}

void ProgressChannel::message(json message) {
  if (closed_) return;
  send_(json{{"index", next_++}, {"message", std::move(message)}});
}

void ProgressChannel::close() {
  if (closed_) return;
  closed_ = true;
  send_(json{{"index", next_++}, {"end", true}});
}

Updater::Updater(Settings settings, std::unique_ptr<Fetcher> fetcher,
                 StartInstaller start_installer)
    : settings_(std::move(settings)),
      fetcher_(std::move(fetcher)),
      start_installer_(std::move(start_installer)) {}

std::expected<json, std::string> Updater::check() {
  if (settings_.endpoints.empty()) return std::unexpected(std::string("未配置更新地址"));
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    auto body = fetcher_->get(endpoint, "application/json", 1 << 20, nullptr);
    if (!body) {
      last_error = "获取更新清单失败: " + body.error();
      continue;
    }
    json manifest = json::parse(*body, nullptr, false);
    if (manifest.is_discarded()) return std::unexpected(std::string("更新清单格式无效"));
    auto release = BC_TRY(parse_manifest(manifest));
    auto running = parse_version(settings_.current_version);
    auto offered = parse_version(release.version);
    if (!offered) return std::unexpected("更新清单的" + offered.error());
    if (!running || compare_versions(*offered, *running) <= 0) return json(nullptr);
    // Refused before anything is fetched: a package we could never verify is no update.
    auto key = parse_public_key(settings_.pubkey);
    if (!key) return std::unexpected(key.error());
    auto sig = BC_TRY(parse_signature(release.signature));
    BC_TRY(check_key_id(*key, sig));
    if (!starts_with_https(release.url)) return std::unexpected("更新包地址无效: " + release.url);
    std::lock_guard lock(mutex_);
    uint64_t rid = next_rid_++;
    pending_[rid] = std::make_shared<Pending>(Pending{release, std::nullopt});
    return json{{"rid", rid},
                {"currentVersion", settings_.current_version},
                {"version", release.version},
                {"date", release.date.empty() ? json(nullptr) : json(release.date)},
                {"body", release.notes},
                {"rawJson", release.raw}};
  }
  return std::unexpected(last_error);
}

std::shared_ptr<Updater::Pending> Updater::find(uint64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(rid);
  return it == pending_.end() ? nullptr : it->second;
}

std::expected<void, std::string> Updater::download(uint64_t rid, ProgressChannel& progress) {
  auto pending = find(rid);
  if (!pending) return std::unexpected(std::string("更新对象不存在，请重新检查更新"));
  Fetcher::Progress p;
  p.started = [&](std::optional<uint64_t> length) {
    progress.message({{"event", "Started"},
                      {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
  };
  p.chunk = [&](size_t n) {
    progress.message({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
  };
  auto bytes = fetcher_->get(pending->release.url, "application/octet-stream", kMaxPackageBytes, &p);
  if (!bytes) return std::unexpected("更新包下载失败: " + bytes.error());
  progress.message({{"event", "Finished"}});
  auto key = parse_public_key(settings_.pubkey);
  if (!key) return std::unexpected(key.error());
  auto sig = BC_TRY(parse_signature(pending->release.signature));
  auto data = std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  BC_TRY(verify_package(*key, sig, data));
  BC_TRY(check_signed_version(sig, pending->release.version, settings_.current_version));
  std::lock_guard lock(mutex_);
  pending->verified_package = std::move(*bytes);
  return {};
}

std::expected<void, std::string> Updater::install(uint64_t rid) {
  auto pending = find(rid);
  if (!pending) return std::unexpected(std::string("更新对象不存在，请重新检查更新"));
  std::optional<std::string> package;
  {
    std::lock_guard lock(mutex_);
    package = pending->verified_package;
  }
  // Only a package whose signature was checked reaches the installer.
  if (!package) return std::unexpected(std::string("更新包尚未下载或未通过校验"));
  return start_installer_(*package, pending->release.version, pending->release.url);
}

std::expected<void, std::string> Updater::download_and_install(uint64_t rid,
                                                               ProgressChannel& progress) {
  if (auto r = download(rid, progress); !r) return r;
  return install(rid);
}

std::string package_path(std::string_view temp_dir, std::string_view product,
                         std::string_view version, std::string_view url) {
  // The address's last segment when it is a plain installer name, else our own.
  std::string_view tail = url;
  if (auto q = tail.find_first_of("?#"); q != std::string_view::npos) tail = tail.substr(0, q);
  if (auto slash = tail.rfind('/'); slash != std::string_view::npos) tail = tail.substr(slash + 1);
  bool plain = !tail.empty() && tail.size() <= 100 && tail.front() != '.';
  for (char c : tail)
    plain &= std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  const std::string lower = common::ascii_lower(tail);
  plain &= lower.ends_with(".exe") || lower.ends_with(".msi");
  std::string safe_version;
  for (char c : version)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') safe_version += c;
  std::string name = plain ? std::string(tail)
                           : std::string(product) + "_" + safe_version + "_x64-setup.exe";
  return std::string(temp_dir) + "\\" + std::string(product) + "-update-" + safe_version + "\\" + name;
}

}  // namespace app_shell::updater
