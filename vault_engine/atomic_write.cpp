/*
 * Forwards a whole-content file write to vault_management with this engine's error wording; a
 * failed write or flush passes on the bare error text alone.
 */
#include "vault_engine/atomic_write.h"

#include "vault_store/atomic_write.h"

namespace vault_engine {

std::expected<void, std::string> write_atomic(std::string_view target, std::string_view bytes) {
  static constexpr vault_management::AtomicWriteTexts kTexts{
      .create = "创建临时文件失败 {0}.tmp: {1}",
      .write = "{1}",
      .flush = "{1}",
      .replace = "原子替换失败 {0}: {1}",
  };
  return vault_management::write_atomic(target, bytes, kTexts);
}

}  // namespace vault_engine
