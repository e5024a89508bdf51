#pragma once
// How a failed crash-safe write of the container's own files (shell, header, manifest, journal,
// credential) reads: platform::write_file_atomic with these texts.
#include "platform/fs.h"

namespace vault_engine {

// "创建临时文件失败 {target}.tmp: {error}", the error text alone for a failed write or flush,
// "原子替换失败 {target}: {error}".
inline constexpr platform::AtomicWriteTexts kContainerWriteTexts{
    .create = "创建临时文件失败 {0}.tmp: {1}",
    .write = "{1}",
    .flush = "{1}",
    .replace = "原子替换失败 {0}: {1}",
};

}  // namespace vault_engine
