#include "background_removal/matting.h"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "background_removal/matting_events.h"
#include "background_removal/onnx_runtime.h"
#include "common/try.h"
#include "core/logs.h"
#include "icon_images/image_codec.h"
#include "icon_images/vips_start.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/thread.h"

namespace background_removal {

std::atomic<int64_t> MATTING_ACTIVE{0};
std::atomic<uint64_t> MATTING_LAST_USED_MS{0};
std::atomic<uint64_t> MATTING_WATCHER_SPAWNED_MS{0};

namespace {

constexpr uint32_t kSide = 1024;
constexpr size_t kPlane = size_t{kSide} * kSide;  // 1,048,576
constexpr std::array<float, 3> kMean{0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kStd{0.229f, 0.224f, 0.225f};
constexpr uint64_t kWatcherSpacingMs = 60'000;
constexpr uint64_t kIdleMs = 90'000;
constexpr std::chrono::seconds kWatcherSleep{90};

using Failure = std::unexpected<MattingError>;
Failure message(std::string text) {
  return std::unexpected(MattingError{false, std::move(text)});
}
Failure engine_fault(std::string text) {
  return std::unexpected(MattingError{true, std::move(text)});
}

// --- the cached session ----------------------------------------------------------------------

struct Session {
  const OrtApi* api = nullptr;
  OrtSession* session = nullptr;
  std::string input_name;
  std::vector<std::string> output_names;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (session) api->ReleaseSession(session);
  }
};

struct Slot {
  std::mutex mutex;
  bool broken = false;               // an engine fault while the lock was held; for good
  std::unique_ptr<Session> session;  // empty at start, after a failed load and an idle unload
};

std::atomic<Slot*> g_slot{nullptr};
OrtEnv* g_env = nullptr;  // created once under the slot's lock; kept for the life of the process
bool g_env_pool = false;  // the pooled allocator is registered in g_env

Slot& slot() {
  static Slot* made = [] {
    auto* s = new Slot();  // lives until the process ends, like the detached watchers using it
    g_slot.store(s);
    return s;
  }();
  return *made;
}

std::mutex g_spawner_mutex;
WatcherSpawner g_spawner;

void spawn_watcher() {
  WatcherSpawner spawner;
  {
    std::lock_guard lock(g_spawner_mutex);
    spawner = g_spawner;
  }
  if (spawner) {
    spawner(unload_idle_session);
    return;
  }
  // The watcher only frees memory early: without a thread the session stays until the next run.
  auto started = platform::start_detached([] { core::guarded([] { unload_idle_session(); }); });
  if (!started)
    core::panic_hook("unable to create thread: " + started.error().display(),
                     std::source_location::current());
}

// --- runtime helpers -------------------------------------------------------------------------

// Releases an ORT object when it goes out of scope.
template <class T>
struct OrtHandle {
  T* ptr = nullptr;
  void (*release)(T*) = nullptr;
  OrtHandle() = default;
  OrtHandle(const OrtHandle&) = delete;
  OrtHandle& operator=(const OrtHandle&) = delete;
  ~OrtHandle() {
    if (ptr && release) release(ptr);
  }
};

std::string_view element_type_name(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "f32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return "u8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
      return "i8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
      return "u16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
      return "i16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "i32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "i64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
      return "String";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "f16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return "f64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32:
      return "u32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
      return "u64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16:
      return "bf16";
    default:
      return "unknown";
  }
}

std::string_view value_type_name(ONNXType t) {
  switch (t) {
    case ONNX_TYPE_TENSOR:
      return "Tensor";
    case ONNX_TYPE_SEQUENCE:
      return "Sequence";
    case ONNX_TYPE_MAP:
      return "Map";
    case ONNX_TYPE_OPAQUE:
      return "Opaque";
    case ONNX_TYPE_SPARSETENSOR:
      return "SparseTensor";
    case ONNX_TYPE_OPTIONAL:
      return "Optional";
    default:
      return "Unknown";
  }
}

// Loads the runtime environment (once per process) and a session for the model. Runs under the
// slot's lock. An engine fault leaves the slot broken.
[[nodiscard]] std::expected<std::unique_ptr<Session>, MattingError> load_session(
    Slot& s, std::string_view runtime_path, std::string_view model_path) {
  if (!g_env) {
    auto loaded = ort_runtime(runtime_path);
    if (!loaded) return message("加载 AI 推理引擎失败: " + loaded.error());
    const OrtApi* api = *loaded;
    OrtEnv* env = nullptr;
    if (OrtStatus* st = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "default", &env))
      return message("初始化 AI 推理引擎失败: " + take_ort_error(api, st));
    if (OrtStatus* st = api->EnableTelemetryEvents(env)) {
      api->ReleaseEnv(env);
      return message("初始化 AI 推理引擎失败: " + take_ort_error(api, st));
    }
    // Sessions take their tensors from the pooled allocator: a first run faults in about 700 MB
    // in 2 MiB pages where the kernel has them, instead of the runtime's own arena taking about
    // 1.1 GB page by page (which made it three times as slow as later runs). Only a preference:
    // without it the session keeps its own arena.
    if (OrtAllocator* pool = pooled_cpu_allocator(api))
      g_env_pool = take_ort_error(api, api->RegisterAllocator(env, pool)).empty();
    g_env = env;
    if (!g_env) return message("AI 推理引擎未就绪");
  }
  const OrtApi* api = ort_runtime_if_loaded();

