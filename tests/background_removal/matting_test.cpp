// AI matting through the real ONNX Runtime and small stand-in models (tools/make_test_model.py):
// the main model maps each pixel to 1 - min(R, G, B), so white is background and any saturated
// or dark colour is subject.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "background_removal/matting.h"
#include "background_removal/onnx_runtime.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "test_support/fake_app.h"
#include "test_support/test_machine.h"

namespace {

namespace br = background_removal;
using br::MattingMask;
using br::run_matting;

// Wall time set by the test; a watcher's sleep returns at once without moving it.
class DrivenClock : public platform::Clock {
 public:
  int64_t now_unix_ms() override { return now.load(); }
  std::chrono::nanoseconds monotonic() override { return std::chrono::milliseconds(now.load()); }
  void sleep_for(std::chrono::milliseconds d) override {
    std::lock_guard l(m);
    sleeps.push_back(d);
  }
  std::atomic<int64_t> now{1'800'000'000'000};
  std::mutex m;
  std::vector<std::chrono::milliseconds> sleeps;
};

// A picture built pixel by pixel.
struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> rgba;
  Picture(uint32_t w, uint32_t h, std::array<uint8_t, 4> fill = {255, 255, 255, 255})
      : width(w), height(h), rgba(size_t{w} * h * 4) {
    for (size_t p = 0; p < size_t{w} * h; ++p) std::copy(fill.begin(), fill.end(), &rgba[p * 4]);
  }
  void set(uint32_t x, uint32_t y, std::array<uint8_t, 4> c) {
    std::copy(c.begin(), c.end(), &rgba[(size_t{y} * width + x) * 4]);
  }
  void fill_rect(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, std::array<uint8_t, 4> c) {
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) set(x, y, c);
  }
  br::RgbaImageView view() const { return {width, height, rgba}; }
};

constexpr std::array<uint8_t, 4> kPureRed{255, 0, 0, 255};
constexpr std::array<uint8_t, 4> kBlack{0, 0, 0, 255};
constexpr std::array<uint8_t, 4> kClear{0, 0, 0, 0};  // transparent black: white after compositing

class Matting : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path library(BC_ORT_LIBRARY);
    platform::DriveConfig models, runtime;
    models.letter = 'M';
    models.host_root = BC_MATTING_TEST_MODELS;
    runtime.letter = 'R';
    runtime.host_root = library.parent_path();
    machine_ = std::make_unique<platform::TestMachine>(std::vector{models, runtime});
    runtime_ = "R:\\" + library.filename().string();
    platform::set_env("ORT_DYLIB_PATH", runtime_);
    platform::set_clock(&clock_);
    br::set_matting_watcher_spawner([this](std::function<void()> body) {
      std::lock_guard l(watchers_mutex_);
      watchers_.push_back(std::move(body));
    });
    // Whatever earlier tests left cached is dropped; watcher spacing starts afresh.
    drop_session();
    br::MATTING_WATCHER_SPAWNED_MS.store(0);
  }
  void TearDown() override {
    drop_session();
    br::set_matting_watcher_spawner({});
    platform::set_clock(nullptr);
    platform::unset_env("ORT_DYLIB_PATH");
  }

  // Runs a watcher body as if it woke now, when the engine has been idle long enough.
  void drop_session() {
    clock_.now = std::max<int64_t>(clock_.now, br::MATTING_LAST_USED_MS.load() + 90'000);
    br::unload_idle_session();
    ASSERT_FALSE(br::matting_session_loaded());
  }
  std::string model(const std::string& name) { return "M:\\" + name; }

  std::expected<MattingMask, br::MattingError> run(
      const Picture& pic, const std::string& model_name = "matting_test.onnx") {
    return run_matting(app_, runtime_, model(model_name), pic.view());
  }
  // The stages of the "matting-progress" events sent since the last call.
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    const auto all = app_.emitted();
    for (size_t i = seen_; i < all.size(); ++i) {
      EXPECT_EQ(all[i].event, "matting-progress");
      EXPECT_EQ(all[i].payload["percent"], 0);
      out.push_back(all[i].payload["stage"]);
    }
    seen_ = all.size();
    return out;
  }
  size_t watcher_count() {
    std::lock_guard l(watchers_mutex_);
    return watchers_.size();
  }
  std::function<void()> watcher(size_t i) {
    std::lock_guard l(watchers_mutex_);
    return watchers_.at(i);
  }

  std::unique_ptr<platform::TestMachine> machine_;
  std::string runtime_;
  DrivenClock clock_;
  app_shell::FakeApp app_;
  size_t seen_ = 0;
  std::mutex watchers_mutex_;
  std::vector<std::function<void()>> watchers_;
};

