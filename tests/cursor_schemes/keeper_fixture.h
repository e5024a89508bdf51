#pragma once
// A stand-in machine for the keeper, size and start-up tests: the cursor key, real ".cur" files
// in the data folder, diag.log lines and clocks that the tests drive.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cursor_schemes/cursor_files.h"
#include "cursor_schemes/cursor_registry.h"
#include "platform/clock.h"
#include "platform/cursors.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "test_support/test_machine.h"

namespace keeper_test {

// The system text of a missing file.
inline constexpr std::string_view kNoFile = "系统找不到指定的文件。 (os error 2)";

using namespace std::chrono_literals;

// A manual clock that records every sleep and, once a sleep has passed, runs the test's step for
// it on the sleeping thread: the test acts between two checks of a thread body run in place.
class ScriptedClock : public platform::ManualClock {
 public:
  void sleep_for(std::chrono::milliseconds d) override {
    platform::ManualClock::sleep_for(d);
    sleeps.push_back(d.count());
    if (on_sleep) on_sleep(sleeps.size());
  }
  std::vector<int64_t> sleeps;
  std::function<void(size_t)> on_sleep;  // 1-based number of the sleep just ended
};

// A clock whose sleepers block until the test opens the gate, for detached threads.
class GateClock : public platform::ManualClock {
 public:
  void sleep_for(std::chrono::milliseconds d) override {
    std::unique_lock lk(mu_);
    requests_.push_back(d.count());
    cv_.notify_all();
    const size_t mine = requests_.size();
    cv_.wait(lk, [&] { return opened_ >= mine; });
  }
  // Waits until `n` sleeps have been asked for and answers their lengths.
  std::vector<int64_t> wait_for_sleepers(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return requests_.size() >= n; });
    return requests_;
  }
  void open_all() {
    std::lock_guard lk(mu_);
    opened_ = requests_.size();
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int64_t> requests_;
  size_t opened_ = 0;
};

class KeeperMachineTest : public ::testing::Test {
 protected:
  KeeperMachineTest() { platform::set_clock(&clock_); }
  ~KeeperMachineTest() override { platform::set_clock(nullptr); }

  static constexpr std::string_view kCursorsKey = "Control Panel\\Cursors";

  static std::string data_dir() {
    return platform::join(*platform::known_folder(platform::KnownFolder::LocalAppData),
                          "com.brindlecove.app");
  }
  static std::string cursors_dir() { return platform::join(data_dir(), "cursors"); }

  // A square one-colour picture.
  static cursor_schemes::RgbaImage solid(uint32_t side, uint8_t r, uint8_t g, uint8_t b) {
    cursor_schemes::RgbaImage img;
    img.width = img.height = side;
    img.pixels.resize(size_t(side) * side * 4);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
      img.pixels[i] = r;
      img.pixels[i + 1] = g;
      img.pixels[i + 2] = b;
      img.pixels[i + 3] = 255;
    }
    return img;
  }
  // Writes a ".cur" file of one colour at every cursor size and answers its path.
  static std::string write_cur(std::string_view dir, std::string_view name, uint8_t r, uint8_t g,
                               uint8_t b) {
    EXPECT_TRUE(platform::create_dir_all(dir));
    std::string path = platform::join(dir, name);
    auto bytes = cursor_schemes::write_cursor_file(solid(64, r, g, b), {0.5f, 0.5f});
    EXPECT_TRUE(platform::write_file(path, std::span<const uint8_t>(bytes)));
    return path;
  }

  static std::optional<platform::RegValue> reg(std::string_view key, std::string_view name) {
    auto v = platform::reg_get(platform::Hive::CurrentUser, key, name);
    if (!v) return std::nullopt;
    return *v;
  }

  // diag.log lines without their time stamps.
  static std::vector<std::string> diag_lines() {
    std::vector<std::string> out;
    auto text = platform::read_file(platform::join(data_dir(), "diag.log"));
    if (!text) return out;
    size_t start = 0;
    while (start < text->size()) {
      size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(start, end - start);
      if (auto sp = line.find("] "); line.starts_with("[") && sp != std::string::npos)
        line = line.substr(sp + 2);
      out.push_back(line);
      start = end + 1;
    }
    return out;
  }
  // diag.log lines that start with a prefix.
  static std::vector<std::string> diag_starting(std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& l : diag_lines())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }

  static std::string source_of(uint32_t id) {
    auto info = platform::system_cursor_info(id);
    return info && !info->builtin ? info->source : std::string("<built-in>");
  }

  ScriptedClock clock_;
  platform::TestMachine machine_;
};

}  // namespace keeper_test
