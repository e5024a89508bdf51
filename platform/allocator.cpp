#include "platform/allocator.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace platform {

namespace {

constexpr size_t kAlign = 64;                   // what vector code expects of a tensor
constexpr size_t kLargePage = size_t{2} << 20;  // the x86-64 and arm64 (4 KiB base) large page
// The part of the heap made at start and advised for large pages: what decoding a photo of some
// 12 megapixels and making its icons touches.
constexpr size_t kAdvisedHeapBytes = size_t{16} << 20;
// The heap below the advised part's first large-page boundary, held for the life of the process.
void* g_below_boundary = nullptr;

constexpr size_t round_up(size_t n, size_t to) {
  return (n + to - 1) / to * to;
}

}  // namespace

void keep_freed_memory_for_reuse() {
  // Blocks up to 32 MiB come from the heap (a 4000x3000 RGB picture is 36 MiB and still gets its
  // own mapping), and up to 64 MiB of free heap top stays with the process.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // The heap grown once and the new part advised for 2 MiB pages, then given back to the heap,
  // which keeps it: the buffers of the first image work come from there, one fault per 2 MiB
  // instead of one per 4 KiB page (each fault costs tens of microseconds on a virtual machine).
  // Only whole, aligned 2 MiB extents can take a large page, so the stretch below the first
  // boundary stays taken (address space only, never touched) and what follows starts on it.
  if (void* grown = std::malloc(kAdvisedHeapBytes + kLargePage)) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(grown);
    const uintptr_t from = round_up(at, kLargePage);
    const uintptr_t to = from + kAdvisedHeapBytes;
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    std::free(grown);
    // The freed block is the heap's top, and the next request is cut from its start; the
    // allocator's own header of the block after it lies just below the boundary.
    constexpr size_t kHeader = 2 * sizeof(size_t);
    if (from - at > 2 * kHeader) g_below_boundary = std::malloc(from - at - kHeader);
  }
}

void advise_large_pages(const void* p, size_t bytes) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (bytes < kLargePage || at > UINTPTR_MAX - bytes) return;
  const uintptr_t from = round_up(at, kLargePage), to = (at + bytes) / kLargePage * kLargePage;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void reserve_in_large_pages(std::vector<uint8_t>& buffer, size_t bytes) {
  buffer.reserve(bytes);
  advise_large_pages(buffer.data(), buffer.capacity());
}

BlockPool::~BlockPool() {
  for (const auto& [start, region] : regions_) munmap(start, region.size);
}

bool BlockPool::map_region(size_t bytes, bool large) {
  if (bytes > SIZE_MAX - 2 * kLargePage) return false;
  const size_t needed = round_up(bytes, kLargePage);
  size_t size = std::max(needed, large ? kLargeRegionBytes : kSmallRegionBytes);
  // Over-map by one large page so that the region can start on a large-page boundary: only whole,
  // aligned 2 MiB extents can be backed by a large page. The mapping only reserves address space
  // until it is touched; where the system refuses that much, just what the request needs.
  void* raw = MAP_FAILED;
  for (;;) {
    raw = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw != MAP_FAILED || size == needed) break;
    size = needed;
  }
  if (raw == MAP_FAILED) return false;
  const size_t span = size + kLargePage;
  char* base = static_cast<char*>(raw);
  char* start = reinterpret_cast<char*>(round_up(reinterpret_cast<uintptr_t>(base), kLargePage));
  if (start > base) munmap(base, start - base);
  if (char* end = start + size; end < base + span) munmap(end, base + span - end);
  // Only advice: refused where the kernel has no large pages, and then the pool still reuses.
  madvise(start, size, MADV_HUGEPAGE);
  regions_[start] = Region{size, large};
  blocks_[start] = Block{size, start, true, large};
  free_sizes_[large].emplace(size, start);
  return true;
}

void* BlockPool::allocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < kSmallBytes) return std::aligned_alloc(kAlign, round_up(bytes, kAlign));
  if (bytes > SIZE_MAX - kAlign) return nullptr;
  const size_t n = round_up(bytes, kAlign);
  const bool large = n >= kLargeBytes;
  FreeSizes& free_sizes = free_sizes_[large];
  std::lock_guard lock(mutex_);
  auto fit = free_sizes.lower_bound({n, nullptr});  // the smallest free block that holds n
  if (fit == free_sizes.end()) {
    if (!map_region(n, large)) return nullptr;
    fit = free_sizes.lower_bound({n, nullptr});
  }
  char* at = fit->second;
  free_sizes.erase(fit);
  Block& block = blocks_.at(at);
  if (const size_t rest = block.size - n; rest >= kSmallBytes) {
    blocks_[at + n] = Block{rest, block.region, true, large};
    free_sizes.emplace(rest, at + n);
    block.size = n;
  }
  block.free = false;
  in_use_ += block.size;
  peak_in_use_ = std::max(peak_in_use_, in_use_);
  return at;
}

void BlockPool::release(void* p) {
  if (!p) return;
  {
    std::lock_guard lock(mutex_);
    if (auto it = blocks_.find(static_cast<char*>(p)); it != blocks_.end()) {
      if (!it->second.free) mark_free(it);
      return;
    }
  }
  std::free(p);  // a small block from the heap
}

void BlockPool::mark_free(std::map<char*, Block>::iterator it) {
  FreeSizes& free_sizes = free_sizes_[it->second.large];
  in_use_ -= it->second.size;
  it->second.free = true;
  // Merge with free neighbours of the same region, so that later, larger requests fit.
  if (auto next = std::next(it); next != blocks_.end() && next->second.free &&
                                 next->second.region == it->second.region &&
                                 it->first + it->second.size == next->first) {
    free_sizes.erase({next->second.size, next->first});
    it->second.size += next->second.size;
    blocks_.erase(next);
  }
  if (it != blocks_.begin()) {
    if (auto prev = std::prev(it); prev->second.free && prev->second.region == it->second.region &&
                                   prev->first + prev->second.size == it->first) {
      free_sizes.erase({prev->second.size, prev->first});
      prev->second.size += it->second.size;
      blocks_.erase(it);
      it = prev;
    }
  }
  free_sizes.emplace(it->second.size, it->first);
}

size_t BlockPool::trim() {
  std::lock_guard lock(mutex_);
  size_t returned = 0;
  for (auto r = regions_.begin(); r != regions_.end();) {
    auto b = blocks_.find(r->first);
    if (b != blocks_.end() && b->second.free && b->second.size == r->second.size) {
      free_sizes_[r->second.large].erase({b->second.size, b->first});
      blocks_.erase(b);
      munmap(r->first, r->second.size);
      returned += r->second.size;
      r = regions_.erase(r);
    } else {
      ++r;
    }
  }
  return returned;
}

BlockPool::Stats BlockPool::stats() const {
  std::lock_guard lock(mutex_);
  Stats s;
  for (const auto& [start, region] : regions_) s.mapped += region.size;
  s.in_use = in_use_;
  s.peak_in_use = peak_in_use_;
  s.regions = regions_.size();
  return s;
}

}  // namespace platform