uint8_t at(const MattingMask& m, uint32_t x, uint32_t y) {
  return m.data[size_t{y} * m.width + x];
}

// Runs first in this executable: a runtime library that cannot be loaded is an engine fault,
// and it leaves nothing behind, so the next call with the right library works.
TEST_F(Matting, UnloadableRuntimeIsAnEngineFaultThatLeavesNoTrace) {
  if (br::ort_runtime_if_loaded()) GTEST_SKIP() << "an earlier test loaded the runtime already";
  ASSERT_TRUE(platform::write_file("C:\\fake_runtime.dll", std::string_view("not a library")));
  for (const char* path : {"C:\\missing\\onnxruntime.dll", "C:\\fake_runtime.dll"}) {
    platform::set_env("ORT_DYLIB_PATH", path);
    auto r = run(Picture(8, 8));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().engine_fault) << path;
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_TRUE(stages().empty()) << "a fault before the slot sends nothing";
  }
  platform::set_env("ORT_DYLIB_PATH", runtime_);
  ASSERT_TRUE(run(Picture(8, 8))) << "the next call loads the runtime";
  EXPECT_EQ(stages(), (std::vector<std::string>{"infer", "load"}));
}

TEST_F(Matting, RuntimeLibraryLoader) {
  EXPECT_EQ(br::host_library_name("onnxruntime.dll"), "libonnxruntime.so.1");
  EXPECT_EQ(br::host_library_name("OnnxRuntime.DLL"), "libonnxruntime.so.1");
  EXPECT_EQ(br::host_library_name("other.dll"), "other.dll");

  ASSERT_TRUE(platform::write_file("C:\\fake_runtime.dll", std::string_view("not a library")));
  for (const char* bad : {"C:\\missing\\onnxruntime.dll", "C:\\fake_runtime.dll"}) {
    auto r = br::open_ort_library(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_FALSE(r.error().empty());
  }
  auto api = br::open_ort_library(runtime_);
  ASSERT_TRUE(api) << api.error();
  EXPECT_NE(*api, nullptr);
}

TEST_F(Matting, MaskOfSmallPicture) {
  // White background, a red block, a black block, and a transparent corner that counts as white.
  Picture pic(64, 48);
  pic.fill_rect(8, 8, 28, 40, kPureRed);
  pic.fill_rect(36, 8, 56, 40, kBlack);
  pic.fill_rect(0, 0, 6, 6, kClear);
  auto mask = run(pic);
  ASSERT_TRUE(mask) << mask.error().text;
  EXPECT_EQ(stages(), (std::vector<std::string>{"infer", "load"}));
  ASSERT_EQ(mask->width, 64u);
  ASSERT_EQ(mask->height, 48u);
  ASSERT_EQ(mask->data.size(), 64u * 48u);
  EXPECT_EQ(at(*mask, 18, 24), 255) << "inside the red block";
  EXPECT_EQ(at(*mask, 46, 24), 255) << "inside the black block";
  EXPECT_EQ(at(*mask, 2, 2), 0) << "transparent corner";
  EXPECT_EQ(at(*mask, 32, 44), 0) << "white background";
  EXPECT_EQ(at(*mask, 63, 0), 0);

  // Nothing read beyond the picture: a wide, one-row strip works too.
  Picture strip(300, 1);
  strip.fill_rect(100, 0, 200, 1, kBlack);
  auto thin = run(strip);
  ASSERT_TRUE(thin) << thin.error().text;
  EXPECT_EQ(at(*thin, 150, 0), 255);
  EXPECT_EQ(at(*thin, 10, 0), 0);
}

TEST_F(Matting, ModelSizePictureIsNotResampled) {
  // Columns repeat black, white, grey 128: any resampling on the way in or out would blur them.
  Picture pic(1024, 1024);
  for (uint32_t y = 0; y < 1024; ++y)
    for (uint32_t x = 0; x < 1024; ++x)
      pic.set(x, y,
              x % 3 == 0   ? kBlack
              : x % 3 == 1 ? std::array<uint8_t, 4>{255, 255, 255, 255}
                           : std::array<uint8_t, 4>{128, 128, 128, 255});
  auto mask = run(pic);
  ASSERT_TRUE(mask) << mask.error().text;
  ASSERT_EQ(mask->data.size(), 1024u * 1024u);
  // Grey: 1 - 128/255 = 0.498 -> ramp (0.498 - 0.03) / 0.94 = 0.498 -> smoothstep 0.497 -> 127.
  const uint8_t expected[3] = {255, 0, 127};
  size_t wrong = 0;
  for (uint32_t y = 0; y < 1024; ++y)
    for (uint32_t x = 0; x < 1024; ++x) wrong += at(*mask, x, y) != expected[x % 3];
  EXPECT_EQ(wrong, 0u);
}

TEST_F(Matting, HalfTransparentPixelsAreCompositedOverWhite) {
  // (255, 0, 0, 128) over white is (255, 127, 127): 1 - 127/255 = 0.502, just above the middle;
  // next to black (1) and white (0) that gives 128.
  Picture pic(1024, 1024);
  pic.fill_rect(0, 0, 1024, 1, kBlack);
  pic.fill_rect(0, 1, 1024, 2, {255, 0, 0, 128});
  pic.fill_rect(0, 2, 1024, 3, {255, 255, 255, 0});
  auto mask = run(pic);
  ASSERT_TRUE(mask) << mask.error().text;
  EXPECT_EQ(at(*mask, 5, 0), 255);
  EXPECT_EQ(at(*mask, 5, 1), 128);
  EXPECT_EQ(at(*mask, 5, 2), 0) << "fully transparent is white";
}

TEST_F(Matting, EmptyPictureIsRefusedWithoutEvents) {
  for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}, std::pair{0u, 0u}}) {
    auto r = run_matting(app_, runtime_, model("matting_test.onnx"), {w, h, {}});
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().engine_fault);
    EXPECT_EQ(r.error().text, "图片尺寸异常");
  }
  EXPECT_TRUE(app_.emitted().empty());
}

