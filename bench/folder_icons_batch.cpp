// Batch apply and batch restore of many folders, side by side with the least a program must do
// for the same result on disk: write the icon copy and desktop.ini and set the attributes, once
// through the same Windows layer and once as plain POSIX calls on the host files (open, write,
// close, setxattr, unlink), which no layer cost can hide. The program also keeps a record row per
// folder and makes the batch's rows durable once (its database syncs when the batch commits), so
// the POSIX peer writes the same rows to one file and fdatasyncs it once. Files are flushed as on
// a user's machine (the test machine's shortcut of skipping flushes is off). A second icon over
// the first (re-apply) replaces each desktop.ini through a flushed temporary file and a rename,
// so the POSIX peer does the same there: fsync of the new file, rename, fsync of the folder. The
// three take turns
// in every round, in the opposite order every other round, so that none always runs after the
// others' writes. Prints the times and ratios for each folder count, how each grows with the
// count, and how often the calling thread slept during the batches (the batch must not wait per
// folder).
//
//   bench_folder_icons COUNT[,COUNT...] [ROUNDS]
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
#include "icon_images/ico_writer.h"
#include "icon_images/image_codec.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/test_machine.h"

#include "goal.h"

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

// A 64 x 64 icon of noise (a PNG of about 16 KiB in an icon directory); `seed` varies the noise.
std::string noise_icon(uint32_t seed) {
  std::vector<uint8_t> rgba(64 * 64 * 4);
  for (auto& b : rgba) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  auto png = icon_images::encode_png_rgba8(rgba, 64, 64);
  if (!png) die("no picture");
  auto ico = icon_images::wrap_png_as_ico(64, *png);
  if (!ico) die("no icon");
  return std::string(ico->begin(), ico->end());
}

// The limit's steps must all work, or its time is not the same work as the program's.
void must(const platform::Status& step, const char* what) {
  if (!step) die(std::string(what) + " failed");
}

std::filesystem::path host_of(const std::string& win) {
  auto h = platform::to_host(win);
  if (!h) die("no host path for " + win);
  return *h;
}

void posix_write(const std::filesystem::path& p, const std::string& bytes, bool sync = false) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) die("write");
  if (sync && ::fdatasync(fd) != 0) die("fdatasync");
  ::close(fd);
}

// A durable replacement: the new bytes flushed in a sibling, renamed over, the folder flushed.
void posix_replace(const std::filesystem::path& p, const std::string& bytes) {
  auto tmp = p;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) die("write");
  if (::fsync(fd) != 0) die("fsync");
  ::close(fd);
  if (::rename(tmp.c_str(), p.c_str()) != 0) die("rename");
  int dfd = ::open(p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || ::fsync(dfd) != 0) die("fsync folder");
  ::close(dfd);
}

void posix_attr(const std::filesystem::path& p, const std::string& value) {
  if (::setxattr(p.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) != 0) die("xattr");
}

