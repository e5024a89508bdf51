// The block pool: alignment, reuse of freed blocks, merging of free neighbours, trimming, and
// many threads at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/allocator.h"

namespace {

using platform::BlockPool;
constexpr size_t MiB = size_t{1} << 20;

bool aligned64(const void* p) {
  return reinterpret_cast<uintptr_t>(p) % 64 == 0;
}

TEST(BlockPool, EverySizeIsAlignedWritableAndCounted) {
  struct Case {
    size_t bytes;
    bool from_pool;  // else from the heap
  };
  const Case cases[] = {{1, false},
                        {63, false},
                        {BlockPool::kSmallBytes - 1, false},
                        {BlockPool::kSmallBytes, true},
                        {4097, true},
                        {BlockPool::kLargeBytes - 1, true},
                        {BlockPool::kLargeBytes, true},
                        {BlockPool::kSmallRegionBytes + 1, true}};
  BlockPool pool;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    void* p = pool.allocate(c.bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned64(p));
    std::memset(p, 0xA5, c.bytes);
    const auto s = pool.stats();
    if (c.from_pool) {
      EXPECT_GE(s.in_use, c.bytes);
      EXPECT_LT(s.in_use, c.bytes + 64);
      EXPECT_GE(s.mapped, c.bytes);
    } else {
      EXPECT_EQ(s.in_use, 0u);
    }
    pool.release(p);
    EXPECT_EQ(pool.stats().in_use, 0u);
  }
  EXPECT_EQ(pool.allocate(0), nullptr);
  pool.release(nullptr);
  // More than one mapping's worth gets a mapping of its own (touched only at its ends here).
  auto* huge = static_cast<uint8_t*>(pool.allocate(BlockPool::kLargeRegionBytes + MiB));
  ASSERT_NE(huge, nullptr);
  huge[0] = huge[BlockPool::kLargeRegionBytes + MiB - 1] = 7;
  pool.release(huge);
}

TEST(BlockPool, FreedBlockIsReusedWithoutNewMemory) {
  BlockPool pool;
  void* a = pool.allocate(8 * MiB);
  void* keep = pool.allocate(8 * MiB);
  const auto mapped = pool.stats().mapped;
  pool.release(a);
  for (int round = 0; round < 3; ++round) {
    void* again = pool.allocate(8 * MiB);
    EXPECT_EQ(again, a);
    pool.release(again);
  }
  EXPECT_EQ(pool.stats().mapped, mapped);
  pool.release(keep);
}

// Three neighbours a, b, c at the start of one mapping; whatever the order of release, freed
// neighbours merge, so a request for their joint size fits where they were.
TEST(BlockPool, FreeNeighboursMerge) {
  const std::vector<std::vector<int>> orders = {{0, 1}, {1, 0}, {0, 2, 1}, {2, 0, 1}, {1, 2, 0}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    BlockPool pool;
    char* blocks[3];
    for (auto*& b : blocks) b = static_cast<char*>(pool.allocate(8 * MiB));
    ASSERT_EQ(blocks[1], blocks[0] + 8 * MiB);
    ASSERT_EQ(blocks[2], blocks[1] + 8 * MiB);
    void* tail = pool.allocate(BlockPool::kLargeRegionBytes - 24 * MiB);  // fills the mapping
    ASSERT_EQ(pool.stats().regions, 1u);
    for (int i : order) pool.release(blocks[i]);
    const size_t joint = 8 * MiB * order.size();
    void* merged = pool.allocate(joint);
    EXPECT_EQ(merged, blocks[0]);
    EXPECT_EQ(pool.stats().regions, 1u) << "no new mapping for " << joint << " bytes";
    pool.release(merged);
    if (order.size() == 2) pool.release(blocks[2]);
    pool.release(tail);
    EXPECT_EQ(pool.trim(), BlockPool::kLargeRegionBytes) << "all merged back into one free mapping";
  }
}

// A short-lived small block taken between two large ones does not sit between them, so the
// space they leave merges.
TEST(BlockPool, SmallBlocksLiveApartFromLargeOnes) {
  BlockPool pool;
  auto* a = static_cast<char*>(pool.allocate(8 * MiB));
  void* small = pool.allocate(64 << 10);
  auto* b = static_cast<char*>(pool.allocate(8 * MiB));
  EXPECT_EQ(b, a + 8 * MiB);
  pool.release(a);
  pool.release(b);
  void* joint = pool.allocate(16 * MiB);
  EXPECT_EQ(joint, a);
  EXPECT_EQ(pool.stats().regions, 2u);
  pool.release(small);
  pool.release(joint);
}

TEST(BlockPool, TrimReturnsOnlyMappingsWithNothingInUse) {
  BlockPool pool;
  // Two mappings: requests larger than half of one cannot share it.
  auto* kept = static_cast<uint8_t*>(pool.allocate(BlockPool::kLargeRegionBytes / 2 + MiB));
  void* dropped = pool.allocate(BlockPool::kLargeRegionBytes / 2 + MiB);
  ASSERT_EQ(pool.stats().regions, 2u);
  std::memset(kept, 0x5C, 4096);
  pool.release(dropped);
  EXPECT_EQ(pool.trim(), BlockPool::kLargeRegionBytes);
  EXPECT_EQ(pool.stats().regions, 1u);
  EXPECT_EQ(kept[0], 0x5C);
  EXPECT_EQ(kept[4095], 0x5C);
  EXPECT_EQ(pool.trim(), 0u) << "the mapping in use stays";
  pool.release(kept);
  EXPECT_EQ(pool.trim(), BlockPool::kLargeRegionBytes);
  EXPECT_EQ(pool.stats().mapped, 0u);
  void* after = pool.allocate(MiB);  // maps afresh
  EXPECT_NE(after, nullptr);
  pool.release(after);
}

TEST(BlockPool, ManyThreadsAtOnce) {
  BlockPool pool;
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool, &bad, t] {
      std::mt19937 rng(t);
      std::vector<std::pair<uint8_t*, size_t>> held;
      for (int i = 0; i < 300; ++i) {
        if (held.size() > 6 || (!held.empty() && rng() % 3 == 0)) {
          auto [p, n] = held[rng() % held.size()];
          for (size_t k = 0; k < n; k += 512) bad[t] += p[k] != uint8_t(t + 1);
          pool.release(p);
          std::erase(held, std::pair{p, n});
          continue;
        }
        const size_t n = 1 + rng() % (6 * MiB);  // small and large blocks
        auto* p = static_cast<uint8_t*>(pool.allocate(n));
        std::memset(p, t + 1, n);
        held.emplace_back(p, n);
      }
      for (auto [p, n] : held) pool.release(p);
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t << " saw another's bytes";
  EXPECT_EQ(pool.stats().in_use, 0u);
  pool.trim();
  EXPECT_EQ(pool.stats().mapped, 0u);
}

}  // namespace
