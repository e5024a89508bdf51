// What a lock leaves in memory it gives back: no password, data key or recovery code. The
// program's operator new and delete are replaced here (hence a program of its own) so that every
// block given back while a check runs is copied aside before it is freed, and then searched.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "engine_fixture.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/vault_keys.h"

namespace {

// Blocks up to this size are kept (keys, codes and passwords live in small ones); a check that
// frees more than the arena holds fails rather than passing unseen.
constexpr size_t kKeptBlock = 64 * 1024;
constexpr size_t kArena = 64u << 20;
// Every block carries its size in front, so that its exact bytes are kept whatever delete is
// called; the front keeps the alignment operator new promises.
constexpr size_t kFront = alignof(std::max_align_t);

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_used{0};
std::atomic<bool> g_overflow{false};
char* g_arena = static_cast<char*>(std::malloc(kArena));

void keep(const void* p, size_t n) {
  if (!g_watching.load(std::memory_order_relaxed) || n == 0 || n > kKeptBlock) return;
  size_t at = g_used.fetch_add(n);
  if (at + n > kArena) {
    g_overflow = true;
    return;
  }
  std::memcpy(g_arena + at, p, n);
}

void* take(size_t n, size_t align) {
  size_t front = std::max(kFront, align);
  size_t total = (front + n + align - 1) / align * align;
  char* base =
      static_cast<char*>(align > kFront ? std::aligned_alloc(align, total) : std::malloc(total));
  if (!base) throw std::bad_alloc();
  std::memcpy(base + front - sizeof(size_t), &n, sizeof(size_t));
  return base + front;
}

void give(void* p, size_t align) {
  if (!p) return;
  size_t front = std::max(kFront, align);
  char* block = static_cast<char*>(p);
  size_t n;
  std::memcpy(&n, block - sizeof(size_t), sizeof(size_t));
  keep(block, n);
  std::free(block - front);
}

bool freed_holds(std::string_view needle) {
  size_t used = std::min(g_used.load(), kArena);
  return memmem(g_arena, used, needle.data(), needle.size()) != nullptr;
}

}  // namespace

void* operator new(size_t n) {
  return take(n, kFront);
}
void* operator new[](size_t n) {
  return take(n, kFront);
}
void* operator new(size_t n, std::align_val_t a) {
  return take(n, size_t(a));
}
void* operator new[](size_t n, std::align_val_t a) {
  return take(n, size_t(a));
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return take(n, kFront);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p) noexcept {
  give(p, kFront);
}
void operator delete[](void* p) noexcept {
  give(p, kFront);
}
void operator delete(void* p, size_t) noexcept {
  give(p, kFront);
}
void operator delete[](void* p, size_t) noexcept {
  give(p, kFront);
}
void operator delete(void* p, std::align_val_t a) noexcept {
  give(p, size_t(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
  give(p, size_t(a));
}
void operator delete(void* p, size_t, std::align_val_t a) noexcept {
  give(p, size_t(a));
}
void operator delete[](void* p, size_t, std::align_val_t a) noexcept {
  give(p, size_t(a));
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  give(p, kFront);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  give(p, kFront);
}

namespace vault_engine::test {
namespace {

// The 12 bytes a recovery code's first 96 bits come from (the code holds 100 of its 128).
std::string code_source(std::string_view dashless) {
  std::string out(12, '\0');
  for (int bit = 0; bit < 96; ++bit) {
    unsigned v = unsigned(kRecoveryAlphabet.find(dashless[size_t(bit / 5)]));
    if ((v >> (4 - bit % 5)) & 1u) out[size_t(bit / 8)] |= char(0x80 >> (bit % 8));
  }
  return out;
}

TEST_F(EngineTest, AFirstLockGivesBackNoSecretInFreedMemory) {
  const std::string password = "Fr33d pass";  // kept in this frame, never on the heap
  put("D:\\Docs\\a.txt", "alpha");
  put("D:\\Docs\\b.bin", pattern(300'000, 4));
  g_used = 0;
  g_watching = true;
  auto o = detail::lock_folder_with("D:\\Docs", "E:\\Lib", password, std::nullopt, false, nullptr,
                                    nullptr, kCheapKdf);
  g_watching = false;
  ASSERT_TRUE(o) << o.error();
  ASSERT_FALSE(g_overflow);
  ASSERT_GT(g_used.load(), 0u);  // the check saw the lock's memory at all

  const std::string code = strip_dashes(o->recovery_code);
  auto dek = detail::unwrap_dek_with_password_with(platform::join("E:\\Lib", o->vault_id), password,
                                                   kCheapKdf);
  ASSERT_TRUE(dek) << dek.error();
  EXPECT_FALSE(freed_holds(password)) << "a copy of the password";
  EXPECT_FALSE(freed_holds(code)) << "the recovery code as its key is derived from";
  EXPECT_FALSE(freed_holds(code_source(code))) << "the random bytes of the recovery code";
  EXPECT_FALSE(freed_holds(std::string_view(reinterpret_cast<const char*>(dek->data()), 32)))
      << "the data key";
}

}  // namespace
}  // namespace vault_engine::test
