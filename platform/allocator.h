#pragma once
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace platform {

// Keeps freed heap memory for reuse instead of handing every large buffer back to the system.
// Image work allocates and frees buffers of a few MiB in turn; returned to the system, each one
// is faulted in page by page again on its next use, which costs more than the work on it. Call
// once, at process start, before threads exist.
void keep_freed_memory_for_reuse();

// Memory for a compute engine that allocates hundreds of MiB of buffers per call and frees them
// again: blocks are carved out of large anonymous mappings that the kernel may back with 2 MiB
// pages, and freed blocks are merged with their free neighbours and kept for the next call.
// Taking 1 GB in 4 KiB pages costs a quarter of a million page faults; in 2 MiB pages, about five
// hundred. Where the kernel gives no large pages the blocks are still kept and reused. Blocks are
// 64-byte aligned; small requests go to the heap. Thread-safe.
class BlockPool {
 public:
  // Requests below this many bytes are served by the heap.
  static constexpr size_t kSmallBytes = 4096;
  // A new mapping is at least this large (more when one request needs more).
  static constexpr size_t kRegionBytes = size_t{64} << 20;

  BlockPool() = default;
  ~BlockPool();  // unmaps everything, in use or not
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // nullptr for 0 bytes and when the system has no memory left.
  void* allocate(size_t bytes);
  // Takes back a block from allocate (nullptr is ignored).
  void release(void* block);
  // Hands every mapping with no block in use back to the system; answers the bytes returned.
  size_t trim();

  struct Stats {
    size_t mapped = 0;  // bytes of the mappings held
    size_t in_use = 0;  // bytes of the blocks handed out from them
    size_t peak_in_use = 0;
    size_t regions = 0;
  };
  Stats stats() const;

 private:
  struct Block {
    size_t size = 0;
    char* region = nullptr;
    bool free = false;
  };
  struct Region {
    size_t size = 0;
  };
  bool map_region(size_t bytes);
  void mark_free(std::map<char*, Block>::iterator it);

  mutable std::mutex mutex_;
  std::map<char*, Region> regions_;
  std::map<char*, Block> blocks_;                  // every block of every region, by address
  std::set<std::pair<size_t, char*>> free_sizes_;  // the free ones, smallest first
  size_t in_use_ = 0;
  size_t peak_in_use_ = 0;
};

}  // namespace platform
