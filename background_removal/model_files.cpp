// Provisioning of the runtime files (being written; this version refuses every call).
#include "background_removal/model_files.h"

#include <functional>

namespace background_removal {

const RuntimeFile& runtime_library_file() {
  static const RuntimeFile f{"onnxruntime.dll", 0, "", " AI 推理组件"};
  return f;
}

const RuntimeFile& matting_model_file() {
  static const RuntimeFile f{"birefnet-lite-v1.onnx", 0, "", " AI 模型（约 214 MB，仅一次）"};
  return f;
}

std::expected<std::string, std::string> ensure_model_file(app_shell::EventEmitter&,
                                                          std::string_view, uint64_t,
                                                          std::string_view,
                                                          std::string_view label) {
  return std::unexpected(std::string(label) + "下载失败: not available");
}

std::expected<std::string, std::string> sha256_file(std::string_view) {
  return std::unexpected(std::string("打开文件失败: not available"));
}

size_t VerifiedFileKeyHash::operator()(const VerifiedFileKey& k) const {
  return std::hash<std::string>()(k.path) ^ std::hash<uint64_t>()(k.size);
}

bool VerifiedFileSet::contains(const VerifiedFileKey& key) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(key);
}

void VerifiedFileSet::insert(VerifiedFileKey key) {
  std::lock_guard lock(mutex_);
  keys_.insert(std::move(key));
}

VerifiedFileSet& VERIFIED_MODEL_FILES() {
  static VerifiedFileSet set;
  return set;
}

}  // namespace background_removal
