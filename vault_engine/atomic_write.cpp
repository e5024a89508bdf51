#include "vault_engine/atomic_write.h"

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/path.h"

namespace vault_engine {

std::expected<void, std::string> write_atomic(std::string_view target, std::string_view bytes) {
  std::string tmp = std::string(target) + ".tmp";
  auto file = platform::File::open(tmp, platform::OpenMode::Write);
  if (!file)
    return std::unexpected(fmt::format("创建临时文件失败 {}: {}", tmp, file.error().display()));
  if (auto w = file->write_all(bytes); !w) return std::unexpected(w.error().display());
  if (auto f = file->flush(); !f) return std::unexpected(f.error().display());
  file->close();
  if (auto r = platform::rename(tmp, target, true); !r)
    return std::unexpected(fmt::format("原子替换失败 {}: {}", target, r.error().display()));
  // The new name is durable only once its folder is flushed; the content already is, so a
  // failure here leaves at worst the old file after a power loss.
  if (std::string dir = platform::parent(target); !dir.empty()) (void)platform::flush_path(dir);
  return {};
}

}  // namespace vault_engine