  OrtHandle<OrtSessionOptions> options;
  options.release = api->ReleaseSessionOptions;
  if (OrtStatus* st = api->CreateSessionOptions(&options.ptr))
    return message("初始化 AI 引擎失败: " + take_ort_error(api, st));
  if (!options.ptr) return message("初始化 AI 引擎失败: the runtime made no session options");
  // Only a preference: a runtime that cannot honour it still runs on the CPU.
  take_ort_error(api, api->SessionOptionsSetEpSelectionPolicy(
                          options.ptr, static_cast<OrtExecutionProviderDevicePolicy>(5)));
  if (OrtStatus* st = api->SetSessionGraphOptimizationLevel(options.ptr,
                                                            static_cast<GraphOptimizationLevel>(3)))
    return message("AI 引擎配置失败: " + take_ort_error(api, st));
  // The memory pattern keeps every planned buffer of a 1024x1024 run alive at once: without it
  // the peak drops from about 2 GB to about 1.1 GB and later runs are no slower. The tensors come
  // from the pooled allocator registered in the environment, or else from the runtime's own arena
  // (without either, every run is more than twice as slow).
  if (OrtStatus* st = api->DisableMemPattern(options.ptr))
    return message("AI 引擎配置失败: " + take_ort_error(api, st));
  if (g_env_pool)
    take_ort_error(api, api->AddSessionConfigEntry(options.ptr, "session.use_env_allocators", "1"));

  if (!platform::exists(model_path))
    return message(fmt::format("加载 AI 模型失败: File at `{}` does not exist", model_path));
  auto host = platform::to_host(platform::absolute(model_path));
  if (!host)
    return message(fmt::format("加载 AI 模型失败: File at `{}` does not exist", model_path));

  auto made = std::make_unique<Session>();
  made->api = api;
  if (OrtStatus* st = api->CreateSession(g_env, host->c_str(), options.ptr, &made->session))
    return message("加载 AI 模型失败: " + take_ort_error(api, st));
  if (!made->session) return message("加载 AI 模型失败: the runtime made no session");

  OrtAllocator* allocator = nullptr;
  if (OrtStatus* st = api->GetAllocatorWithDefaultOptions(&allocator); st || !allocator) {
    s.broken = true;
    return engine_fault("no default CPU allocator: " + take_ort_error(api, st));
  }
  const OrtMemoryInfo* allocator_info = nullptr;
  if (OrtStatus* st = api->AllocatorGetInfo(allocator, &allocator_info); st || !allocator_info) {
    s.broken = true;
    return engine_fault("no memory description of the CPU allocator: " + take_ort_error(api, st));
  }

