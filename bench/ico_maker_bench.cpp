// The ICO maker on a large photo, for bench/ico_maker.sh.
//
//   bench_ico_maker make-jpeg OUT.jpg W H     writes a photo-like test JPEG
//   bench_ico_maker once IN.jpg NAME.ico      one create_ico, as the program runs it
//   bench_ico_maker loop IN.jpg NAME.ico N    N runs in one process; prints the median seconds
//   bench_ico_maker where NAME.ico            prints the host path the ICO is written to
//   bench_ico_maker start                     nothing: the cost of starting this process
//
// The stand-in machine is the one BRINDLECOVE_MACHINE names, loaded as the program loads it at
// start (the script has it made once, before the timed runs, as a first start of the program
// does). The picture is the host path in its Z:\ form, as the program gets a file dialog's
// answer; the ICO goes where the page has the ICO maker write it, the ICO output folder, so the
// program's own path checks run.
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "icon_images/ico_maker.h"
#include "icon_images/output_paths.h"
#include "platform/allocator.h"
#include "platform/path.h"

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

// Where the page has the ICO maker write `name`: the ICO folder among the tools' outputs.
std::string output_path(const std::string& name) {
  auto root = icon_images::output_root();
  return root ? platform::join(*root, "ICO", name) : std::string();
}

int where(const std::string& name) {
  const std::string path = output_path(name);
  auto host = platform::to_host(path);
  if (path.empty() || !host)
    return std::fprintf(stderr, "no output folder for %s\n", name.c_str()), 1;
  std::printf("%s\n", host->c_str());
  return 0;
}

int run(const fs::path& in, const std::string& name, int times, bool loop) {
  const std::string in_path = platform::from_host(fs::absolute(in));
  const std::string out_path = output_path(name);
  std::vector<double> secs;
  for (int i = 0; i < times; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = icon_images::create_ico(in_path, out_path, kSizes);
    secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!r) {
      std::fprintf(stderr, "create_ico: %s\n", r.error().c_str());
      return 1;
    }
  }
  if (loop) {
    std::sort(secs.begin(), secs.end());
    std::printf("%.4f\n", secs[secs.size() / 2]);
    return 0;
  }
  // One run ends as the program ends, without static destructors.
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
  if (mode == "once" && argc == 4) return run(argv[2], argv[3], 1, false);
  if (mode == "loop" && argc == 5)
    return run(argv[2], argv[3], std::max(1, std::atoi(argv[4])), true);
  if (mode == "where" && argc == 3) return where(argv[2]);
  std::fprintf(stderr, "usage: %s make-jpeg OUT W H | once IN NAME | loop IN NAME N | where NAME\n",
               argv[0]);
  return 2;
}
