// The OpenEXR reader: whatever decodes has the samples its size and bands promise.
#include "fuzz/raster_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Smaller than the other formats' limit: the library's own decoding is slow on large pictures.
  constexpr uint64_t kLimit = 4u << 20;
  return fuzz::check_raster(
      icon_images::decode_openexr(std::span<const uint8_t>(data, size), kLimit));
}
