#pragma once
// A stand-in machine with the system's cursor files and registry values, real ".cur" files of a
// rendered scheme, and a clock that holds the keeper threads until the test ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "core/startup.h"
#include "cursor_schemes/apply_commands.h"
#include "cursor_schemes/cursor_files.h"
#include "cursor_schemes/cursor_registry.h"
#include "platform/clock.h"
#include "platform/cursors.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "test_support/commands.h"
#include "test_support/test_machine.h"

namespace apply_test {

// Keeper threads sleep here until released; the clock outlives every test, since detached
// threads may still be asleep on it.
class HoldingClock : public platform::ManualClock {
 public:
  void sleep_for(std::chrono::milliseconds) override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return released_; });
  }
  void hold() {
    std::lock_guard lk(mu_);
    released_ = false;
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  static HoldingClock& instance() {
    static auto* c = new HoldingClock;
    return *c;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

inline constexpr std::string_view kCursorsKey = "Control Panel\\Cursors";

class ApplyMachineTest : public ::testing::Test {
 protected:
  ApplyMachineTest() {
    HoldingClock::instance().hold();
    platform::set_clock(&HoldingClock::instance());
    cursor_schemes::bind_apply_commands(table_);
  }
  ~ApplyMachineTest() override {
    // Ends the keeper threads of this test at their next check.
    cursor_schemes::CURSOR_APPLY_GENERATION.fetch_add(1);
    HoldingClock::instance().release();
    // The test's machine goes next, and the process may end: let the threads see the change.
    (void)core::wait_detached_threads(std::chrono::seconds(30));
    platform::set_clock(nullptr);
  }

  static cursor_schemes::RgbaImage picture(uint8_t r) {
    auto p = cursor_schemes::RgbaImage::transparent(16, 16);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) {
        uint8_t* px = p.at(x, y);
        px[0] = r;
        px[3] = 255;
      }
    return p;
  }
  // The file of a shade is made once per process: the cases seed up to fifteen of them each,
  // and the writer's resampling is most of a case's time in the unoptimised sanitizer build.
  static std::string write_cur(const std::string& path, uint8_t r) {
    static std::map<uint8_t, std::vector<uint8_t>> made;
    auto it = made.find(r);
    if (it == made.end())
      it = made.emplace(r, cursor_schemes::write_cursor_file(picture(r), {0, 0})).first;
    const std::vector<uint8_t>& bytes = it->second;
    (void)platform::create_dir_all(platform::parent(path));
    EXPECT_TRUE(platform::write_file(path, bytes)) << path;
    return path;
  }
  static std::string data_dir() {
    return platform::join(*platform::known_folder(platform::KnownFolder::LocalAppData),
                          "com.brindlecove.app");
  }
  static std::string system_cursor(std::string_view file) {
    return std::string("C:\\Windows\\cursors\\") + std::string(file);
  }
  // What Windows leaves in the cursor key: every role of its default scheme except Crosshair and
  // IBeam, which use the built-in cursors; each file exists.
  void seed_windows_scheme() {
    for (const auto& role : cursor_schemes::CURSOR_ROLES) {
      std::string value;
      if (role.name != "Crosshair" && role.name != "IBeam") {
        write_cur(system_cursor(std::string(role.name) + ".cur"), 200);
        value = "%SystemRoot%\\cursors\\" + std::string(role.name) + ".cur";
      }
      set(role.name, platform::RegValue::expand_sz(value));
    }
    set("", platform::RegValue::sz("Windows 默认"));
  }
  static void set(std::string_view name, const platform::RegValue& v,
                  std::string_view key = kCursorsKey) {
    ASSERT_TRUE(platform::reg_set(platform::Hive::CurrentUser, key, name, v));
  }
  static std::optional<platform::RegValue> get(std::string_view name,
                                               std::string_view key = kCursorsKey) {
    auto v = platform::reg_get(platform::Hive::CurrentUser, key, name);
    if (!v) return std::nullopt;
    return *v;
  }
  core::CommandResult call(std::string_view command,
                           nlohmann::json args = nlohmann::json::object()) {
    return test_support::call_command(table_, std::string(command), std::move(args));
  }

  platform::TestMachine machine_;
  core::CommandTable table_;
};

}  // namespace apply_test
