// The general picture decoder, as the program uses it: every format the first bytes name goes
// through decoding, RGBA conversion and PNG encoding. Whatever decodes converts and encodes to a
// picture of its size; whatever is refused says why. Run with a per-input time limit of 1 s
// (tools/fuzz.sh): a crafted header must be refused in far less.
#include "fuzz/fuzz_check.h"
#include "icon_images/image_codec.h"

namespace {

// Small enough that every picture that really decodes is decoded, converted and encoded well
// within the time limit, even under the sanitizers; the checks before decoding scale with it, so
// that only a slow refusal runs out of time. The program's limit is 512 MiB.
constexpr uint64_t kDecodeLimit = 2u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fi = icon_images;
  const std::span<const uint8_t> b(data, size);
  const auto format = fi::format_from_content(b);
  if (!format) return 0;
  fi::DecodeOptions options;
  options.max_bytes = kDecodeLimit;
  auto pic = fi::decode_image(b, *format, options);
  if (!pic) {
    FUZZ_CHECK(!pic.error().empty());
    return 0;
  }
  const uint32_t w = pic->width(), h = pic->height();
  FUZZ_CHECK(w > 0 && h > 0);
  auto rgba = fi::to_rgba8(*pic);
  FUZZ_CHECK(rgba.has_value());
  FUZZ_CHECK(rgba->size() == size_t{w} * h * 4);
  auto png = fi::encode_png_rgba8(*rgba, w, h);
  FUZZ_CHECK(png.has_value());
  return 0;
}
