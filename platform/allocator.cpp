#include "platform/allocator.h"

#include <malloc.h>

namespace platform {

void keep_freed_memory_for_reuse() {
  // Blocks up to 32 MiB come from the heap (a 4000x3000 RGB picture is 36 MiB and still gets its
  // own mapping), and up to 64 MiB of free heap top stays with the process.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace platform
