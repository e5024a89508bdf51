// Background removal of one photo: the remove_background command (first call beside the second,
// the runtime files already downloaded and checked) or a bare ONNX Runtime Run of the same model on
// the same input. One mode per process, so that each peak memory is its own.
//   bench_matting command PHOTO.png          (serves the build's runtime files in-process)
//   bench_matting bare MODEL.onnx PHOTO.png
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips.h>

#include "background_removal/model_files.h"
#include "background_removal/model_service_config.h"
#include "background_removal/onnx_runtime.h"
#include "background_removal/removal_commands.h"
#include "core/dispatcher.h"
#include "core/running_app.h"
#include "icon_images/output_paths.h"
#include "platform/allocator.h"
#include "platform/env.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/fake_app.h"
#include "test_support/service_variables.h"
#include "test_support/test_machine.h"
#include "tools/model_service/model_service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock, so a change of the system time cannot bend a
// measurement. The cast cuts off the rest: 1999 microseconds count as 1 ms.
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Linux gives ru_maxrss in KiB, hence the division. The value is the high-water mark since the
// process started and does not fall when memory is freed, so it also covers everything done before
// the timed runs.
long peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Processor time and minor page faults of the process: on a busy machine they show what a call
// costs better than the wall clock, and the faults show the runtime growing its memory.
struct Usage {
  long long cpu_ms = 0;
  long long sys_ms = 0;
  long long faults = 0;
  // Reads the counters as running totals of the whole process, all threads included; a cost is the
  // difference of two readings.
  static Usage now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Cuts each time to whole milliseconds: 2 s and 345678 us become 2345. User and system time
    // are cut separately and then added, so cpu_ms already contains sys_ms and the two must not be
    // summed again.
    auto ms = [](const timeval& t) { return t.tv_sec * 1000LL + t.tv_usec / 1000; };
    return {ms(u.ru_utime) + ms(u.ru_stime), ms(u.ru_stime), u.ru_minflt};
  }
  // Later reading minus earlier one, field by field; the earlier reading is the right-hand
  // operand.
  Usage operator-(const Usage& o) const {
    return {cpu_ms - o.cpu_ms, sys_ms - o.sys_ms, faults - o.faults};
  }
};

int command_mode(const std::string& photo) {
  platform::keep_freed_memory_for_reuse();  // as the program does at start
  platform::DriveConfig d;
  d.letter = 'D';
  d.label = "Data";
  platform::TestMachine machine({d});
  model_service::Server server(std::filesystem::path(BC_BINARY_DIR) / "model_service" / "files");
  // Points the service variables at the server just started, so this has to stand before the
  // ensure_model_file calls below.
  platform::StandInServiceVariables service(server.origin(), server.certificate_file());
  app_shell::FakeApp app;
  core::set_running_app(&app);
  for (const auto* f :
       {&background_removal::runtime_library_file(), &background_removal::matting_model_file()}) {
    // Both files are fetched here, outside the timed loop, so neither call's time contains the
    // download.
    auto r = background_removal::ensure_model_file(app, f->name, f->size, f->sha256, f->label);
    if (!r) return std::fprintf(stderr, "download: %s\n", r.error().c_str()), 1;
  }
  std::filesystem::create_directories(machine.host('D') / "pics");
  // The command gets a Windows path, so the photo is copied onto the host folder behind drive D,
  // where D:\pics\photo.png leads.
  std::filesystem::copy_file(photo, machine.host('D') / "pics" / "photo.png");
  core::CommandTable table;
  background_removal::bind_removal_commands(table);
  const auto* entry = table.find("remove_background");
  // The cut-outs go where the page has them written: the tool's folder among the outputs.
  auto outputs = icon_images::output_root();
  if (!outputs) return std::fprintf(stderr, "output folder: %s\n", outputs.error().c_str()), 1;
  long long took[2] = {0, 0};
  Usage used[2];
  for (int i = 0; i < 2; ++i) {
    const auto start = Clock::now();
    const Usage before = Usage::now();
    // The two rounds read the same photo but write cut0.png and cut1.png, so the second does not
    // meet the first one's output.
    auto r = entry->long_run(core::Args(
        "remove_background",
        nlohmann::json{
            {"inputPath", "D:\\pics\\photo.png"},
            {"outputPath", platform::join(*outputs, "抠图", "cut" + std::to_string(i) + ".png")}},
        "main"));
    // The readings are taken before the result is checked, which keeps error handling out of the
    // figures.
    took[i] = ms_since(start);
    used[i] = Usage::now() - before;
    if (!r) return std::fprintf(stderr, "remove_background: %s\n", r.error().c_str()), 1;
  }
  // The command can succeed and still have emitted this warning. Its times would then not be those
  // of the model, so the bench fails instead of printing them.
  for (const auto& e : app.emitted())
    if (e.event == "matting-warn")
      return std::fprintf(stderr, "fell back: %s\n", e.payload.dump().c_str()), 1;
  // app is a local of this function, so the global pointer to it is cleared before it is
  // destroyed.
  core::set_running_app(nullptr);
  std::printf(
      "command: first %lld ms, second %lld ms, peak %ld MB; processor first %lld ms "
      "(system %lld), second %lld ms (system %lld); page faults first %lld, second %lld\n",
      took[0], took[1], peak_rss_mb(), used[0].cpu_ms, used[0].sys_ms, used[1].cpu_ms,
      used[1].sys_ms, used[0].faults, used[1].faults);
  return 0;
}

