#pragma once
// For a test program of its own that watches or refuses its allocations: the program's global
// operator new and delete go to `take` and `give`, which the one file that includes this header
// defines. Include it in one file of the program only. The forms a library calls unsized,
// sized and array; aligned and no-throw allocations keep the standard ones.
#include <cstddef>
#include <new>

namespace test_support::replaced_new {
// Returns a block of at least `n` bytes from malloc, or throws std::bad_alloc to refuse it.
void* take(std::size_t n);
// Frees a block `take` gave (or null).
void give(void* p) noexcept;
}  // namespace test_support::replaced_new

void* operator new(std::size_t n) {
  return test_support::replaced_new::take(n);
}
void* operator new[](std::size_t n) {
  return test_support::replaced_new::take(n);
}
void operator delete(void* p) noexcept {
  test_support::replaced_new::give(p);
}
void operator delete[](void* p) noexcept {
  test_support::replaced_new::give(p);
}
void operator delete(void* p, std::size_t) noexcept {
  test_support::replaced_new::give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  test_support::replaced_new::give(p);
}
