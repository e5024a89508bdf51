#pragma once
// The ONNX Runtime library and the segmentation model: downloaded once per user from the maker's
// web service into "%LOCALAPPDATA%\Brindlecove\models", checked against the size and SHA-256 this
// build releases, and reused afterwards. A present file that does not match is never loaded.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "app_shell/ipc.h"

namespace background_removal {

// One runtime file as this build releases it: the arguments of `ensure_model_file`.
struct RuntimeFile {
  std::string_view name;    // file name in the models folder and on the web service
  uint64_t size = 0;        // bytes
  std::string_view sha256;  // 64 lower-case hexadecimal characters
  std::string_view label;   // names the file in messages; begins with a space
};
// "onnxruntime.dll", " AI 推理组件"
const RuntimeFile& runtime_library_file();
// "birefnet-lite-v1.onnx", " AI 模型（约 <size>，仅一次）" with the released model's size
const RuntimeFile& matting_model_file();
// A download size as the user is told it: whole MB (MiB, rounded) from 1 MiB on, else whole KB
// rounded up.
std::string approximate_size_text(uint64_t bytes);

// Makes sure `file_name` is in the models folder and matches `expected_size` and
// `expected_sha256` (case ignored), downloading it when absent; answers its full path or a
// message for the user. Sends the "download" and "verify" stages of "matting-progress" while it
// downloads. Blocking; one provisioning of a given file at a time per process.
[[nodiscard]] std::expected<std::string, std::string> ensure_model_file(
    app_shell::EventEmitter& app, std::string_view file_name, uint64_t expected_size,
    std::string_view expected_sha256, std::string_view label);

// SHA-256 of the file's content as 64 lower-case hexadecimal characters, or a message.
[[nodiscard]] std::expected<std::string, std::string> sha256_file(std::string_view path);

// A file that was found present and passed the check in this process.
struct VerifiedFileKey {
  std::string path;                // the target path
  uint64_t size = 0;               // length when verified
  unsigned __int128 modified = 0;  // last-write time, ns since 1970-01-01 UTC; 0 for earlier times
  bool operator==(const VerifiedFileKey&) const = default;
};
struct VerifiedFileKeyHash {
  size_t operator()(const VerifiedFileKey& k) const;
};

// The process-wide set of verified files. Keys are only ever added; the lock is held for one
// lookup or one insertion, never while a file is read or downloaded.
class VerifiedFileSet {
 public:
  bool contains(const VerifiedFileKey& key) const;
  void insert(VerifiedFileKey key);

 private:
  mutable std::mutex mutex_;
  std::unordered_set<VerifiedFileKey, VerifiedFileKeyHash> keys_;
};
// Created empty on first use; lives until the process ends and is never stored.
VerifiedFileSet& VERIFIED_MODEL_FILES();

}  // namespace background_removal
