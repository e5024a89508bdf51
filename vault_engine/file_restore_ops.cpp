/*
 * Converts between stored Unix times and Windows file times, and puts times and attributes back on
 * disk entries. The path form of restore_file_times opens the file and hands it to the open-file
 * form, which converts and sets. Errors there carry the path, while the two mark functions discard
 * theirs.
 */
#include "vault_engine/file_restore_ops.h"

#include <fmt/format.h>

#include "platform/file_times_extra.h"
#include "platform/fs.h"

namespace vault_engine {

std::optional<uint64_t> unix_to_file_time(uint64_t secs, uint32_t nanos) {
  unsigned __int128 s = secs + nanos / 1'000'000'000u;
  // The product is formed in 128 bits so that a huge second count reaches the range check instead
  // of wrapping. Nanos of 1,500,000,250 carry one second and leave 5,000,002 ticks of 100 ns.
  unsigned __int128 v =
      s * 10'000'000u + (nanos % 1'000'000'000u) / 100u + platform::kFileTimeUnixEpoch;
  if (v > (unsigned __int128)INT64_MAX) return std::nullopt;
  return uint64_t(v);
}

UnixTime file_time_to_unix(uint64_t ft) {
  if (ft < platform::kFileTimeUnixEpoch) return {};
  uint64_t rel = ft - platform::kFileTimeUnixEpoch;
  // 12,345,678 ticks past the epoch give 1 second and 234,567,800 nanoseconds.
  return {rel / 10'000'000u, uint32_t(rel % 10'000'000u) * 100u};
}

namespace {
[[nodiscard]] bool is_regular_file(std::string_view path) {
  auto fi = platform::stat_entry(path);
  return fi && !fi->is_dir() && !fi->is_link();
}
}  // namespace

std::expected<void, std::string> restore_file_times(const platform::File& file,
                                                    std::string_view path, uint64_t secs,
                                                    uint32_t nanos) {
  auto ft = unix_to_file_time(secs, nanos);
  if (!ft)  // a time no real file can carry: refuse rather than set it half
    return std::unexpected(
        fmt::format("恢复时间戳失败 {}: {}", path,
                    platform::OsError{platform::kErrorInvalidParameter}.display()));
  // One stored time serves as both last access and last write.
  if (auto r = platform::set_file_times(file, *ft, *ft); !r)
    return std::unexpected(fmt::format("恢复时间戳失败 {}: {}", path, r.error().display()));
  return {};
}

std::expected<void, std::string> restore_file_times(std::string_view path, uint64_t secs,
                                                    uint32_t nanos) {
  // A path that cannot be examined also counts as success here.
  if (!is_regular_file(path)) return {};
  // A read-only attribute would refuse this write access, so times go back before attributes.
  auto file = platform::File::open(path, platform::OpenMode::ReadWrite);
  if (!file)
    return std::unexpected(
        fmt::format("打开文件以恢复时间戳 {}: {}", path, file.error().display()));
  return restore_file_times(*file, path, secs, nanos);
}

std::expected<void, std::string> restore_attributes(std::string_view path, uint32_t attrs) {
  if (auto r = platform::set_attributes(path, attrs); !r)
    return std::unexpected(fmt::format("恢复文件属性失败 {}: {}", path, r.error().display()));
  return {};
}

void mark_hidden_system(std::string_view path) {
  (void)platform::set_attributes(path, platform::kAttrHidden | platform::kAttrSystem);
}

void mark_attributes_normal(std::string_view path) {
  (void)platform::set_attributes(path, platform::kAttrNormal);
}

}  // namespace vault_engine