// How each kind of model output comes out (each model loaded afresh).
TEST_F(Matting, ModelOutputsTable) {
  struct Case {
    std::string model;
    std::string error;     // "" = a mask
    uint8_t grey_byte;     // the mask of grey 128 when a mask comes back
    uint8_t subject_byte;  // of black
    bool watcher_started;
  };
  const Case cases[] = {
      {"matting_test.onnx", "", 127, 255, true},
      // The first of two channels is read.
      {"matting_test_2ch.onnx", "", 127, 255, true},
      // Logits: sigmoid first. Grey's -0.04 becomes 0.490 and then 124.
      {"matting_test_logits.onnx", "", 124, 255, true},
      // Max equal to min: every value falls below the ramp.
      {"matting_test_const.onnx", "", 0, 0, true},
      {"matting_test_512.onnx", "AI 输出尺寸异常", 0, 0, false},
      // The watcher is started before the values are checked.
      {"matting_test_nan.onnx", "AI 输出异常", 0, 0, true},
      {"matting_test_i64.onnx", "读取 AI 结果失败: Cannot extract Tensor<f32> from Tensor<i64>", 0,
       0, false},
  };
  Picture pic(1024, 1024);
  pic.fill_rect(0, 0, 1024, 1, kBlack);
  pic.fill_rect(0, 1, 1024, 2, {128, 128, 128, 255});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    drop_session();
    br::MATTING_WATCHER_SPAWNED_MS.store(0);
    const size_t watchers_before = watcher_count();
    auto r = run(pic, c.model);
    EXPECT_EQ(stages(), (std::vector<std::string>{"infer", "load"}));
    EXPECT_EQ(watcher_count() - watchers_before, c.watcher_started ? 1u : 0u);
    EXPECT_TRUE(br::matting_session_loaded()) << "a bad output leaves the session loaded";
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_FALSE(r.error().engine_fault);
      EXPECT_EQ(r.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(at(*r, 7, 0), c.subject_byte);
    EXPECT_EQ(at(*r, 7, 1), c.grey_byte);
    EXPECT_EQ(at(*r, 7, 2), 0) << "white";
  }
}