  auto model_failure = [&](OrtStatus* st) {
    return message("加载 AI 模型失败: " + take_ort_error(api, st));
  };
  // Reads the declared names and types of the inputs (is_input) or outputs.
  auto read_names = [&](bool is_input,
                        std::vector<std::string>& names) -> std::expected<void, MattingError> {
    size_t count = 0;
    if (OrtStatus* st = is_input ? api->SessionGetInputCount(made->session, &count)
                                 : api->SessionGetOutputCount(made->session, &count))
      return model_failure(st);
    for (size_t i = 0; i < count; ++i) {
      char* name = nullptr;
      if (OrtStatus* st = is_input ? api->SessionGetInputName(made->session, i, allocator, &name)
                                   : api->SessionGetOutputName(made->session, i, allocator, &name))
        return model_failure(st);
      names.emplace_back(name ? name : "");
      take_ort_error(api, api->AllocatorFree(allocator, name));
      OrtTypeInfo* info = nullptr;
      if (OrtStatus* st = is_input ? api->SessionGetInputTypeInfo(made->session, i, &info)
                                   : api->SessionGetOutputTypeInfo(made->session, i, &info))
        return model_failure(st);
      api->ReleaseTypeInfo(info);
    }
    std::vector<const OrtMemoryInfo*> infos(count);
    if (count) {
      if (OrtStatus* st =
              is_input ? api->SessionGetMemoryInfoForInputs(made->session, infos.data(), count)
                       : api->SessionGetMemoryInfoForOutputs(made->session, infos.data(), count))
        return model_failure(st);
    }
    return {};
  };
  std::vector<std::string> inputs;
  BC_TRY(read_names(true, inputs));
  BC_TRY(read_names(false, made->output_names));
  made->input_name = inputs.empty() ? "input" : inputs.front();
  return made;
}

// --- pixels ----------------------------------------------------------------------------------

// Over white: c' = (c * a + 255 * (255 - a)) / 255, truncated.
std::vector<uint8_t> composite_over_white(const RgbaImageView& image) {
  const size_t n = size_t{image.width} * image.height;
  std::vector<uint8_t> rgb(n * 3);
  for (size_t p = 0; p < n; ++p) {
    const uint32_t a = image.rgba[p * 4 + 3];
    for (int c = 0; c < 3; ++c)
      rgb[p * 3 + c] = static_cast<uint8_t>((image.rgba[p * 4 + c] * a + 255 * (255 - a)) / 255);
  }
  return rgb;
}

// The RGB picture at the model's side (Lanczos3), as RGBA bytes or RGB bytes (`stride`).
[[nodiscard]] std::expected<std::pair<std::vector<uint8_t>, int>, std::string> to_model_side(
    std::vector<uint8_t> rgb, uint32_t width, uint32_t height) {
  if (width == kSide && height == kSide) return std::pair{std::move(rgb), 3};
  icon_images::start_vips();
  VipsImage* raw = vips_image_new_from_memory_copy(rgb.data(), rgb.size(), static_cast<int>(width),
                                                   static_cast<int>(height), 3, VIPS_FORMAT_UCHAR);
  if (!raw) {
    std::string text = vips_error_buffer();
    vips_error_clear();
    return std::unexpected(text);
  }
  icon_images::Picture pic(raw);
  auto resized = BC_TRY(icon_images::resize_lanczos3(pic, kSide, kSide));
  auto rgba = BC_TRY(icon_images::to_rgba8(resized));
  return std::pair{std::move(rgba), 4};
}

// Triangle (linear) resampling of one 8-bit channel, separable, vertical pass first; the filter
// widens with the scale when shrinking, like the image library's resize.
struct Taps {
  size_t first = 0;
  std::vector<float> weights;
};
std::vector<Taps> triangle_taps(uint32_t in_len, uint32_t out_len) {
  std::vector<Taps> taps(out_len);
  const float ratio = static_cast<float>(in_len) / static_cast<float>(out_len);
  const float sratio = ratio < 1.0f ? 1.0f : ratio;
  const float support = sratio;  // triangle support 1, scaled
  for (uint32_t o = 0; o < out_len; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const int64_t left = std::clamp<int64_t>(static_cast<int64_t>(std::floor(centre - support)), 0,
                                             int64_t{in_len} - 1);
    const int64_t right = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(centre + support)),
                                              left + 1, int64_t{in_len});
    const float c = centre - 0.5f;
    float sum = 0;
    Taps& t = taps[o];
    t.first = static_cast<size_t>(left);
    for (int64_t i = left; i < right; ++i) {
      const float x = std::fabs((static_cast<float>(i) - c) / sratio);
      const float w = x < 1.0f ? 1.0f - x : 0.0f;
      t.weights.push_back(w);
      sum += w;
    }
    if (sum > 0)
      for (float& w : t.weights) w /= sum;
  }
  return taps;
}

