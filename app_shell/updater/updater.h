#pragma once
// The shell's updater: reads the update manifest, offers a newer version as a resource the page
// holds by id, downloads its package with progress, checks the package's signature against the
// configured key and only then hands it to its installer (through platform/'s process layer).
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app_shell::updater {

// The manifest's target this program installs.
inline constexpr std::string_view kTarget = "windows-x86_64";
// Largest package taken; a larger answer is cut off as a failed download.
inline constexpr uint64_t kMaxPackageBytes = 512ull << 20;

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::string product_name = "Brindlecove";
  std::optional<std::string> ca_file;  // a test run's trusted certificate (host path)
};

// What the manifest says of one release for our target.
struct Release {
  std::string version, notes, date, url, signature;
  nlohmann::json raw;
};
// Reads the published manifest format: {version, notes, pub_date, platforms: {target: {url,
// signature}}}.
[[nodiscard]] std::expected<Release, std::string> parse_manifest(const nlohmann::json& manifest,
                                                                 std::string_view target = kTarget);

// HTTPS GET. `started` gets the announced length (if any) before the first chunk; `chunk` gets
// each piece's size as it arrives.
class Fetcher {
 public:
  struct Progress {
    std::function<void(std::optional<uint64_t> content_length)> started;
    std::function<void(size_t chunk_length)> chunk;
  };
  virtual ~Fetcher() = default;
  [[nodiscard]] virtual std::expected<std::string, std::string> get(const std::string& url,
                                                                    std::string_view accept,
                                                                    uint64_t max_bytes,
                                                                    const Progress* progress) = 0;
};
std::unique_ptr<Fetcher> make_curl_fetcher(std::optional<std::string> ca_file);

// The page's progress channel: each message goes out with the next running index, and closing
// sends the end marker once; the page hands them on strictly in index order.
class ProgressChannel {
 public:
  using Send = std::function<void(nlohmann::json raw)>;
  explicit ProgressChannel(Send send) : send_(std::move(send)) {}
  ~ProgressChannel() { close(); }
  void message(nlohmann::json message);
  void close();

 private:
  Send send_;
  uint64_t next_ = 0;
  bool closed_ = false;
};

class Updater {
 public:
  // Saves the verified package and starts its installer; answers the failure text.
  using StartInstaller = std::function<std::expected<void, std::string>(
      const std::string& package, const std::string& version, const std::string& url)>;
  Updater(Settings settings, std::unique_ptr<Fetcher> fetcher, StartInstaller start_installer);

  // Null when no newer version is offered, else {rid, currentVersion, version, date, body,
  // rawJson}. A release signed with another key is refused here already.
  [[nodiscard]] std::expected<nlohmann::json, std::string> check();
  // Fetches and verifies the package (Started, Progress…, Finished on the channel): our key's
  // signature, naming the offered version.
  [[nodiscard]] std::expected<void, std::string> download(uint64_t rid, ProgressChannel& progress);
  // Saves a verified package and starts its installer.
  [[nodiscard]] std::expected<void, std::string> install(uint64_t rid);
  [[nodiscard]] std::expected<void, std::string> download_and_install(uint64_t rid,
                                                                      ProgressChannel& progress);

 private:
  struct Pending {
    Release release;
    std::optional<std::string> verified_package;
  };
  std::shared_ptr<Pending> find(uint64_t rid);

  Settings settings_;
  std::unique_ptr<Fetcher> fetcher_;
  StartInstaller start_installer_;
  std::mutex mutex_;
  uint64_t next_rid_ = 1;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
};

// The Windows path the package is saved under before its installer starts.
std::string package_path(std::string_view temp_dir, std::string_view product,
                         std::string_view version, std::string_view url);

}  // namespace app_shell::updater
