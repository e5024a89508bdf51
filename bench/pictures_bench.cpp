// One picture down one of the program's roads, for bench/pictures.sh: what the road costs at its
// peak and how long it takes, measured in this process alone (one picture and road a process).
//
//   bench_pictures ordinary DIR [quick]
//                                   writes the ordinary pictures: photos of 4000 x 3000 and
//                                   6000 x 4000, a 1024 x 768 PNG, an icon of 256 down to
//                                   16, a GIF of 4 frames (quick: the PNG alone)
//   bench_pictures ROAD PICTURE     runs the road; prints "ok|refused <seconds> <+peak MiB> <text>"
//
// Roads: ico (create_ico to 256, 48, 32, 16), removal (the classic background removal, whose
// picture loading the AI path shares), cursor (render_cursor, the picture as the frames of the
// animated "wait" role), folder (replace_folder_icon, then the stand-in Explorer drawing the
// stored icon at 256, 48, 32 and 16), lock (the lock file built from the picture as the folder's
// icon), rebuild (the picture as the source of a rendered cursor and the frame of an animated one,
// both rebuilt as a change of the cursor size rebuilds them; PNG and JPEG only). The +peak is the
// most resident memory the road added to what the process held before.
#include <vips/vips.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_shell/picked_paths.h"
#include "background_removal/classic_removal.h"
#include "common/text.h"
#include "cursor_schemes/cursor_files.h"
#include "cursor_schemes/cursor_render.h"
#include "folder_icons/icon_apply.h"
#include "icon_images/ico_maker.h"
#include "icon_images/ico_writer.h"
#include "icon_images/image_codec.h"
#include "icon_images/vips_start.h"
#include "platform/allocator.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "test_support/test_machine.h"
#include "tools/explorer_window/icon_pictures.h"
#include "vault_engine/lock_file.h"

namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<void, std::string>;

// A field of /proc/self/status, in kB.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

// The peak resident size starts again from what is resident now.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string read_host(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string profile_path(std::string_view rel) {
  return platform::join(platform::get_env("USERPROFILE").value_or(""), rel);
}

Outcome ico_road(const std::string& picture) {
  auto r = icon_images::create_ico(picture, profile_path("Documents\\Brindlecove\\ICO\\bench.ico"),
                                   std::vector<uint32_t>{256, 48, 32, 16});
  if (!r) return std::unexpected(r.error());
  return {};
}

Outcome removal_road(const std::string& picture) {
  auto r = background_removal::remove_background_classic(
      picture, profile_path("Documents\\Brindlecove\\抠图\\bench.png"));
  if (!r) return std::unexpected(r.error());
  return {};
}

Outcome cursor_road(const std::string& bytes) {
  cursor_schemes::CursorAsset asset;
  asset.role = "wait";
  asset.hotspot = {0.5f, 0.5f};
  asset.frames.push_back(common::base64_encode(std::string_view(bytes)));
  auto r = cursor_schemes::render_cursor({{asset}});
  if (!r) return std::unexpected(r.error());
  return {};
}

Outcome folder_road(const std::string& picture) {
  if (!platform::create_dir_all("D:\\Photos")) return std::unexpected("no folder");
  auto r = folder_icons::replace_folder_icon("D:\\Photos", picture, "bench");
  if (!r) return std::unexpected(r.error());
  for (uint32_t size : {256u, 48u, 32u, 16u}) {
    auto drawn =
        explorer_window::icon_picture({r->icon_path, 0}, size, explorer_window::StockIcon::Folder);
    if (!std::holds_alternative<explorer_window::IconPicture>(drawn))
      return std::unexpected("Explorer drew the stock folder at " + std::to_string(size));
  }
  return {};
}

Outcome lock_road(const std::string& bytes) {
  const vault_engine::Bytes ico(bytes.begin(), bytes.end());
  const auto file = vault_engine::build_shell_file(ico, R"({"id":"bench"})", true);
  if (file.empty()) return std::unexpected("no lock file");
  return {};
}

// A cursor file and an animated one as rendering leaves them, with the picture kept as the
// source of the one and the frame of the other; a change of size rebuilds both from it.
Outcome rebuild_road(const fs::path& scheme, const fs::path& host_picture, const std::string& dir) {
  const std::string ext = host_picture.extension().string();
  fs::create_directories(scheme / "src" / "frames");
  fs::copy_file(host_picture, scheme / "src" / ("arrow" + ext));
  fs::copy_file(host_picture, scheme / "src" / "frames" / ("wait_00" + ext));
  cursor_schemes::RgbaImage small = cursor_schemes::RgbaImage::transparent(32, 32);
  std::fill(small.pixels.begin(), small.pixels.end(), 255);  // unlike any picture rebuilt
  const auto cur = cursor_schemes::write_cursor_file(small, {0.5f, 0.5f});
  std::ofstream(scheme / "arrow.cur", std::ios::binary)
      .write(reinterpret_cast<const char*>(cur.data()), std::streamsize(cur.size()));
  std::ofstream(scheme / "wait.ani", std::ios::binary) << "RIFF";
  if (!cursor_schemes::rebuild_cur_file(dir + "\\arrow.cur", false))
    return std::unexpected("the cursor was not rebuilt");
  if (!cursor_schemes::rebuild_ani_file(dir + "\\wait.ani"))
    return std::unexpected("the animated cursor was not rebuilt");
  return {};
}