std::vector<uint8_t> resize_triangle(const std::vector<uint8_t>& in, uint32_t in_w, uint32_t in_h,
                                     uint32_t out_w, uint32_t out_h) {
  const auto vtaps = triangle_taps(in_h, out_h);
  std::vector<float> mid(size_t{in_w} * out_h);
  for (uint32_t y = 0; y < out_h; ++y) {
    const Taps& t = vtaps[y];
    for (uint32_t x = 0; x < in_w; ++x) {
      float acc = 0;
      for (size_t k = 0; k < t.weights.size(); ++k)
        acc += t.weights[k] * in[(t.first + k) * in_w + x];
      mid[size_t{y} * in_w + x] = acc;
    }
  }
  const auto htaps = triangle_taps(in_w, out_w);
  std::vector<uint8_t> out(size_t{out_w} * out_h);
  for (uint32_t y = 0; y < out_h; ++y) {
    const float* row = &mid[size_t{y} * in_w];
    for (uint32_t x = 0; x < out_w; ++x) {
      const Taps& t = htaps[x];
      float acc = 0;
      for (size_t k = 0; k < t.weights.size(); ++k) acc += t.weights[k] * row[t.first + k];
      out[size_t{y} * out_w + x] = static_cast<uint8_t>(std::lround(std::clamp(acc, 0.0f, 255.0f)));
    }
  }
  return out;
}

bool non_finite(float v) {
  return (std::bit_cast<uint32_t>(v) & 0x7F800000u) == 0x7F800000u;
}

// The model's 1024 x 1024 map as bytes: sigmoid when it holds logits, min-max stretch, a ramp
// that cuts the lowest and highest 3 %, smoothstep.
std::vector<uint8_t> map_to_mask(std::vector<float>& v) {
  const bool logits =
      std::any_of(v.begin(), v.end(), [](float x) { return x < -0.05f || x > 1.05f; });
  if (logits)
    for (float& x : v) x = 1.0f / (1.0f + std::exp(-x));
  float lo = std::numeric_limits<float>::max();
  float hi = std::numeric_limits<float>::lowest();
  for (float x : v) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  const float range = std::max(hi - lo, 0.00001f);
  std::vector<uint8_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    float a = ((v[i] - lo) / range - 0.03f) / 0.94f;
    a = std::clamp(a, 0.0f, 1.0f);
    const float s = a * a * (3.0f - 2.0f * a);
    out[i] = static_cast<uint8_t>(std::clamp(s * 255.0f + 0.5f, 0.0f, 255.0f));
  }
  return out;
}

// Ends a call's hold on the session: the counter and the time stamp change before the lock goes.
struct ActiveCall {
  ActiveCall() { MATTING_ACTIVE.fetch_add(1); }
  ~ActiveCall() {
    MATTING_ACTIVE.fetch_sub(1);
    MATTING_LAST_USED_MS.store(platform::unix_now_ms());
  }
  ActiveCall(const ActiveCall&) = delete;
  ActiveCall& operator=(const ActiveCall&) = delete;
};

// Holds the run's outputs until they are released.
struct RunOutputs {
  const OrtApi* api;
  std::vector<OrtValue*> values;
  ~RunOutputs() {
    for (OrtValue* v : values)
      if (v) api->ReleaseValue(v);
  }
};

