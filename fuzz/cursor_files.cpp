// Icon and cursor files from outside: ".cur" and ".ani" through the system's cursor loading,
// ".ico" through the picture decoder. The first byte picks the reader and the size asked for.
#include "fuzz/fuzz_check.h"
#include "fuzz/machine.h"
#include "icon_images/image_codec.h"
#include "platform/cursors.h"
#include "platform/fs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::machine();
  FUZZ_CHECK(platform::create_dir_all("C:\\fuzz"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes = fuzz::text(data + 1, size - 1);
  const int pick = data[0] % 3;
  if (pick == 2) {
    auto pic = icon_images::decode_image(fuzz::bytes(bytes), icon_images::ImageFormat::Ico);
    if (pic) FUZZ_CHECK(pic->width() > 0 && pic->height() > 0);
    return 0;
  }
  const std::string path = pick == 0 ? "C:\\fuzz\\c.cur" : "C:\\fuzz\\c.ani";
  if (!platform::write_file(path, bytes)) return 0;
  const int cx = (data[0] >> 2) % 4 == 0 ? 0 : 16 << ((data[0] >> 2) % 4);
  auto cursor =
      platform::LoadImageW(path, platform::IMAGE_CURSOR, cx, cx, platform::LR_LOADFROMFILE);
  if (!cursor) return 0;
  auto frames = platform::cursor_frames(*cursor);
  FUZZ_CHECK(frames.has_value() && !frames->empty());
  for (const auto& f : *frames) {
    FUZZ_CHECK(f.bgra.size() == size_t{f.width} * f.height * 4);
    FUZZ_CHECK(f.width == uint32_t(cx ? cx : 32) && f.height == f.width);
  }
  FUZZ_CHECK(platform::DestroyCursor(*cursor));
  return 0;
}
