// The general picture decoder at the program's own memory limit, as its callers use it: fitted
// inside 256 x 256 (the ICO maker's source, the share image) and whole, then converted to RGBA
// (cursor pictures, the lock-file picture). Whatever a header claims, the decode holds no more
// than the limit at its peak: a header that claims more is refused before decoding
// (fuzz/crafted_pictures.py writes some such pictures, replayed with the kept crashes).
#include "fuzz/fuzz_check.h"
#include "icon_images/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fi = icon_images;
  constexpr uint32_t kFitWithin = 256;
  const std::span<const uint8_t> b(data, size);
  const auto format = fi::format_from_content(b);
  if (!format) return 0;
  if (auto fitted = fi::decode_image(b, *format, fi::DecodeOptions{kFitWithin})) {
    FUZZ_CHECK(fitted->width() > 0 && fitted->height() > 0);
    FUZZ_CHECK(fitted->width() <= kFitWithin && fitted->height() <= kFitWithin);
  } else {
    FUZZ_CHECK(!fitted.error().empty());
  }
  auto whole = fi::decode_image(b, *format);
  if (!whole) {
    FUZZ_CHECK(!whole.error().empty());
    return 0;
  }
  auto rgba = fi::to_rgba8(*whole);
  FUZZ_CHECK(rgba.has_value());
  FUZZ_CHECK(rgba->size() == size_t{whole->width()} * whole->height() * 4);
  return 0;
}