// Steps 7 to 15: under the slot's lock, load when needed, run and copy output 0.
[[nodiscard]] std::expected<std::vector<float>, MattingError> infer_locked(
    app_shell::EventEmitter& app, std::string_view runtime_path, std::string_view model_path,
    const OrtValue* input) {
  Slot& s = slot();
  std::unique_lock lock(s.mutex);
  if (s.broken) return message("AI 引擎状态异常");
  if (!s.session) {
    emit_matting_progress(app, "load", 0, "正在加载 AI 模型…");
    auto loaded = BC_TRY(load_session(s, runtime_path, model_path));
    s.session = std::move(loaded);
  }
  ActiveCall active;  // declared after the lock: its bookkeeping runs before the unlock
  if (!s.session) return message("AI 引擎未就绪");
  Session& sess = *s.session;
  const OrtApi* api = sess.api;

  const char* input_name = sess.input_name.c_str();
  std::vector<const char*> output_names;
  for (const auto& n : sess.output_names) output_names.push_back(n.c_str());
  RunOutputs outputs{api, std::vector<OrtValue*>(output_names.size(), nullptr)};
  if (OrtStatus* st = api->Run(sess.session, nullptr, &input_name, &input, 1, output_names.data(),
                               output_names.size(), outputs.values.data()))
    return message("AI 推理失败: " + take_ort_error(api, st));
  if (outputs.values.empty() || !outputs.values[0]) {
    s.broken = true;
    return engine_fault("the run returned no outputs");
  }
  const OrtValue* out = outputs.values[0];
  auto read_failure = [&](std::string e) { return message("读取 AI 结果失败: " + e); };

  ONNXType value_type = ONNX_TYPE_UNKNOWN;
  if (OrtStatus* st = api->GetValueType(out, &value_type))
    return read_failure(take_ort_error(api, st));
  if (value_type != ONNX_TYPE_TENSOR)
    return read_failure(
        fmt::format("Cannot extract a Tensor<f32> from {}", value_type_name(value_type)));

  const OrtMemoryInfo* memory = nullptr;
  if (OrtStatus* st = api->GetTensorMemoryInfo(out, &memory))
    return read_failure(take_ort_error(api, st));
  OrtMemoryInfoDeviceType device = OrtMemoryInfoDeviceType_CPU;
  api->MemoryInfoGetDeviceType(memory, &device);
  if (device != OrtMemoryInfoDeviceType_CPU &&
      api->MemoryInfoGetDeviceMemType(memory) != OrtDeviceMemoryType_HOST_ACCESSIBLE) {
    const char* name = nullptr;
    if (OrtStatus* st = api->MemoryInfoGetName(memory, &name); st || !name) {
      s.broken = true;
      return engine_fault("the device name of the output's memory cannot be read: " +
                          take_ort_error(api, st));
    }
    return read_failure(
        fmt::format("Cannot extract from value on device `{}`, which is not CPU accessible", name));
  }

  OrtHandle<OrtTensorTypeAndShapeInfo> shape;
  shape.release = api->ReleaseTensorTypeAndShapeInfo;
  if (OrtStatus* st = api->GetTensorTypeAndShape(out, &shape.ptr))
    return read_failure(take_ort_error(api, st));
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (OrtStatus* st = api->GetTensorElementType(shape.ptr, &element))
    return read_failure(take_ort_error(api, st));
  if (element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return read_failure(
        fmt::format("Cannot extract Tensor<f32> from Tensor<{}>", element_type_name(element)));

  size_t rank = 0;
  if (OrtStatus* st = api->GetDimensionsCount(shape.ptr, &rank))
    return read_failure(take_ort_error(api, st));
  std::vector<int64_t> dims(rank);
  if (rank) {
    if (OrtStatus* st = api->GetDimensions(shape.ptr, dims.data(), rank))
      return read_failure(take_ort_error(api, st));
  }
  // The product saturates: it only has to be compared with one plane.
  uint64_t count = rank ? 1 : 0;
  for (int64_t d : dims) {
    if (d < 0) return message("AI 输出尺寸异常");
    const uint64_t u = static_cast<uint64_t>(d);
    count = (u != 0 && count > std::numeric_limits<uint64_t>::max() / u) ? UINT64_MAX : count * u;
  }
  if (count < kPlane) return message("AI 输出尺寸异常");

  void* data = nullptr;
  if (OrtStatus* st = api->GetTensorMutableData(const_cast<OrtValue*>(out), &data))
    return read_failure(take_ort_error(api, st));
  const float* floats = static_cast<const float*>(data);
  return std::vector<float>(floats, floats + kPlane);
}

}  // namespace

