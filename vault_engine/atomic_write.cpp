#include "vault_engine/atomic_write.h"

#include <fmt/format.h>

#include "platform/fs.h"

namespace vault_engine {

std::expected<void, std::string> write_atomic(std::string_view target, std::string_view bytes) {
  using Step = platform::AtomicWriteStep;
  auto done = platform::write_file_atomic_steps(target, bytes, /*keep_temp_on_failure=*/true);
  if (done) return {};
  const std::string error = done.error().error.display();
  switch (done.error().step) {
    case Step::Create:
      return std::unexpected(fmt::format("创建临时文件失败 {}.tmp: {}", target, error));
    case Step::Write:
    case Step::Flush:
      return std::unexpected(error);
    case Step::Replace:
      break;
  }
  return std::unexpected(fmt::format("原子替换失败 {}: {}", target, error));
}

}  // namespace vault_engine