TEST_F(Matting, ModelThatCannotBeLoaded) {
  ASSERT_TRUE(platform::write_file("C:\\broken.onnx", std::string_view("\x08\x07garbage", 9)));
  struct Case {
    std::string path;
    std::string prefix;
    bool exact;
  };
  const Case cases[] = {
      {"C:\\nope\\model.onnx", "加载 AI 模型失败: File at `C:\\nope\\model.onnx` does not exist",
       true},
      {"C:\\broken.onnx", "加载 AI 模型失败: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = run_matting(app_, runtime_, c.path, Picture(16, 16).view());
      ASSERT_FALSE(r);
      EXPECT_FALSE(r.error().engine_fault);
      if (c.exact)
        EXPECT_EQ(r.error().text, c.prefix);
      else
        EXPECT_TRUE(r.error().text.starts_with(c.prefix) && r.error().text.size() > c.prefix.size())
            << r.error().text;
      // The slot stays empty: every attempt loads again. No watcher for a failed call.
      EXPECT_EQ(stages(), (std::vector<std::string>{"infer", "load"}));
      EXPECT_FALSE(br::matting_session_loaded());
      EXPECT_EQ(watcher_count(), 0u);
    }
  }
  EXPECT_TRUE(run(Picture(16, 16))) << "a good model loads afterwards";
}

TEST_F(Matting, SessionReusedAndDroppedWhenIdle) {
  Picture pic(32, 32);
  pic.fill_rect(8, 8, 24, 24, kPureRed);
  const int64_t t0 = clock_.now;

  ASSERT_TRUE(run(pic));
  EXPECT_EQ(stages(), (std::vector<std::string>{"infer", "load"}));
  EXPECT_EQ(br::MATTING_LAST_USED_MS.load(), uint64_t(t0));
  EXPECT_EQ(br::MATTING_ACTIVE.load(), 0);
  ASSERT_EQ(watcher_count(), 1u);

  clock_.now = t0 + 30'000;
  ASSERT_TRUE(run(pic));
  EXPECT_EQ(stages(), (std::vector<std::string>{"infer"})) << "the session is reused";
  EXPECT_EQ(watcher_count(), 1u) << "no second watcher within 60 s";

  // The first watcher wakes 90 s after its start; the last use was 60 s ago: kept.
  clock_.now = t0 + 90'000;
  watcher(0)();
  EXPECT_TRUE(br::matting_session_loaded());
  {
    std::lock_guard l(clock_.m);
    ASSERT_FALSE(clock_.sleeps.empty());
    EXPECT_EQ(clock_.sleeps.back(), std::chrono::milliseconds(90'000));
  }

  clock_.now = t0 + 100'000;
  ASSERT_TRUE(run(pic));
  EXPECT_EQ(stages(), (std::vector<std::string>{"infer"}));
  ASSERT_EQ(watcher_count(), 2u) << "60 s after the last start, a call starts a new watcher";

  // That watcher wakes with 89.999 s of idleness left short, then another one at 90 s drops it.
  clock_.now = t0 + 189'999;
  watcher(1)();
  EXPECT_TRUE(br::matting_session_loaded());
  clock_.now = t0 + 190'000;
  watcher(1)();
  EXPECT_FALSE(br::matting_session_loaded());

  // The next call loads again, in the same runtime environment.
  ASSERT_TRUE(run(pic));
  EXPECT_EQ(stages(), (std::vector<std::string>{"infer", "load"}));
}

// The session's tensors come from the process's pool: a later run needs no new memory, and an
// idle unload hands all of it back to the system.
TEST_F(Matting, RunsUseThePoolWhichAnIdleUnloadEmpties) {
  Picture pic(64, 48);
  pic.fill_rect(16, 8, 48, 40, kBlack);
  auto first = run(pic);
  ASSERT_TRUE(first) << first.error().text;
  const size_t held = br::pooled_cpu_allocator_mapped_bytes();
  EXPECT_GT(held, 0u) << "the session did not take its tensors from the pool";
  auto second = run(pic);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data, first->data);
  EXPECT_EQ(br::pooled_cpu_allocator_mapped_bytes(), held);
  drop_session();
  EXPECT_EQ(br::pooled_cpu_allocator_mapped_bytes(), 0u);
  auto reloaded = run(pic);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->data, first->data);
}

TEST_F(Matting, ConcurrentCallsShareOneLoad) {
  Picture pic(40, 40);
  pic.fill_rect(10, 10, 30, 30, kBlack);
  std::vector<std::expected<MattingMask, br::MattingError>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&] { r = run(pic); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->data, results[0]->data);
  }
  auto s = stages();
  EXPECT_EQ(std::count(s.begin(), s.end(), "load"), 1);
  EXPECT_EQ(std::count(s.begin(), s.end(), "infer"), 4);
  EXPECT_EQ(s.front(), "infer");
  EXPECT_EQ(br::MATTING_ACTIVE.load(), 0);
  EXPECT_EQ(watcher_count(), 1u) << "calls finishing together start one watcher";
}

}  // namespace
