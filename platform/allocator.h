#pragma once

namespace platform {

// Keeps freed heap memory for reuse instead of handing every large buffer back to the system.
// Image work allocates and frees buffers of a few MiB in turn; returned to the system, each one
// is faulted in page by page again on its next use, which costs more than the work on it. Call
// once, at process start, before threads exist.
void keep_freed_memory_for_reuse();

}  // namespace platform
