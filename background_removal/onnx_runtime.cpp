/*
 * Loads the ONNX Runtime library on first demand, shares its C API table with the whole process
 * and lends the runtime a CPU allocator backed by a block pool. ort_runtime calls open_ort_library
 * until one load succeeds; from then on its path argument no longer matters. The table and the
 * pool have separate mutexes and are never torn down, so pointers handed out stay valid. The
 * allocator is built through the table, so the runtime has to be loaded first.
 */
#include "background_removal/onnx_runtime.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "platform/allocator.h"
#include "platform/path.h"

namespace background_removal {

namespace {

std::mutex g_load_mutex;
const OrtApi* g_api = nullptr;  // set once, under g_load_mutex; the library is never unloaded
// Lock-free copy of g_api, stored after it, so a caller that reads non-null can skip the mutex.
std::atomic<const OrtApi*> g_api_published{nullptr};

bool has_separator(std::string_view path) {
  return path.find_first_of("\\/") != std::string_view::npos;
}

// Deriving from OrtAllocator lets the callbacks cast the `self` they receive back to this type and
// reach the pool.
struct PooledAllocator : OrtAllocator {
  platform::BlockPool pool;
  OrtMemoryInfo* info = nullptr;
};
std::mutex g_pool_mutex;
PooledAllocator* g_pool = nullptr;  // made once under g_pool_mutex; lives as long as the process

}  // namespace

OrtAllocator* pooled_cpu_allocator(const OrtApi* api) {
  std::lock_guard lock(g_pool_mutex);
  if (g_pool) return g_pool;
  OrtMemoryInfo* info = nullptr;
  // A non-null status means failure and must be released here; g_pool stays null, so the next call
  // tries again.
  if (OrtStatus* st = api->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &info)) {
    api->ReleaseStatus(st);
    return nullptr;
  }
  auto* made = new PooledAllocator();
  // The version of the header this was built with: the runtime reads no member past it.
  made->version = ORT_API_VERSION;
  made->Alloc = [](OrtAllocator* self, size_t size) {
    return static_cast<PooledAllocator*>(self)->pool.allocate(size);
  };
  made->Free = [](OrtAllocator* self, void* p) {
    static_cast<PooledAllocator*>(self)->pool.release(p);
  };
  made->Info = [](const OrtAllocator* self) -> const OrtMemoryInfo* {
    return static_cast<const PooledAllocator*>(self)->info;
  };
  made->Reserve = nullptr;
  made->GetStats = nullptr;
  made->AllocOnStream = nullptr;
  made->Shrink = nullptr;
  made->info = info;
  g_pool = made;
  return g_pool;
}

size_t trim_pooled_cpu_allocator() {
  std::lock_guard lock(g_pool_mutex);
  return g_pool ? g_pool->pool.trim() : 0;
}

size_t pooled_cpu_allocator_mapped_bytes() {
  std::lock_guard lock(g_pool_mutex);
  return g_pool ? g_pool->pool.stats().mapped : 0;
}

std::string host_library_name(std::string_view windows_name) {
  // The runtime's Linux build carries the soname; every other name is taken as it stands.
  if (platform::to_lower(windows_name) == kOrtLibraryName) return "libonnxruntime.so.1";
  return std::string(windows_name);
}

std::expected<const OrtApi*, std::string> open_ort_library(std::string_view path) {
  std::string host;
  if (has_separator(path)) {
    auto translated = platform::to_host(platform::absolute(path));
    if (!translated)
      return std::unexpected(fmt::format("{}: {}", path, translated.error().message()));
    host = translated->string();
  } else {
    host = host_library_name(path);
  }
  // Clears any older error, so the text read below belongs to this dlopen.
  dlerror();
  void* handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return std::unexpected(why ? std::string(why) : fmt::format("cannot load {}", path));
  }
  using GetApiBaseFn = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
  const OrtApiBase* base = get_base ? get_base() : nullptr;
  if (!base) {
    dlclose(handle);
    return std::unexpected(fmt::format("{} does not export OrtGetApiBase", path));
  }
  const OrtApi* api = base->GetApi(kOrtApiVersion);
  if (!api) {
    const char* version = base->GetVersionString ? base->GetVersionString() : "?";
    // Formatted before dlclose, because `version` points into the library's own memory.
    std::string text =
        fmt::format("ONNX Runtime {} does not offer API version {}", version, kOrtApiVersion);
    dlclose(handle);
    return std::unexpected(std::move(text));
  }
  return api;  // the handle stays open for the life of the process
}

std::expected<const OrtApi*, std::string> ort_runtime(std::string_view path) {
  if (const OrtApi* api = g_api_published.load()) return api;
  std::lock_guard lock(g_load_mutex);
  // A thread that waited for the lock finds the table here instead of loading twice. A failed load
  // stores nothing, so a later call may succeed with another path.
  if (g_api) return g_api;
  auto api = open_ort_library(path);
  if (!api) return api;
  g_api = *api;
  g_api_published.store(g_api);
  return g_api;
}

const OrtApi* ort_runtime_if_loaded() {
  return g_api_published.load();
}

std::string take_ort_error(const OrtApi* api, OrtStatus* status) {
  if (!status) return {};
  // The text belongs to the status, so it is copied before the release.
  const char* text = api->GetErrorMessage(status);
  std::string out = text ? text : "";
  api->ReleaseStatus(status);
  return out;
}

}  // namespace background_removal
