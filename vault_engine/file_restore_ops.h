#pragma once
// Putting stored times and attributes back on restored entries.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class File;
}

namespace vault_engine {

// Windows file time of Unix seconds and nanoseconds (whole seconds of the nanoseconds carried
// over, the last two digits dropped); none when it does not fit a non-negative signed 64-bit value.
[[nodiscard]] std::optional<uint64_t> unix_to_file_time(uint64_t secs, uint32_t nanos);
// The stored form of a file time: Unix seconds and nanoseconds, 0 and 0 before 1970.
struct UnixTime {
  uint64_t secs = 0;
  uint32_t nanos = 0;
};
UnixTime file_time_to_unix(uint64_t file_time);

// Sets last-access and last-write of a regular file; any other path succeeds untouched.
// "打开文件以恢复时间戳 {}: {}" / "恢复时间戳失败 {}: {}".
[[nodiscard]] std::expected<void, std::string> restore_file_times(std::string_view path,
                                                                  uint64_t secs, uint32_t nanos);
// The same on a file this process holds open for writing.
[[nodiscard]] std::expected<void, std::string> restore_file_times(const platform::File& file,
                                                                  std::string_view path,
                                                                  uint64_t secs, uint32_t nanos);
// "恢复文件属性失败 {}: {}".
[[nodiscard]] std::expected<void, std::string> restore_attributes(std::string_view path,
                                                                  uint32_t attrs);
// HIDDEN|SYSTEM (6) and NORMAL (0x80); failures are ignored.
void mark_hidden_system(std::string_view path);
void mark_attributes_normal(std::string_view path);

// The names the rest of the vault uses for the same operations.
[[nodiscard]] inline std::expected<void, std::string> restore_file_attributes(std::string_view path,
                                                                              uint32_t attrs) {
  return restore_attributes(path, attrs);
}
inline void set_hidden_system(std::string_view path) {
  mark_hidden_system(path);
}
inline void set_normal_attributes(std::string_view path) {
  mark_attributes_normal(path);
}

}  // namespace vault_engine