int run_road(const std::string& road, const fs::path& host_picture) {
  platform::keep_freed_memory_for_reuse();  // as the program does at start
  platform::DriveConfig d;
  d.letter = 'D';
  d.label = "Data";
  platform::TestMachine machine({d});
  icon_images::start_vips();
  icon_images::load_magick_loaders();
  const std::string name = host_picture.filename().string();
  fs::create_directories(machine.host('D') / "pics");
  fs::copy_file(host_picture, machine.host('D') / "pics" / name);
  const std::string picture = "D:\\pics\\" + name;
  // Handed over in an open dialog, as a user hands a picture to each of these tools.
  app_shell::PickedPaths::global().record(app_shell::Choice::OpenFile, picture);
  const std::string bytes = read_host(host_picture);

  const long before_kb = status_kb("VmRSS");
  reset_peak();
  const auto t0 = std::chrono::steady_clock::now();
  Outcome r = std::unexpected("unknown road " + road);
  if (road == "ico") r = ico_road(picture);
  if (road == "removal") r = removal_road(picture);
  if (road == "cursor") r = cursor_road(bytes);
  if (road == "folder") r = folder_road(picture);
  if (road == "lock") r = lock_road(bytes);
  if (road == "rebuild")
    r = rebuild_road(machine.host('D') / "cursors", host_picture, "D:\\cursors");
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak_kb = status_kb("VmHWM") - before_kb;
  std::printf("%s %.2f %ld %s\n", r ? "ok" : "refused", secs, std::max(0L, peak_kb) / 1024,
              r ? "" : r.error().c_str());
  // Ends as the program ends, without static destructors (the machine's folder is temporary).
  std::fflush(nullptr);
  std::_Exit(0);
}

// --- the ordinary pictures -------------------------------------------------------------------

bool save(VipsImage* img, const fs::path& out, const char* options = "") {
  const std::string target = out.string() + options;
  const bool ok = vips_image_write_to_file(img, target.c_str(), nullptr) == 0;
  if (!ok) std::fprintf(stderr, "%s: %s\n", out.c_str(), vips_error_buffer());
  return ok;
}

// Smooth waves plus noise in three bands: decodes like a photo, not like a flat test card.
VipsImage* photo(int w, int h) {
  VipsImage *sines = nullptr, *noise = nullptr, *sum = nullptr, *bands = nullptr, *rgb = nullptr;
  if (vips_sines(&sines, w, h, "hfreq", 3.0, "vfreq", 2.0, nullptr) ||
      vips_gaussnoise(&noise, w, h, "sigma", 0.06, "mean", 0.0, nullptr) ||
      vips_add(sines, noise, &sum, nullptr))
    return nullptr;
  VipsImage* parts[3] = {sum, sines, noise};
  if (vips_bandjoin(parts, &bands, 3, nullptr) ||
      vips_linear1(bands, &rgb, 100.0, 128.0, "uchar", TRUE, nullptr))
    return nullptr;
  return rgb;  // the steps stay referenced: a one-shot tool
}

int make_ordinary(const fs::path& dir, bool quick) {
  icon_images::start_vips();
  icon_images::load_magick_loaders();
  fs::create_directories(dir);
  VipsImage* small = photo(1024, 768);
  if (!small || !save(small, dir / "picture-1024x768.png")) return 1;
  if (quick) return 0;
  VipsImage* big = photo(4000, 3000);
  if (!big || !save(big, dir / "photo-4000x3000.jpg", "[Q=90]")) return 1;
  // A camera's 24 million pixels, just under the full-size cap: the largest a road takes whole.
  VipsImage* largest = photo(6000, 4000);
  if (!largest || !save(largest, dir / "photo-6000x4000.jpg", "[Q=90]")) return 1;
  // An icon as the ICO maker makes it, from the PNG: 256 down to 16.
  std::vector<icon_images::IcoPicture> pictures;
  for (uint32_t side : {256u, 128u, 64u, 48u, 32u, 16u}) {
    VipsImage* fitted = nullptr;
    if (vips_thumbnail_image(small, &fitted, int(side), "height", int(side), "crop",
                             VIPS_INTERESTING_CENTRE, nullptr))
      return 1;
    VipsImage* alpha = nullptr;
    if (vips_bandjoin_const1(fitted, &alpha, 255.0, nullptr)) return 1;
    size_t len = 0;
    void* mem = vips_image_write_to_memory(alpha, &len);
    auto png =
        icon_images::encode_png_rgba8(std::span(static_cast<const uint8_t*>(mem), len), side, side);
    g_free(mem);
    if (!png) return std::fprintf(stderr, "%s\n", png.error().c_str()), 1;
    pictures.push_back({side, std::move(*png)});
  }
  auto ico = icon_images::build_ico(pictures);
  if (!ico) return std::fprintf(stderr, "%s\n", ico.error().c_str()), 1;
  std::ofstream(dir / "icon-256-to-16.ico", std::ios::binary)
      .write(reinterpret_cast<const char*>(ico->data()), std::streamsize(ico->size()));
  // Four frames of 256 x 256, one above the other, saved as an animation.
  VipsImage* frames = photo(256, 1024);
  VipsImage* tagged = nullptr;
  if (!frames || vips_copy(frames, &tagged, nullptr)) return 1;
  vips_image_set_int(tagged, "page-height", 256);
  vips_image_set_array_int(tagged, "delay", std::vector<int>{100, 100, 100, 100}.data(), 4);
  return save(tagged, dir / "animation-4-frames-256x256.gif") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "ordinary")
    return make_ordinary(argv[2], argc == 4 && std::string(argv[3]) == "quick");
  if (argc == 3) return run_road(argv[1], argv[2]);
  std::fprintf(stderr,
               "usage: %s ordinary DIR [quick] | ico|removal|cursor|folder|lock|rebuild PICTURE\n",
               argv[0]);
  return 2;
}
