#pragma once
// The crash-safe write of one file: a temporary "<target>.tmp" beside it, flushed to disk, then
// renamed over the target (and the folder flushed so the rename itself survives a crash).
#include <expected>
#include <string>
#include <string_view>

namespace vault_engine {

// Failures: "创建临时文件失败 {tmp}: {error}", the error text alone for a failed write or flush,
// "原子替换失败 {target}: {error}". The target is either untouched or completely replaced; a
// temporary file left by a failure stays.
[[nodiscard]] std::expected<void, std::string> write_atomic(std::string_view target,
                                                            std::string_view bytes);

}  // namespace vault_engine
