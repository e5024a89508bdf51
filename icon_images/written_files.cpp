#include "icon_images/written_files.h"

#include <mutex>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_paths.h"
#include "icon_images/output_paths.h"
#include "platform/path.h"

namespace icon_images {

namespace {

// Far more than the tool pages hold at once (a queue of 50 and the current picture each).
constexpr size_t kMaxEntries = 500;

struct Entry {
  std::string path;  // canonical
  uint64_t size = 0;
  int64_t modified_ms = 0;
};

std::mutex g_record_mutex;

std::vector<Entry> read_record() {
  std::vector<Entry> entries;
  auto text = platform::read_file(written_record_path());
  if (!text) return entries;
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_array()) return entries;
  for (const auto& e : json) {
    if (!e.is_object()) continue;
    auto path = e.find("path");
    auto size = e.find("size");
    auto modified = e.find("modified_ms");
    if (path == e.end() || !path->is_string() || size == e.end() || !size->is_number_unsigned() ||
        modified == e.end() || !modified->is_number_integer())
      continue;
    entries.push_back({path->get<std::string>(), size->get<uint64_t>(), modified->get<int64_t>()});
  }
  return entries;
}

void write_record(const std::vector<Entry>& entries) {
  nlohmann::json json = nlohmann::json::array();
  for (const auto& e : entries)
    json.push_back({{"path", e.path}, {"size", e.size}, {"modified_ms", e.modified_ms}});
  const std::string file = written_record_path();
  if (!platform::create_dir_all(platform::parent(file))) return;
  // Whole or not at all for a reader, but not flushed to disk: every made picture writes it, and
  // losing it in a crash costs only the previews of the next start.
  const std::string temp = file + ".tmp";
  if (!platform::write_file(temp, json.dump()) || !platform::rename(temp, file))
    std::ignore = platform::remove_file(temp);
}

// Among the tools' results: what the record may grant. A copy the user saved elsewhere was
// chosen in a dialog of its run, and is not shown again.
bool among_results(std::string_view canonical) {
  auto root = output_root();
  if (!root) return false;
  auto resolved = platform::canonicalize_for_create(*root);
  return resolved && platform::path_starts_with(canonical, *resolved) &&
         !platform::path_equals(canonical, *resolved);
}

// Whether the file at the entry's place is still the one written: a file, no link, the same size
// and time of change.
bool unchanged(const Entry& e) {
  auto info = platform::stat_entry(e.path);
  return info && !info->is_dir() && !info->is_link() && info->size == e.size &&
         info->modified_unix_ms == e.modified_ms;
}

}  // namespace

std::string written_record_path() {
  return platform::join(core::app_data_dir(), "written_files.json");
}

void remember_written(std::string_view path, const platform::File& file) {
  auto canonical = platform::canonicalize(path);
  auto info = file.info();
  if (!canonical || !info || !among_results(*canonical)) return;
  std::lock_guard lock(g_record_mutex);
  auto entries = read_record();
  std::erase_if(entries, [&](const Entry& e) { return platform::path_equals(e.path, *canonical); });
  entries.push_back({*canonical, info->size, info->modified_unix_ms});
  if (entries.size() > kMaxEntries)
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
  write_record(entries);
}

void restore_written(app_shell::PickedPaths& picked) {
  std::lock_guard lock(g_record_mutex);
  const auto entries = read_record();
  std::vector<Entry> kept;
  for (const auto& e : entries) {
    if (!platform::is_absolute(e.path) || !among_results(e.path) || !unchanged(e)) continue;
    picked.record_written(e.path);
    kept.push_back(e);
  }
  if (kept.size() != entries.size()) write_record(kept);
}

}  // namespace icon_images
