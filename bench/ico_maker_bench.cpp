// The ICO maker on a large photo, for bench/ico_maker.sh.
//
//   bench_ico_maker make-jpeg OUT.jpg W H     writes a photo-like test JPEG
//   bench_ico_maker once IN.jpg OUT.ico       one create_ico, as a command-line tool would run it
//                                             (its stand-in machine is left in TMPDIR)
//   bench_ico_maker loop IN.jpg OUT.ico N     N runs in one process; prints the median seconds
//   bench_ico_maker start                     nothing: the cost of starting this process
//
// Host paths are mapped to a drive of a stand-in machine, so the program's own path checks run.
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/allocator.h"
#include "icon_images/ico_maker.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/test_machine.h"

namespace {

namespace fs = std::filesystem;
const std::vector<uint32_t> kSizes = {256, 48, 32, 16};

int make_jpeg(const char* out, int w, int h) {
  if (VIPS_INIT("bench_ico_maker")) return 1;
  // Smooth waves plus noise: decodes like a photo, not like a flat test card.
  VipsImage *sines = nullptr, *noise = nullptr, *sum = nullptr, *bands = nullptr, *rgb = nullptr;
  if (vips_sines(&sines, w, h, "hfreq", 3.0, "vfreq", 2.0, nullptr) ||
      vips_gaussnoise(&noise, w, h, "sigma", 0.06, "mean", 0.0, nullptr) ||
      vips_add(sines, noise, &sum, nullptr))
    return 1;
  VipsImage* parts[3] = {sum, sines, noise};
  if (vips_bandjoin(parts, &bands, 3, nullptr) ||
      vips_linear1(bands, &rgb, 100.0, 128.0, "uchar", TRUE, nullptr) ||
      vips_jpegsave(rgb, out, "Q", 90, nullptr)) {
    std::fprintf(stderr, "%s\n", vips_error_buffer());
    return 1;
  }
  return 0;
}

// A machine whose D: is the folder holding the input and output.
struct Stand {
  explicit Stand(const fs::path& folder) : machine(drives(folder)) {}
  static std::vector<platform::DriveConfig> drives(const fs::path& folder) {
    platform::DriveConfig d;
    d.letter = 'D';
    d.host_root = folder;
    return {d};
  }
  platform::TestMachine machine;
};

// The Windows path of a host path below `folder`, which is D:'s root.
std::string on_d(const fs::path& folder, const fs::path& p) {
  std::string rel = fs::absolute(p).lexically_relative(folder).string();
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return "D:\\" + rel;
}

int run(const fs::path& in, const fs::path& out, int times) {
  // D: is the input's folder; the output goes below it (a drive's root is refused).
  const fs::path folder = fs::absolute(in).parent_path();
  Stand stand(folder);
  std::vector<double> secs;
  for (int i = 0; i < times; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = folder_icons::create_ico(on_d(folder, in), on_d(folder, out), kSizes);
    secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!r) {
      std::fprintf(stderr, "create_ico: %s\n", r.error().c_str());
      return 1;
    }
  }
  if (times > 1) {
    std::sort(secs.begin(), secs.end());
    std::printf("%.4f\n", secs[secs.size() / 2]);
    return 0;
  }
  // One run ends as the program ends, without static destructors; nor does it pay for removing
  // the stand-in machine, which a real run never has: the script's TMPDIR holds it and goes
  // away with the script's work folder.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  platform::keep_freed_memory_for_reuse();  // as the program does at start
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "start") return 0;
  if (mode == "make-jpeg" && argc == 5)
    return make_jpeg(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "once" && argc == 4) return run(argv[2], argv[3], 1);
  if (mode == "loop" && argc == 5) return run(argv[2], argv[3], std::max(1, std::atoi(argv[4])));
  std::fprintf(stderr, "usage: %s make-jpeg OUT W H | once IN OUT | loop IN OUT N\n", argv[0]);
  return 2;
}
