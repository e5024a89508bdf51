#pragma once
// DOS attribute storage of host entries; for platform/ only.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/error.h"
#include "platform/fs.h"

namespace platform::detail {

struct DosRecord {
  uint32_t bits = 0;                  // the settable attribute bits
  std::optional<int64_t> created_ms;  // a creation time set through set_times
};

[[nodiscard]] std::optional<DosRecord> read_dos_record(const std::filesystem::path& host,
                                                       bool is_link);
[[nodiscard]] Status write_dos_record(const std::filesystem::path& host, const DosRecord& rec,
                                      bool is_link);
// The same through an open file (of a regular file, never a link); `host` names it for the
// sidecar.
[[nodiscard]] std::optional<DosRecord> read_dos_record_fd(int fd,
                                                          const std::filesystem::path& host);
[[nodiscard]] Status write_dos_record_fd(int fd, const std::filesystem::path& host,
                                         const DosRecord& rec);
// Keeps the sidecar in step with deletes and renames (xattrs travel with the inode by themselves).
void forget_dos_record(const std::filesystem::path& host);
void move_dos_record(const std::filesystem::path& from, const std::filesystem::path& to);
void reset_attribute_cache();

[[nodiscard]] Result<FileInfo> info_of(const std::filesystem::path& host, bool follow);
FileInfo info_from_statx(const std::filesystem::path& host, const struct statx& sx);
// The attributes info_of gives, for an entry whose own mode (links not followed) is known.
uint32_t entry_attributes(const std::filesystem::path& host, mode_t mode);
// info_from_statx for an entry that is no link, when its record is kept in the extended
// attribute or nowhere; nullopt when it would come from the sidecar, which is keyed by the path
// with every link resolved.
[[nodiscard]] std::optional<FileInfo> info_from_xattr(const std::filesystem::path& host,
                                                      const struct statx& sx);

}  // namespace platform::detail
