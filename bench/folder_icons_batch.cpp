// Batch apply and batch restore of many folders, side by side with the least a program must do
// for the same result on disk: write the icon copy and desktop.ini and set the attributes, through
// the same Windows layer. Prints the times and their ratio, and how often the calling thread
// slept during the batches (the batch must not wait per folder).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/app_paths.h"
#include "core/database.h"
#include "folder_icons/batch_apply.h"
#include "folder_icons/desktop_ini.h"
#include "folder_icons/explorer_refresh.h"
#include "folder_icons/icon_apply.h"
#include "folder_icons/icon_restore.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr uint32_t kSystemHidden = platform::kAttrSystem | platform::kAttrHidden;

// The system clock, counting the sleeps of one thread.
class CountingClock : public platform::Clock {
 public:
  explicit CountingClock(std::thread::id watched) : watched_(watched) {}
  int64_t now_unix_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::chrono::nanoseconds monotonic() override { return Steady::now().time_since_epoch(); }
  void sleep_for(std::chrono::milliseconds d) override {
    if (std::this_thread::get_id() == watched_) ++sleeps;
    std::this_thread::sleep_for(d);
  }
  std::atomic<int> sleeps{0};

 private:
  std::thread::id watched_;
};

double seconds_since(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void die(const std::string& what) {
  std::fprintf(stderr, "bench_folder_icons: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  platform::DriveConfig data_drive;
  data_drive.letter = 'D';
  data_drive.label = "Data";
  platform::TestMachine machine({data_drive});
  CountingClock counting(std::this_thread::get_id());
  platform::set_clock(&counting);

  const std::string data = core::app_data_dir();
  if (!platform::create_dir_all(data)) die("no data folder");
  if (!core::open_database(platform::join(data, "brindlecove.db"))) die("no database");
  const std::string icon(16 * 1024, '\x5A');
  if (!platform::write_file("D:\\icon.ico", icon)) die("no icon");

  std::vector<std::string> ours, limit;
  for (int i = 0; i < n; ++i) {
    ours.push_back(fmt::format("D:\\ours\\folder {:04}", i));
    limit.push_back(fmt::format("D:\\limit\\folder {:04}", i));
    if (!platform::create_dir_all(ours.back()) || !platform::create_dir_all(limit.back()))
      die("no folders");
  }
  const std::string limit_store = "D:\\limit_store";

  std::vector<double> apply_ours, apply_limit, restore_ours, restore_limit, refresh_tail;
  int batch_sleeps = 0;
  for (int r = 0; r < rounds; ++r) {
    // The least work for the same files and attributes.
    auto t = Steady::now();
    platform::create_dir_all(limit_store);
    platform::set_attributes(limit_store, kSystemHidden);
    for (int i = 0; i < n; ++i) {
      const std::string copy = platform::join(limit_store, fmt::format("{}.ico", i));
      platform::write_file(copy, icon);
      platform::set_attributes(copy, kSystemHidden);
      const std::string ini = platform::join(limit[i], "desktop.ini");
      platform::write_file(ini,
                           folder_icons::encode_ini_utf16(folder_icons::desktop_ini_text(copy)));
      platform::set_attributes(ini, kSystemHidden);
      auto a = platform::get_attributes(limit[i]);
      platform::set_attributes(limit[i], a.value_or(0) | platform::kAttrReadonly);
    }
    apply_limit.push_back(seconds_since(t));

    const int before = counting.sleeps.load();
    t = Steady::now();
    auto applied = folder_icons::batch_replace_icons(ours, "bench", "D:\\icon.ico");
    apply_ours.push_back(seconds_since(t));
    batch_sleeps += counting.sleeps.load() - before;
    if (!applied || applied->success_count != static_cast<size_t>(n)) die("batch apply failed");
    t = Steady::now();
    folder_icons::wait_refresh_idle(std::chrono::minutes(5));
    refresh_tail.push_back(seconds_since(t));

    t = Steady::now();
    for (int i = 0; i < n; ++i) {
      auto a = platform::get_attributes(limit[i]);
      platform::set_attributes(limit[i],
                               a.value_or(0) & ~(platform::kAttrReadonly | platform::kAttrSystem));
      const std::string ini = platform::join(limit[i], "desktop.ini");
      platform::set_attributes(ini, platform::kAttrNormal);
      platform::remove_file(ini);
      const std::string copy = platform::join(limit_store, fmt::format("{}.ico", i));
      platform::set_attributes(copy, platform::kAttrNormal);
      platform::remove_file(copy);
    }
    restore_limit.push_back(seconds_since(t));

    const int before_restore = counting.sleeps.load();
    t = Steady::now();
    auto restored = folder_icons::batch_restore_icons(ours);
    restore_ours.push_back(seconds_since(t));
    batch_sleeps += counting.sleeps.load() - before_restore;
    if (restored.success_count != static_cast<size_t>(n)) die("batch restore failed");
    folder_icons::wait_refresh_idle(std::chrono::minutes(5));
  }
  platform::set_clock(nullptr);

  const double ao = median(apply_ours), al = median(apply_limit);
  const double ro = median(restore_ours), rl = median(restore_limit);
  std::printf("batch apply   %d folders: %7.1f ms  limit %7.1f ms  ratio %.2fx (goal <= 3x)\n", n,
              ao * 1e3, al * 1e3, ao / al);
  std::printf("batch restore %d folders: %7.1f ms  limit %7.1f ms  ratio %.2fx (goal <= 3x)\n", n,
              ro * 1e3, rl * 1e3, ro / rl);
  std::printf("sleeps on the calling thread during the batches: %d\n", batch_sleeps);
  std::printf("Explorer refresh after the batch apply (worker thread, not waited for): %.1f ms\n",
              median(refresh_tail) * 1e3);
  return 0;
}
