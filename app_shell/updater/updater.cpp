/*
 * Carries an update from the manifest to a started installer. check fetches the manifest, refuses
 * an offer whose signature names another key and stores an accepted one under a numeric id.
 * download uses that id to fetch the package, verify it and keep its bytes, and install hands over
 * only bytes kept that way, so the calls must come in this order. The mutex guards the table of
 * offers and the stored packages, and is not held during network transfers or the installer start.
 */
#include "app_shell/updater/updater.h"

#include <cctype>
#include <chrono>

#include "app_shell/https_fetch.h"
#include "app_shell/updater/signature.h"
#include "app_shell/updater/version.h"
#include "common/text.h"
#include "common/try.h"

namespace app_shell::updater {

using json = nlohmann::json;

namespace {

constexpr std::chrono::seconds kConnectTimeout{15};
constexpr std::chrono::seconds kManifestTimeout{30};
// A stalled package download ends after this long below 1 byte/s.
constexpr std::chrono::seconds kStallTime{60};
constexpr long kMaxRedirects = 5;

// A missing key and a value that is not a string both come back as an empty string, so callers
// need just one test for either.
std::string text_field(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool starts_with_https(std::string_view url) {
  if (url.size() < 8) return false;
  return common::ascii_iequals(url.substr(0, 8), "https://");
}

// Collects the whole answer in memory, with max_bytes passed on as the size limit. The same get
// serves both requests: a null progress marks the manifest fetch, a non-null one the package
// download.
class CurlFetcher : public Fetcher {
 public:
  explicit CurlFetcher(std::optional<std::string> ca_file) : ca_file_(std::move(ca_file)) {}

  [[nodiscard]] std::expected<std::string, std::string> get(const std::string& url,
                                                            std::string_view accept,
                                                            uint64_t max_bytes,
                                                            const Progress* progress) override {
    FetchOptions options;
    options.headers = {"Accept: " + std::string(accept), "Cache-Control: no-store"};
    options.test_certificate = ca_file_;
    options.max_bytes = max_bytes;
    options.max_redirects = kMaxRedirects;
    options.connect_timeout = kConnectTimeout;
    // A fixed 30 seconds suits a small manifest but would cut off a large package on a slow line,
    // so a download with progress gets only the connect and stall limits here.
    if (!progress) options.timeout = kManifestTimeout;
    options.stall_time = kStallTime;
    std::string data;
    FetchSink sink;
    sink.started = [&](std::optional<uint64_t> length) {
      if (progress && progress->started) progress->started(length);
      return true;
    };
    sink.body = [&](std::string_view piece) {
      // Stored before it is reported, so the sizes given to chunk add up to the bytes held so far.
      data.append(piece);
      if (progress && progress->chunk) progress->chunk(piece.size());
      return true;
    };
    auto done = https_fetch(url, options, sink);
    // Exceeding max_bytes gets its own text; other errors pass on the fetch layer's.
    if (!done && done.error().kind == FetchError::Kind::TooLarge)
      return std::unexpected(std::string("更新包过大"));
    if (!done) return std::unexpected(done.error().text);
    return data;
  }

 private:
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
    // Points into the caller's manifest, which outlives this call. A platform entry that is not an
    // object counts as missing.
    if (it != platforms->end() && it->is_object()) entry = &*it;
  }
  if (!entry) return std::unexpected("更新清单中没有 " + std::string(target) + " 平台的更新包");
  // Either may come back empty without failing here. check refuses an empty signature in
  // parse_signature and an empty address in starts_with_https.
  r.url = text_field(*entry, "url");
  r.signature = text_field(*entry, "signature");
  r.raw = manifest;
  return r;
}

void ProgressChannel::message(json message) {
  if (closed_) return;
  // The index advances with each message sent: after three messages numbered 0, 1 and 2, the end
  // marker carries 3.
  send_(json{{"index", next_++}, {"message", std::move(message)}});
}

void ProgressChannel::close() {
  if (closed_) return;
  // Set before sending, so the destructor's close after an explicit one does nothing and the end
  // marker goes out once.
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
  // Only a failed fetch moves on to the next endpoint. The first manifest that arrives decides the
  // outcome, even when it is malformed or offers nothing newer. If every fetch fails, the last
  // error is reported.
  for (const auto& endpoint : settings_.endpoints) {
    auto body = fetcher_->get(endpoint, "application/json", 1 << 20, nullptr);
    if (!body) {
      last_error = "获取更新清单失败: " + body.error();
      continue;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value, which must be tested
    // before use.
    json manifest = json::parse(*body, nullptr, false);
    if (manifest.is_discarded()) return std::unexpected(std::string("更新清单格式无效"));
    auto release = BC_TRY(parse_manifest(manifest));
    auto running = parse_version(settings_.current_version);
    auto offered = parse_version(release.version);
    if (!offered) return std::unexpected("更新清单的" + offered.error());
    // Null means no update. It is also the answer when the running version itself cannot be
    // parsed, while an unreadable offered version is an error. The key is looked at only after
    // this, so a bad key goes unreported until something newer is offered.
    if (!running || compare_versions(*offered, *running) <= 0) return json(nullptr);
    // Refused before anything is fetched: a package we could never verify is no update.
    auto key = parse_public_key(settings_.pubkey);
    if (!key) return std::unexpected(key.error());
    auto sig = BC_TRY(parse_signature(release.signature));
    BC_TRY(check_key_id(*key, sig));
    if (!starts_with_https(release.url)) return std::unexpected("更新包地址无效: " + release.url);
    // Taken only now, after the fetch and the checks, so a slow endpoint does not block other
    // calls. Ids start at 1, and each accepted check gets a new one.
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

// The shared pointer keeps the record alive after the lock is released. Its verified_package must
// still be read and written under the mutex.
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
  auto bytes =
      fetcher_->get(pending->release.url, "application/octet-stream", kMaxPackageBytes, &p);
  if (!bytes) return std::unexpected("更新包下载失败: " + bytes.error());
  // Means that the bytes have arrived, not that they were accepted: verification follows and can
  // still fail.
  progress.message({{"event", "Finished"}});
  auto key = parse_public_key(settings_.pubkey);
  if (!key) return std::unexpected(key.error());
  // The pending record holds the signature as manifest text, so it is parsed again here.
  auto sig = BC_TRY(parse_signature(pending->release.signature));
  auto data = std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  // Must precede the next two checks, which trust the comment's version and file fields. The span
  // looks into bytes, so the move below has to wait until all three are done.
  BC_TRY(verify_package(*key, sig, data));
  BC_TRY(check_signed_version(sig, pending->release.version, settings_.current_version));
  BC_TRY(check_signed_file(sig, pending->release.url));
  std::lock_guard lock(mutex_);
  // The one place a package is stored, reached only when every check has passed; install relies on
  // that.
  pending->verified_package = std::move(*bytes);
  return {};
}

std::expected<void, std::string> Updater::install(uint64_t rid) {
  auto pending = find(rid);
  if (!pending) return std::unexpected(std::string("更新对象不存在，请重新检查更新"));
  // Copied under the lock, so the installer start can run without holding it and a concurrent
  // download cannot change the bytes meanwhile.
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
  // The address's file when it is a plain installer name (the name its signature carries),
  // else our own.
  const std::string tail = package_file_name(url);
  // The allowed characters leave out both slashes, the colon and the space, and a leading dot is
  // refused, so the name cannot lead out of its folder. "Brindlecove_1.2.0_x64-setup.exe" is kept;
  // "my setup.exe" is replaced.
  bool plain = !tail.empty() && tail.size() <= 100 && tail.front() != '.';
  for (char c : tail)
    plain &= std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  const std::string lower = common::ascii_lower(tail);
  plain &= lower.ends_with(".exe") || lower.ends_with(".msi");
  // Characters outside letters, digits, '.' and '-' are dropped, not replaced: "1.2.0+5" becomes
  // "1.2.05". The result goes into the folder name and the fallback file name.
  std::string safe_version;
  for (char c : version)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') safe_version += c;
  std::string name =
      plain ? std::string(tail) : std::string(product) + "_" + safe_version + "_x64-setup.exe";
  return std::string(temp_dir) + "\\" + std::string(product) + "-update-" + safe_version + "\\" +
         name;
}

}  // namespace app_shell::updater