std::string xattr_of(const std::filesystem::path& p) {
  char buf[64];
  ssize_t n = ::getxattr(p.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string("0x26");
}

struct Figures {
  int n = 0;
  double apply_ours, apply_limit, apply_posix, reapply_ours, reapply_posix, restore_ours,
      restore_limit, restore_posix, refresh;
};

Figures run(int n, int rounds, int& batch_sleeps) {
  platform::DriveConfig data_drive;
  data_drive.letter = 'D';
  data_drive.label = "Data";
  platform::TestMachine machine({data_drive}, "tester", platform::Flushes::kKept);
  CountingClock counting(std::this_thread::get_id());
  platform::set_clock(&counting);

  const std::string data = core::app_data_dir();
  if (!platform::create_dir_all(data)) die("no data folder");
  if (!core::open_database(platform::join(data, "brindlecove.db"))) die("no database");
  // Two real icons of about 16 KiB in the program's icon cache, where the page saves what it
  // applies.
  const std::string icon = noise_icon(1), second_icon = noise_icon(2);
  const std::string icon_path = platform::join(data, "icon_cache", "icon_1.ico");
  const std::string second_path = platform::join(data, "icon_cache", "icon_2.ico");
  if (!platform::create_dir_all(platform::parent(icon_path)) ||
      !platform::write_file(icon_path, icon) || !platform::write_file(second_path, second_icon))
    die("no icon");

  std::vector<std::string> ours, limit;
  std::vector<std::filesystem::path> posix;
  for (int i = 0; i < n; ++i) {
    ours.push_back(fmt::format("D:\\ours\\folder {:04}", i));
    limit.push_back(fmt::format("D:\\limit\\folder {:04}", i));
    const std::string plain = fmt::format("D:\\posix\\folder {:04}", i);
    if (!platform::create_dir_all(ours.back()) || !platform::create_dir_all(limit.back()) ||
        !platform::create_dir_all(plain))
      die("no folders");
    posix.push_back(host_of(plain));
  }
  const std::string limit_store = "D:\\limit_store";
  const std::filesystem::path posix_store = host_of("D:\\") / "posix_store";
  const std::string ini_bytes =
      folder_icons::encode_ini_utf16(folder_icons::desktop_ini_text("D:\\posix_store\\0.ico"));
  const std::string second_ini_bytes =
      folder_icons::encode_ini_utf16(folder_icons::desktop_ini_text("D:\\posix_store\\s0.ico"));
  std::string hidden_attr, folder_attr, folder_plain_attr;

  std::vector<double> apply_ours, apply_limit, apply_posix, reapply_ours, reapply_posix,
      restore_ours, restore_limit, restore_posix, refresh_tail;
  const std::filesystem::path posix_records = host_of("D:\\") / "posix_records.txt";

  // The least work for the same files and attributes, through the layer.
  auto limit_apply = [&] {
    auto t = Steady::now();
    must(platform::create_dir_all(limit_store), "create_dir_all");
    must(platform::set_attributes(limit_store, kSystemHidden), "set_attributes");
    for (int i = 0; i < n; ++i) {
      const std::string copy = platform::join(limit_store, fmt::format("{}.ico", i));
      must(platform::write_file(copy, icon), "write_file");
      must(platform::set_attributes(copy, kSystemHidden), "set_attributes");
      const std::string ini = platform::join(limit[i], "desktop.ini");
      must(platform::write_file(
               ini, folder_icons::encode_ini_utf16(folder_icons::desktop_ini_text(copy))),
           "write_file");
      must(platform::set_attributes(ini, kSystemHidden), "set_attributes");
      auto a = platform::get_attributes(limit[i]);
      must(platform::set_attributes(limit[i], a.value_or(0) | platform::kAttrReadonly),
           "set_attributes");
    }
    apply_limit.push_back(seconds_since(t));
    if (hidden_attr.empty()) {  // the attribute values the layer stores, for the POSIX peer
      hidden_attr = xattr_of(host_of(limit_store));
      folder_attr = xattr_of(host_of(limit[0]));
      folder_plain_attr = xattr_of(posix[0]);
    }
  };

  // The same files and attributes as plain POSIX calls, and the record rows made durable once.
  auto posix_apply = [&] {
    auto t = Steady::now();
    std::filesystem::create_directory(posix_store);
    posix_attr(posix_store, hidden_attr);
    std::string rows;
    for (int i = 0; i < n; ++i) {
      const auto copy = posix_store / fmt::format("{}.ico", i);
      posix_write(copy, icon);
      posix_attr(copy, hidden_attr);
      const auto ini = posix[i] / "desktop.ini";
      posix_write(ini, ini_bytes);
      posix_attr(ini, hidden_attr);
      posix_attr(posix[i], folder_attr);
      rows += fmt::format("{}\t{}\t{}\t{}\n", posix[i].native(), "bench", copy.native(), i);
    }
    posix_write(posix_records, rows, true);
    apply_posix.push_back(seconds_since(t));
  };

  auto ours_apply = [&] {
    const int before = counting.sleeps.load();
    auto t = Steady::now();
    auto applied = folder_icons::batch_replace_icons(ours, "bench", icon_path);
    apply_ours.push_back(seconds_since(t));
    batch_sleeps += counting.sleeps.load() - before;
    if (!applied || applied->success_count != static_cast<size_t>(n)) die("batch apply failed");
    t = Steady::now();
    if (!folder_icons::wait_refresh_idle(std::chrono::minutes(5))) die("refresh never settled");
    refresh_tail.push_back(seconds_since(t));
  };

  // The second icon over the first: a new stored copy, desktop.ini replaced durably, rows synced.
  auto posix_reapply = [&] {
    auto t = Steady::now();
    std::string rows;
    for (int i = 0; i < n; ++i) {
      const auto copy = posix_store / fmt::format("s{}.ico", i);
      posix_write(copy, second_icon);
      posix_attr(copy, hidden_attr);
      const auto ini = posix[i] / "desktop.ini";
      posix_replace(ini, second_ini_bytes);
      posix_attr(ini, hidden_attr);
      rows += fmt::format("{}\t{}\t{}\t{}\n", posix[i].native(), "bench", copy.native(), i);
    }
    posix_write(posix_records, rows, true);
    reapply_posix.push_back(seconds_since(t));
  };

  auto ours_reapply = [&] {
    const int before = counting.sleeps.load();
    auto t = Steady::now();
    auto applied = folder_icons::batch_replace_icons(ours, "bench", second_path);
    reapply_ours.push_back(seconds_since(t));
    batch_sleeps += counting.sleeps.load() - before;
    if (!applied || applied->success_count != static_cast<size_t>(n)) die("batch re-apply failed");
    if (!folder_icons::wait_refresh_idle(std::chrono::minutes(5))) die("refresh never settled");
  };

  auto limit_restore = [&] {
    auto t = Steady::now();
    for (int i = 0; i < n; ++i) {
      auto a = platform::get_attributes(limit[i]);
      must(platform::set_attributes(
               limit[i], a.value_or(0) & ~(platform::kAttrReadonly | platform::kAttrSystem)),
           "set_attributes");
      const std::string ini = platform::join(limit[i], "desktop.ini");
      must(platform::set_attributes(ini, platform::kAttrNormal), "set_attributes");
      must(platform::remove_file(ini), "remove_file");
      const std::string copy = platform::join(limit_store, fmt::format("{}.ico", i));
      must(platform::set_attributes(copy, platform::kAttrNormal), "set_attributes");
      must(platform::remove_file(copy), "remove_file");
    }
    restore_limit.push_back(seconds_since(t));
  };

  auto posix_restore = [&] {
    auto t = Steady::now();
    for (int i = 0; i < n; ++i) {
      posix_attr(posix[i], folder_plain_attr);
      if (::unlink((posix[i] / "desktop.ini").c_str()) != 0 ||
          ::unlink((posix_store / fmt::format("{}.ico", i)).c_str()) != 0 ||
          ::unlink((posix_store / fmt::format("s{}.ico", i)).c_str()) != 0)
        die("unlink");
    }
    restore_posix.push_back(seconds_since(t));
  };

  auto ours_restore = [&] {
    const int before = counting.sleeps.load();
    auto t = Steady::now();
    auto restored = folder_icons::batch_restore_icons(ours);
    restore_ours.push_back(seconds_since(t));
    batch_sleeps += counting.sleeps.load() - before;
    if (restored.success_count != static_cast<size_t>(n)) die("batch restore failed");
    if (!folder_icons::wait_refresh_idle(std::chrono::minutes(5))) die("refresh never settled");
  };

  for (int r = 0; r < rounds; ++r) {
    // The first round starts with the layer: the POSIX peer copies the attribute values it stores.
    if (r % 2 == 0) {
      limit_apply();
      posix_apply();
      ours_apply();
      posix_reapply();
      ours_reapply();
      limit_restore();
      posix_restore();
      ours_restore();
    } else {
      ours_apply();
      posix_apply();
      limit_apply();
      ours_reapply();
      posix_reapply();
      ours_restore();
      posix_restore();
      limit_restore();
    }
  }
  platform::set_clock(nullptr);
  return {n,
          median(apply_ours),
          median(apply_limit),
          median(apply_posix),
          median(reapply_ours),
          median(reapply_posix),
          median(restore_ours),
          median(restore_limit),
          median(restore_posix),
          median(refresh_tail)};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (const char* p = argc > 1 ? argv[1] : "1000"; *p;) {
    char* end = nullptr;
    counts.push_back(int(std::strtol(p, &end, 10)));
    if (end == p || counts.back() <= 0) die("counts are positive numbers, comma-separated");
    p = *end == ',' ? end + 1 : end;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  int batch_sleeps = 0;
  std::vector<Figures> all;
  for (int n : counts) all.push_back(run(n, rounds, batch_sleeps));

  std::printf(
      "median of %d rounds, the three taking turns in alternating order. Peers:\n"
      "  layer: per folder write_file+set_attributes for the icon copy and desktop.ini,\n"
      "         get_attributes+set_attributes on the folder; restore the reverse with remove_file\n"
      "  POSIX: per folder open(O_WRONLY|O_CREAT|O_TRUNC)+write+close+setxattr(user.DOSATTRIB)\n"
      "         for the icon copy (16 KiB) and desktop.ini, setxattr on the folder; then the\n"
      "         batch's record rows in one file: open+write+fdatasync+close (the program syncs\n"
      "         its records once per batch); restore: setxattr on the folder, unlink x3\n"
      "  files are flushed as on a user's machine: a new desktop.ini is written in place and\n"
      "  not flushed by the program, so neither peer flushes it; re-apply (a second icon over\n"
      "  the first) replaces desktop.ini durably, so the POSIX peer writes it to a sibling,\n"
      "  fsyncs it, renames it over and fsyncs the folder, and syncs the rows once\n",
      rounds);
  for (const auto& f : all) {
    std::printf(
        "batch apply   %5d folders: %8.1f ms  layer %8.1f ms (%.2fx)  POSIX %7.1f ms "
        "(%.2fx, goal <= 3x)\n",
        f.n, f.apply_ours * 1e3, f.apply_limit * 1e3, f.apply_ours / f.apply_limit,
        f.apply_posix * 1e3, f.apply_ours / f.apply_posix);
    std::printf("batch re-apply %4d folders: %8.1f ms  POSIX %7.1f ms (%.2fx, goal <= 3x)\n", f.n,
                f.reapply_ours * 1e3, f.reapply_posix * 1e3, f.reapply_ours / f.reapply_posix);
    std::printf(
        "batch restore %5d folders: %8.1f ms  layer %8.1f ms (%.2fx)  POSIX %7.1f ms "
        "(%.2fx)\n",
        f.n, f.restore_ours * 1e3, f.restore_limit * 1e3, f.restore_ours / f.restore_limit,
        f.restore_posix * 1e3, f.restore_ours / f.restore_posix);
    std::printf("  Explorer refresh after the apply (worker thread, not waited for): %.1f ms\n",
                f.refresh * 1e3);
  }
  // The goals are set at the largest count, and on the growth up to it.
  const Figures& top = all.back();
  print_goal(fmt::format("batch apply {} folders / durable POSIX", top.n),
             top.apply_ours / top.apply_posix, "<=", 3);
  print_goal(fmt::format("batch re-apply {} folders / durable POSIX", top.n),
             top.reapply_ours / top.reapply_posix, "<=", 3);
  for (size_t i = 1; i < all.size(); ++i) {
    const Figures &a = all[i - 1], &b = all[i];
    const double folders = double(b.n) / a.n;
    std::printf(
        "growth %d -> %d folders (%.0fx the folders): apply %.2fx (POSIX %.2fx), "
        "re-apply %.2fx (POSIX %.2fx), restore %.2fx (POSIX %.2fx)\n",
        a.n, b.n, folders, b.apply_ours / a.apply_ours, b.apply_posix / a.apply_posix,
        b.reapply_ours / a.reapply_ours, b.reapply_posix / a.reapply_posix,
        b.restore_ours / a.restore_ours, b.restore_posix / a.restore_posix);
  }
  if (all.size() > 1) {
    const Figures &a = all[all.size() - 2], &b = all.back();
    print_goal(fmt::format("batch apply growth {} -> {} folders / POSIX growth", a.n, b.n),
               (b.apply_ours / a.apply_ours) / (b.apply_posix / a.apply_posix), "<=", 1.25);
  }
  std::printf("sleeps on the calling thread during the batches: %d\n", batch_sleeps);
  return 0;
}
