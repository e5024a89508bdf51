#pragma once
// The ONNX Runtime library, loaded at run time, and its C API table.
#include <expected>
#include <string>
#include <string_view>

#include <onnxruntime_c_api.h>

namespace background_removal {

// The C API version the program asks the library for.
inline constexpr uint32_t kOrtApiVersion = 31;

// The file name of the runtime library when no path is given: the name the system's library
// search looks for. On this platform the runtime ships as "libonnxruntime.so.1"; this is the one
// place where the Windows name maps to it.
inline constexpr std::string_view kOrtLibraryName = "onnxruntime.dll";
std::string host_library_name(std::string_view windows_name);

// Opens the library at `path` (a Windows path; a bare file name goes through the system's library
// search) and fetches its API table. Each call opens the file afresh; the handle is kept for the
// life of the process. Errors describe what failed (the loader's text, a missing
// `OrtGetApiBase`, an API version the library does not offer).
[[nodiscard]] std::expected<const OrtApi*, std::string> open_ort_library(std::string_view path);

// The process's runtime: loaded once, from the first path that loads, and never unloaded. Later
// calls answer the table already loaded, whatever path they name.
[[nodiscard]] std::expected<const OrtApi*, std::string> ort_runtime(std::string_view path);
// The table when the runtime is loaded, else nullptr.
const OrtApi* ort_runtime_if_loaded();

// The process's CPU allocator for the runtime's tensors: a platform::BlockPool behind the
// runtime's allocator interface, to be registered in the environment so that sessions created
// with "session.use_env_allocators" take their memory from it. Never released. nullptr when the
// runtime cannot describe CPU memory.
OrtAllocator* pooled_cpu_allocator(const OrtApi* api);
// Hands the pool's unused mappings back to the system (after a session is dropped); answers the
// bytes returned. Also what the pool holds now, for diagnostics and tests.
size_t trim_pooled_cpu_allocator();
size_t pooled_cpu_allocator_mapped_bytes();

// The runtime's text of a failed status, which it then releases. Empty for a success.
std::string take_ort_error(const OrtApi* api, OrtStatus* status);

}  // namespace background_removal
