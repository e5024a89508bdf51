#include "vault_engine/staging.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/container_records.h"
#include "vault_engine/path_rules.h"
#include "vault_engine/vault_keys.h"
#include "vault_store/library_catalog.h"

namespace vault_engine {

namespace {

// The user's records of lock jobs: one file per job, so that two programs of one account never
// write the same file.
std::string records_dir() {
  return platform::join(vault_store::vault_data_dir(), "vault_jobs");
}

// A job id as the records and the folder names carry it: 32 lower-case hex digits.
[[nodiscard]] bool is_job_id(std::string_view id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What a container's staging holds: the files of pack_container and their temporary forms.
[[nodiscard]] bool container_file_name(std::string_view name) {
  for (std::string_view f : {kPayloadFile, kPayloadTmpFile, kManifestFile, kHeaderFile})
    if (name == f || name == std::string(f) + ".tmp") return true;
  return false;
}

// The folder carries the mark with this token, in a file (not a link) of its own.
[[nodiscard]] bool marked_with(const std::string& folder, std::string_view token) {
  const std::string mark = platform::join(folder, kStagingMark);
  auto info = platform::stat_entry(mark);
  if (!info || info->is_dir() || info->is_link()) return false;
  auto text = platform::read_file(mark);
  return text && !token.empty() && *text == token;
}

// The staging folder "pending" of an earlier version, holding nothing but a container's files
// (ciphertext of a lock that never finished).
void remove_legacy_staging(const std::string& root) {
  const std::string staging = platform::join(root, "pending");
  auto info = platform::stat_entry(staging);
  if (!info || !info->is_dir() || info->is_link()) return;
  auto list = platform::list_dir(staging);
  if (!list) return;
  for (const auto& e : *list)
    if (e.info.is_dir() || e.info.is_link() || !container_file_name(e.name)) return;
  std::ignore = remove_tree(staging);
}

}  // namespace

bool is_staging_name(std::string_view name) {
  return name == "pending" ||
         (name.starts_with(kStagingPrefix) && is_job_id(name.substr(kStagingPrefix.size())));
}

std::expected<StagingFolder, std::string> StagingFolder::make(std::string_view root) {
  StagingFolder s;
  s.root_ = std::string(root);
  s.id_ = common::hex_lower(random_bytes(16));
  const std::string token = common::hex_lower(random_bytes(16));
  const std::string name = std::string(kStagingPrefix) + s.id_;
  s.path_ = platform::join(root, name);
  s.record_ = platform::join(records_dir(), s.id_ + ".json");
  // The record comes first: a folder made after it is always one the clean-up can find. Without
  // it (the data folder cannot be written) the folder holds only ciphertext that stays until
  // the user removes it, which is no reason to refuse the lock.
  nlohmann::ordered_json rec;
  rec["id"] = s.id_;
  rec["root"] = common::sanitize_utf8(root);
  rec["token"] = token;
  rec["started"] = platform::unix_now_secs();
  if (!platform::create_dir_all(records_dir()) ||
      !platform::write_file_atomic(s.record_, rec.dump()))
    s.record_.clear();
  s.done_ = false;
  auto lock = EntryLock::take(root, name, JobKind::Lock, "");
  if (!lock) return std::unexpected(lock.error());
  s.lock_ = std::move(*lock);
  if (auto c = platform::create_dir(s.path_); !c)
    return std::unexpected(fmt::format("创建容器目录失败: {}", c.error().display()));
  if (auto w = platform::write_file(platform::join(s.path_, kStagingMark), token); !w)
    return std::unexpected(fmt::format("创建容器目录失败: {}", w.error().display()));
  return s;
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : root_(std::move(other.root_)),
      id_(std::move(other.id_)),
      path_(std::move(other.path_)),
      record_(std::move(other.record_)),
      lock_(std::move(other.lock_)),
      done_(other.done_) {
  other.done_ = true;  // the moved-from one owns nothing any more
}

StagingFolder::~StagingFolder() {
  if (!done_) abandon();
}

void StagingFolder::forget() {
  if (!record_.empty()) (void)platform::remove_file(record_);
  done_ = true;
}

void StagingFolder::renamed_to(std::string_view container) {
  if (done_) return;
  (void)platform::remove_file(platform::join(container, kStagingMark));
  lock_.release_with_entry();
  forget();
}

void StagingFolder::abandon() {
  if (done_) return;
  // Only what this job made: the folder it marked.
  if (!path_.empty() && platform::stat_entry(path_) && !remove_tree(path_)) {
    lock_.release();
    done_ = true;  // the record stays, for the next start
    return;
  }
  lock_.release_with_entry();
  forget();
}

void remove_dead_staging_folders(const std::vector<std::string>& roots) {
  if (auto list = platform::list_dir(records_dir())) {
    for (const auto& e : *list) {
      if (e.info.is_dir() || !e.name.ends_with(".json")) continue;
      const std::string id = e.name.substr(0, e.name.size() - 5);
      const std::string record = platform::join(records_dir(), e.name);
      if (!is_job_id(id)) continue;
      auto text = platform::read_file(record);
      nlohmann::json j = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
      auto field = [&j](const char* key) {
        auto it = j.is_object() ? j.find(key) : j.end();
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      const std::string root = field("root"), token = field("token");
      auto it = j.is_object() ? j.find("id") : j.end();
      if (it == j.end() || !it->is_string() || it->get<std::string>() != id ||
          !is_drive_folder_path(root)) {
        (void)platform::remove_file(record);  // names nothing this program could have made
        continue;
      }
      // A library that is not there now (a drive unplugged) is looked at again next time.
      if (!platform::is_directory(root)) continue;
      const std::string name = std::string(kStagingPrefix) + id;
      auto lock = EntryLock::take_if_free(root, name, JobKind::Cleanup);
      if (!lock) continue;  // its job is still at work
      const std::string staging = platform::join(root, name);
      auto info = platform::stat_entry(staging);
      // A folder of that name without the job's mark is not the job's: it stays, and the record
      // goes.
      if (info && info->is_dir() && !info->is_link() && marked_with(staging, token) &&
          !remove_tree(staging)) {
        lock->release();
        continue;
      }
      lock->release_with_entry();
      (void)platform::remove_file(record);
    }
  }
  for (const auto& root : roots) remove_legacy_staging(root);
}

}  // namespace vault_engine
