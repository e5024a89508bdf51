#include "background_removal/onnx_runtime.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "platform/module.h"
#include "platform/path.h"

namespace background_removal {

namespace {

std::mutex g_load_mutex;
const OrtApi* g_api = nullptr;  // set once, under g_load_mutex; the library is never unloaded
std::atomic<const OrtApi*> g_api_published{nullptr};

bool has_separator(std::string_view path) {
  return path.find_first_of("\\/") != std::string_view::npos;
}

}  // namespace

std::string host_library_name(std::string_view windows_name) {
  // The runtime's Linux build carries the soname; every other name is taken as it stands.
  if (platform::to_lower(windows_name) == kOrtLibraryName) return "libonnxruntime.so.1";
  return std::string(windows_name);
}

std::expected<const OrtApi*, std::string> open_ort_library(std::string_view path) {
  auto library =
      platform::load_library(has_separator(path) ? std::string(path) : host_library_name(path));
  if (!library) return std::unexpected(library.error());
  using GetApiBaseFn = const OrtApiBase* (*)();
  auto get_base =
      reinterpret_cast<GetApiBaseFn>(platform::library_symbol(*library, "OrtGetApiBase"));
  const OrtApiBase* base = get_base ? get_base() : nullptr;
  if (!base) {
    platform::free_library(*library);
    return std::unexpected(fmt::format("{} does not export OrtGetApiBase", path));
  }
  const OrtApi* api = base->GetApi(kOrtApiVersion);
  if (!api) {
    const char* version = base->GetVersionString ? base->GetVersionString() : "?";
    std::string text =
        fmt::format("ONNX Runtime {} does not offer API version {}", version, kOrtApiVersion);
    platform::free_library(*library);
    return std::unexpected(std::move(text));
  }
  return api;  // the library stays loaded for the life of the process
}

std::expected<const OrtApi*, std::string> ort_runtime(std::string_view path) {
  if (const OrtApi* api = g_api_published.load()) return api;
  std::lock_guard lock(g_load_mutex);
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
  const char* text = api->GetErrorMessage(status);
  std::string out = text ? text : "";
  api->ReleaseStatus(status);
  return out;
}

}  // namespace background_removal