std::expected<MattingMask, MattingError> run_matting(app_shell::EventEmitter& app,
                                                     std::string_view runtime_path,
                                                     std::string_view model_path,
                                                     const RgbaImageView& image) {
  if (image.width == 0 || image.height == 0) return message("图片尺寸异常");
  const size_t pixels = size_t{image.width} * image.height;
  if (image.rgba.size() < pixels * 4) return message("构建模型输入失败: 像素数据长度与尺寸不符");

  auto side = to_model_side(composite_over_white(image), image.width, image.height);
  if (!side) return message("构建模型输入失败: " + side.error());
  const auto& [bytes, stride] = *side;

  // Planar, normalised per channel: (byte / 255 - mean) / std in single precision.
  std::vector<float> input(3 * kPlane);
  for (size_t p = 0; p < kPlane; ++p)
    for (size_t c = 0; c < 3; ++c)
      input[c * kPlane + p] =
          (static_cast<float>(bytes[p * stride + c]) / 255.0f - kMean[c]) / kStd[c];

  // The first runtime call loads the library the job published in ORT_DYLIB_PATH.
  const std::string dylib =
      platform::get_env("ORT_DYLIB_PATH").value_or(std::string(kOrtLibraryName));
  auto runtime = ort_runtime(dylib);
  if (!runtime) return engine_fault(runtime.error());
  const OrtApi* api = *runtime;

  OrtHandle<OrtMemoryInfo> cpu;
  cpu.release = api->ReleaseMemoryInfo;
  if (OrtStatus* st =
          api->CreateMemoryInfo("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault, &cpu.ptr))
    return engine_fault("the runtime cannot describe CPU memory: " + take_ort_error(api, st));
  const std::array<int64_t, 4> shape{1, 3, kSide, kSide};
  OrtHandle<OrtValue> tensor;
  tensor.release = api->ReleaseValue;
  if (OrtStatus* st = api->CreateTensorWithDataAsOrtValue(
          cpu.ptr, input.data(), input.size() * sizeof(float), shape.data(), shape.size(),
          ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor.ptr))
    return message("构建模型输入失败: " + take_ort_error(api, st));

  emit_matting_progress(app, "infer", 0, "AI 正在识别主体…");

  auto map = BC_TRY(infer_locked(app, runtime_path, model_path, tensor.ptr));

  const uint64_t now = platform::unix_now_ms();
  uint64_t spawned = MATTING_WATCHER_SPAWNED_MS.load();
  if ((now > spawned ? now - spawned : 0) >= kWatcherSpacingMs &&
      MATTING_WATCHER_SPAWNED_MS.compare_exchange_strong(spawned, now))
    spawn_watcher();

  if (std::any_of(map.begin(), map.end(), non_finite)) return message("AI 输出异常");
  std::vector<uint8_t> mask = map_to_mask(map);
  if (image.width == kSide && image.height == kSide)
    return MattingMask{kSide, kSide, std::move(mask)};
  return MattingMask{image.width, image.height,
                     resize_triangle(mask, kSide, kSide, image.width, image.height)};
}

void unload_idle_session() {
  platform::clock().sleep_for(kWatcherSleep);
  if (MATTING_ACTIVE.load() != 0) return;
  const uint64_t now = platform::unix_now_ms();
  const uint64_t last = MATTING_LAST_USED_MS.load();
  if ((now > last ? now - last : 0) < kIdleMs) return;
  Slot* s = g_slot.load();
  if (!s) return;
  std::lock_guard lock(s->mutex);
  if (s->broken) return;
  s->session.reset();           // the runtime frees the session and the model's memory
  trim_pooled_cpu_allocator();  // and the pool hands that memory back to the system
}

bool matting_session_loaded() {
  Slot* s = g_slot.load();
  if (!s) return false;
  std::lock_guard lock(s->mutex);
  return s->session != nullptr;
}

void set_matting_watcher_spawner(WatcherSpawner spawner) {
  std::lock_guard lock(g_spawner_mutex);
  g_spawner = std::move(spawner);
}

}  // namespace background_removal
