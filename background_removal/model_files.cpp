// Provisioning of the runtime files: the models folder, the one-time download through a ".part"
// file, the size and digest check, and the per-process set of files already checked.
#include "background_removal/model_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "app_shell/https_fetch.h"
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
constexpr long kMaxRedirects = 10;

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

// One GET streamed into the ".part" file.
class Download {
 public:
  Download(app_shell::EventEmitter& app, std::string_view label, uint64_t expected_size,
           std::string part_path)
      : app_(app), label_(label), expected_size_(expected_size), part_(std::move(part_path)) {}

  // Runs the request and copies the body. On success the ".part" file is closed and holds the
  // body; the result is the number of bytes received.
  [[nodiscard]] std::expected<uint64_t, std::string> run(const std::string& url) {
    app_shell::FetchOptions options;
    // The program's environment decides the proxy, as the usual HTTP clients do.
    options.proxy = app_shell::proxy_from_environment();
    options.test_certificate = platform::service_test_certificate();
    options.max_redirects = kMaxRedirects;
    options.buffer_size = kDownloadBufferSize;
    app_shell::FetchSink sink;
    sink.started = [this](std::optional<uint64_t> length) { return start(length); };
    sink.body = [this](std::string_view piece) { return body(piece); };
    auto done = app_shell::https_fetch(url, options, sink);
    file_.close();
    if (error_) return std::unexpected(*error_);
    if (!done) {
      const auto& e = done.error();
      bool interrupted = e.started && e.kind == app_shell::FetchError::Kind::Transfer;
      return std::unexpected(interrupted ? fmt::format("{}下载中断: {}", label_, e.text)
                                         : fmt::format("{}下载失败: {}", label_, e.text));
    }
    return received_;
  }

 private:
  // The response is accepted: the total for the percentages, the ".part" file and the clock.
  [[nodiscard]] bool start(std::optional<uint64_t> length) {
    total_ = !length ? double(expected_size_) : *length == 0 ? 1.0 : double(*length);
    auto f = platform::File::open(part_, platform::OpenMode::Write);
    if (!f) {
      error_ = fmt::format("创建文件失败: {}", f.error().display());
      return false;
    }
    file_ = std::move(*f);
    noted_ = platform::clock().monotonic();
    return true;
  }

  bool body(std::string_view data) {
    auto written = file_.write_all(data);
    if (!written) {
      error_ = fmt::format("写入文件失败: {}", written.error().display());
      return false;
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
    return true;
  }

  app_shell::EventEmitter& app_;
  std::string label_;
  uint64_t expected_size_;
  std::string part_;
  platform::File file_;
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

std::string approximate_size_text(uint64_t bytes) {
  constexpr uint64_t kKib = 1024;
  constexpr uint64_t kMib = kKib * kKib;
  if (bytes >= kMib) return fmt::format("{} MB", (bytes + kMib / 2) / kMib);
  return fmt::format("{} KB", (bytes + kKib - 1) / kKib);
}

const RuntimeFile& matting_model_file() {
  // The size the user is told is the one the download is checked against, so it follows the
  // model this build releases.
  static const std::string label =
      fmt::format(" AI 模型（约 {}，仅一次）", approximate_size_text(kReleaseModelSize));
  static const RuntimeFile f{"birefnet-lite-v1.onnx", kReleaseModelSize, kReleaseModelSha256,
                             label};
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
