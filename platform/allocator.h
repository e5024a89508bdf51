#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace platform {

// Keeps freed heap memory for reuse instead of handing every large buffer back to the system.
// Image work allocates and frees buffers of a few MiB in turn; returned to the system, each one
// is faulted in page by page again on its next use, which costs more than the work on it. Call
// once, at process start, before threads exist.
void keep_freed_memory_for_reuse();

// Asks the kernel to back the untouched buffer [p, p + bytes) with 2 MiB pages where it can (the
// whole 2 MiB extents inside it): a picture-sized buffer written for the first time then costs
// one page fault per 2 MiB instead of one per 4 KiB. Only advice; call before the first write.
void advise_large_pages(const void* p, size_t bytes);
// Reserves room for `bytes` in a buffer, advised as above before its new room is written: fill it
// afterwards (resize, assign, insert).
void reserve_in_large_pages(std::vector<uint8_t>& buffer, size_t bytes);

// Memory for a compute engine that allocates hundreds of MiB of buffers per call and frees them
// again: blocks are carved out of large anonymous mappings that the kernel may back with 2 MiB
// pages, and freed blocks are merged with their free neighbours and kept for the next call.
// Taking 1 GB in 4 KiB pages costs a quarter of a million page faults; in 2 MiB pages, about five
// hundred. Where the kernel gives no large pages the blocks are still kept and reused. Blocks are
// 64-byte aligned; small requests go to the heap. Thread-safe.
//
// Blocks of a few MiB and up share one large mapping, and smaller ones live apart, so that a
// short-lived small block never splits the space two large neighbours leave: on a segmentation
// model's run that keeps the memory touched a third lower than one pool for all sizes. Only what
// is touched takes memory: a mapping's untouched tail costs address space alone.
class BlockPool {
 public:
  // Requests below this many bytes are served by the heap.
  static constexpr size_t kSmallBytes = 4096;
  // Blocks of this many bytes and more are large.
  static constexpr size_t kLargeBytes = size_t{4} << 20;
  // A new mapping for small blocks, and one for large blocks, is at least this large (more when
  // one request needs more).
  static constexpr size_t kSmallRegionBytes = size_t{64} << 20;
  static constexpr size_t kLargeRegionBytes = size_t{1} << 30;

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
    bool large = false;  // of a mapping for large blocks
  };
  struct Region {
    size_t size = 0;
    bool large = false;
  };
  using FreeSizes = std::set<std::pair<size_t, char*>>;  // smallest first
  [[nodiscard]] bool map_region(size_t bytes, bool large);
  void mark_free(std::map<char*, Block>::iterator it);

  mutable std::mutex mutex_;
  std::map<char*, Region> regions_;
  std::map<char*, Block> blocks_;  // every block of every region, by address
  FreeSizes free_sizes_[2];        // the free ones, of small and of large mappings
  size_t in_use_ = 0;
  size_t peak_in_use_ = 0;
};

}  // namespace platform