// A null status means success. The macro expects a variable named api in scope and returns 1 from
// the function around it, so it fits only functions returning int. The do/while makes it one
// statement, which lets it follow an if without braces.
#define ORT_OK(call)                                                                     \
  do {                                                                                   \
    if (OrtStatus* st = (call)) {                                                        \
      std::fprintf(stderr, "%s\n", background_removal::take_ort_error(api, st).c_str()); \
      return 1;                                                                          \
    }                                                                                    \
  } while (0)

int bare_mode(const std::string& model, const std::string& photo) {
  // The same input the program feeds: planar RGB, (byte / 255 - mean) / std, 1024 x 1024.
  VipsImage* img = vips_image_new_from_file(photo.c_str(), nullptr);
  if (!img) return std::fprintf(stderr, "cannot read %s\n", photo.c_str()), 1;
  size_t len = 0;
  auto* px = static_cast<uint8_t*>(vips_image_write_to_memory(img, &len));
  const int bands = vips_image_get_bands(img);
  const size_t side = 1024, plane = side * side;
  if (img->Xsize != int(side) || img->Ysize != int(side) || bands < 3)
    return std::fprintf(stderr, "need a 1024x1024 RGB photo\n"), 1;
  const float mean[3] = {0.485f, 0.456f, 0.406f}, stdv[3] = {0.229f, 0.224f, 0.225f};
  // 3 x 1048576 floats, 12 MiB. The tensors below use this buffer directly, so it must stay alive
  // and unresized until the last Run.
  std::vector<float> input(3 * plane);
  // Turns interleaved bytes into one plane per colour. With 3 bands, green of pixel 2 is read from
  // px[7] and stored at input[1048578]; with 4 bands the stride skips the alpha. A red byte of 255
  // becomes (1 - 0.485) / 0.229, about 2.25.
  for (size_t p = 0; p < plane; ++p)
    for (size_t c = 0; c < 3; ++c)
      input[c * plane + p] = (float(px[p * bands + c]) / 255.0f - mean[c]) / stdv[c];
  g_free(px);
  g_object_unref(img);

  // Started before the library is loaded, so the session figure printed at the end covers the
  // library, environment, options and session together.
  const auto load_start = Clock::now();
  auto loaded = background_removal::ort_runtime(BC_ORT_LIBRARY);
  if (!loaded) return std::fprintf(stderr, "%s\n", loaded.error().c_str()), 1;
  const OrtApi* api = *loaded;
  OrtEnv* env = nullptr;
  ORT_OK(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env));
  OrtSessionOptions* options = nullptr;
  ORT_OK(api->CreateSessionOptions(&options));
  // BENCH_ORT="arena=0 pattern=0 threads=N opt=L cfg:KEY=VALUE envarena:KEY=N,... save=PATH" tries
  // session settings on the bare run.
  std::string saved;
  if (const char* tries = std::getenv("BENCH_ORT")) {
    std::string t = tries;
    if (t.find("arena=0") != std::string::npos) ORT_OK(api->DisableCpuMemArena(options));
    if (t.find("pattern=0") != std::string::npos) ORT_OK(api->DisableMemPattern(options));
    // cfg:KEY=VALUE adds a session configuration entry
    for (size_t at = t.find("cfg:"); at != std::string::npos; at = t.find("cfg:", at + 4)) {
      const auto end = t.find(' ', at);
      // An entry ends at the next space or at the end of the text. For "cfg:a.b=1 opt=2", at is 0
      // and end is 9, so 5 characters remain, "a.b=1", split below into a.b and 1.
      const auto entry = t.substr(at + 4, end == std::string::npos ? end : end - at - 4);
      const auto eq = entry.find('=');
      ORT_OK(api->AddSessionConfigEntry(options, entry.substr(0, eq).c_str(),
                                        entry.substr(eq + 1).c_str()));
    }
    // envarena:KEY=N,KEY=N registers a CPU arena with that configuration in the environment and
    // has the session use it
    if (auto at = t.find("envarena:"); at != std::string::npos) {
      const auto end = t.find(' ', at);
      std::string list = t.substr(at + 9, end == std::string::npos ? end : end - at - 9);
      std::vector<std::string> keys;
      std::vector<size_t> values;
      // For "a=1,b=2" the first round ends at comma 3 and the second at the size, 7; from is then
      // 8 and the loop stops. A value of -1 turns into the largest size_t.
      for (size_t from = 0; from <= list.size();) {
        const auto comma = std::min(list.find(',', from), list.size());
        const auto item = list.substr(from, comma - from);
        const auto eq = item.find('=');
        keys.push_back(item.substr(0, eq));
        values.push_back(size_t(std::stoll(item.substr(eq + 1))));
        from = comma + 1;
      }
      // Collected only once keys is complete, because a growing vector may move its strings and
      // leave earlier pointers dangling.
      std::vector<const char*> key_ptrs;
      for (const auto& k : keys) key_ptrs.push_back(k.c_str());
      OrtArenaCfg* cfg = nullptr;
      ORT_OK(api->CreateArenaCfgV2(key_ptrs.data(), values.data(), keys.size(), &cfg));
      OrtMemoryInfo* arena_info = nullptr;
      ORT_OK(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &arena_info));
      ORT_OK(api->CreateAndRegisterAllocator(env, arena_info, cfg));
      api->ReleaseMemoryInfo(arena_info);
      api->ReleaseArenaCfg(cfg);
      // Without this entry the session would create its own arena and leave the registered one
      // unused.
      ORT_OK(api->AddSessionConfigEntry(options, "session.use_env_allocators", "1"));
    }
    // save=PATH writes the optimised model there
    if (auto at = t.find("save="); at != std::string::npos) {
      const auto end = t.find(' ', at);
      saved = t.substr(at + 5, end == std::string::npos ? end : end - at - 5);
      // The file is written while the session is created, so this setting lengthens the session
      // figure.
      ORT_OK(api->SetOptimizedModelFilePath(options, saved.c_str()));
    }
    // atoi stops at the first character that is no digit, so the word need not be cut out first; 8
    // is the length of "threads=".
    if (auto at = t.find("threads="); at != std::string::npos)
      ORT_OK(api->SetIntraOpNumThreads(options, std::atoi(t.c_str() + at + 8)));
    if (auto at = t.find("opt="); at != std::string::npos)
      ORT_OK(api->SetSessionGraphOptimizationLevel(
          options, static_cast<GraphOptimizationLevel>(std::atoi(t.c_str() + at + 4))));
  }
  OrtSession* session = nullptr;
  // The options take effect here, so each setting above has to be made before this call.
  ORT_OK(api->CreateSession(env, model.c_str(), options, &session));
  OrtMemoryInfo* cpu = nullptr;
  ORT_OK(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &cpu));
  const int64_t shape[4] = {1, 3, int64_t(side), int64_t(side)};
  const char* in_name = "input";
  const char* out_name = "output";
  long long took[2] = {0, 0};
  Usage used[2];
  for (int i = 0; i < 2; ++i) {
    const auto start = Clock::now();
    const Usage before = Usage::now();
    OrtValue* in = nullptr;
    // Wraps the buffer without copying it; both rounds feed the same floats.
    ORT_OK(api->CreateTensorWithDataAsOrtValue(cpu, input.data(), input.size() * sizeof(float),
                                               shape, 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in));
    // A null output makes Run allocate the result itself, so each round owns a new value and
    // releases it after the readings.
    OrtValue* out = nullptr;
    ORT_OK(api->Run(session, nullptr, &in_name, &in, 1, &out_name, 1, &out));
    took[i] = ms_since(start);
    used[i] = Usage::now() - before;
    api->ReleaseValue(out);
    api->ReleaseValue(in);
  }
  // Total since load_start. If it is 5000 ms and the runs took 1500 and 1000, the session figure
  // printed is 2500.
  const auto made = ms_since(load_start);
  std::printf(
      "bare Run (session %lld ms): first %lld ms, second %lld ms, peak %ld MB; processor "
      "first %lld ms (system %lld), second %lld ms (system %lld); page faults first %lld, "
      "second %lld\n",
      made - took[0] - took[1], took[0], took[1], peak_rss_mb(), used[0].cpu_ms, used[0].sys_ms,
      used[1].cpu_ms, used[1].sys_ms, used[0].faults, used[1].faults);
  api->ReleaseMemoryInfo(cpu);
  api->ReleaseSession(session);
  api->ReleaseSessionOptions(options);
  api->ReleaseEnv(env);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // libvips has to be started before any picture is opened, and bare mode opens its photo with it
  // directly.
  if (VIPS_INIT(argv[0])) return 1;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "command" && argc == 3) return command_mode(argv[2]);
  if (mode == "bare" && argc == 4) return bare_mode(argv[2], argv[3]);
  // Wrong arguments exit with 2, a failed run with 1, so a calling script can tell them apart.
  std::fprintf(stderr, "usage: bench_matting command PHOTO | bare MODEL PHOTO\n");
  return 2;
}
