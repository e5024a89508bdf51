#pragma once
// Chunk-sized buffers reused across chunks: a fresh 8 MiB allocation is mapped anew and costs
// thousands of page faults every time, which dominated the pipelines' cost.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace vault_engine {

// Buffers start on a page, so that whole chunks can be written past the file cache.
inline constexpr std::align_val_t kBufferAlign{4096};

struct AlignedFree {
  void operator()(uint8_t* p) const { ::operator delete[](p, kBufferAlign); }
};

inline std::unique_ptr<uint8_t[], AlignedFree> aligned_bytes(size_t n) {
  return std::unique_ptr<uint8_t[], AlignedFree>(
      static_cast<uint8_t*>(::operator new[](n, kBufferAlign)));
}

struct Buffer {
  std::unique_ptr<uint8_t[], AlignedFree> data;
  size_t cap = 0;
  uint8_t* get() const { return data.get(); }
  explicit operator bool() const { return data != nullptr; }
};

class BufferPool {
 public:
  // Buffers of at least `min_pooled` bytes come from (and go back to) the pool, all of
  // `pooled_size` bytes; at most `keep` are kept.
  BufferPool(size_t pooled_size, size_t min_pooled, size_t keep)
      : pooled_size_(pooled_size), min_pooled_(min_pooled), keep_(keep) {}

  Buffer take(size_t need) {
    if (need >= min_pooled_ && need <= pooled_size_) {
      {
        std::lock_guard l(mu_);
        if (!free_.empty()) {
          Buffer b = std::move(free_.back());
          free_.pop_back();
          return b;
        }
      }
      return Buffer{aligned_bytes(pooled_size_), pooled_size_};
    }
    size_t n = need == 0 ? 1 : need;
    return Buffer{aligned_bytes(n), n};
  }

  void give(Buffer b) {
    if (!b || b.cap != pooled_size_) return;
    std::lock_guard l(mu_);
    if (free_.size() < keep_) free_.push_back(std::move(b));
  }

 private:
  size_t pooled_size_, min_pooled_, keep_;
  std::mutex mu_;
  std::vector<Buffer> free_;
};

}  // namespace vault_engine
